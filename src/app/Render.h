// SPDX-License-Identifier: GPL-2.0-or-later
// The offline render: every frame of a recorded clip, in order and none dropped, through a
// frame pipeline of its own (CFramePipeline, as the dialog's ticks) against a background image
// or the clip's first frame, as fast as the machine allows, into recordings, sink descriptions
// and numbered BMP snapshots. No window and no display are involved.
#pragma once

#include <string>

#include "CommandLine.h"

// Runs the render line asks for (line.render set, its options checked by ParseCommandLine).
// Progress goes to standard error: a bar on a terminal, otherwise one summary line at the end.
// The exit status: 0 when every frame was rendered and written, 1 with the reason when the
// clip, the background or an output failed, 2 when an output cannot work at all.
int RunRender(const CommandLine& line, const std::string& programName);
