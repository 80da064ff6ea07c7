// SPDX-License-Identifier: GPL-2.0-or-later
// Where a picture goes in a window: the largest rectangle of the picture's own aspect that fits,
// centred, so that a 4:3 picture keeps bars left and right on a 16:9 screen and a 16:9 picture
// bars above and below on a 4:3 one.
#pragma once

#include "platform/ui/Afx.h"

// The largest rectangle of width x height's aspect inside client, centred (each side rounded
// down); client itself when the picture is exactly its size, so it is drawn 1:1. An empty
// rectangle at client's top-left for an empty client or picture.
RECT FitPicture(const RECT& client, int width, int height);
