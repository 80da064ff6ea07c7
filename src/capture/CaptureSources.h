// SPDX-License-Identifier: GPL-2.0-or-later
// Which sources the capture device list offers, for the command line. The choice is made on
// the GStreamer capture platform (the program's own); the listing goes through the current
// capture platform, so with a test platform in place it lists that platform's devices.
#pragma once

#include <string>
#include <vector>

// Before Open: with demo, the list offers the one built-in device "Velmora demo"; each
// source adds a device named after its text: a device node such as /dev/video0, a video file,
// a URI (file://, http(s)://, rtsp://), or else a GStreamer launch description that ends in
// raw video. Either replaces the system's cameras in the list: the demo device first, then
// the sources in the order given. With no demo and no source the list offers the cameras.
void SetCaptureSources(bool demo, const std::vector<std::string>& sources);
// With loop, a video file among the sources starts again from its beginning when it ends.
void SetCaptureLoop(bool loop);

// The names the device list would offer, in order, without showing any box and without
// opening any device; each cut to at most 255 bytes at a UTF-8 character boundary, as the
// question box shows it. Result: the number of names, or -1 when there is no device (names
// then empty).
int ListCaptureDeviceNames(std::vector<std::string>& names);

// The lines --list-devices prints, one per device in the list's order: the name as above,
// and for a camera its node and its stable identity (the text --source also takes), each
// after a tab. Result as for ListCaptureDeviceNames.
int ListCaptureDeviceLines(std::vector<std::string>& lines);
