// SPDX-License-Identifier: GPL-2.0-or-later
// The name of a snapshot file: a template printf-formatted with the snapshot's number. The
// template may hold plain text, any number of "%%" and at most one int conversion (flags
// "-+ #0", a width, a precision, one of d i o u x X); the name has room for 255 bytes. The
// save (SaveDibFormat) and the checks made before a run (CheckSnapshotTemplate) both go
// through FormatSnapshotName, so what is refused before a run is what a save would refuse.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// The name's store: 255 bytes and the terminating zero.
inline constexpr std::size_t SNAPSHOT_NAME_BYTES = 256;

// Makes the name of snapshot number counter from nameTemplate into name. 0, or -1 with
// *reason set to a fixed one-line text (never freed) when the template breaks the rules or the
// name would be longer than 255 bytes. Allocates nothing.
int FormatSnapshotName(const char* nameTemplate, int counter,
                       std::array<char, SNAPSHOT_NAME_BYTES>& name, const char** reason);

// Checks a run's template before its first snapshot: the names of snapshots 0 and lastCounter
// are made as a save makes them, and the first one's folder must exist and be writable, and
// its place hold no folder or other file that is not a regular one. 0, or -1 with a one-line
// error that says what is wrong.
int CheckSnapshotTemplate(const char* nameTemplate, int lastCounter, std::string& error);
