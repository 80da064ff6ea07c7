// SPDX-License-Identifier: GPL-2.0-or-later
// Turning a 24-bit picture over in place: mirrored left to right (as a performer sees
// themselves in a mirror) and flipped upside down (as a camera hung from the ceiling sees the
// stage). Both keep the picture's size, header, store and row table; only pixels move, so the
// bytes after each row's last pixel (the row's filler) stay as they were.
#pragma once

class CDib;

// Mirrors every row in place: pixel x of a row trades places with pixel width - 1 - x.
void MirrorDib(CDib& image);

// Flips the picture upside down in place: row y (from the top) trades its pixels with row
// height - 1 - y.
void FlipDib(CDib& image);

// Applies mirror and flip as asked; with neither nothing is touched.
void TurnDib(CDib& image, bool mirror, bool flip);
