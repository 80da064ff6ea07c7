// SPDX-License-Identifier: GPL-2.0-or-later
// The literal evaluation of ResizeBilinear: the same steps, with the scaling matrix handed to
// the general per-pixel WarpBilinear. Slow; kept as the oracle that tests and benchmarks
// compare the fast resize with. Not part of the program.
#pragma once

#include "imaging/Dib.h"

void ResizeBilinearReference(const CDib& source, CDib& destination, int width, int height);
