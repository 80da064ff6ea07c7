// SPDX-License-Identifier: GPL-2.0-or-later
// The fast scaling: the plan of a source's columns and rows, walked row by row with one kernel
// table. Gives the bytes of WarpBilinear with the scaling matrix m0 = sw / width,
// m4 = sh / height, m8 = 1 for every destination pixel whose neighbours lie inside.
#pragma once

#include <string>

#include "imaging/Dib.h"
#include "imaging/PictureRows.h"

struct ResampleKernels;

void ScaleRows(const PictureRows& source, CDib& destination, double m0, double m4,
               const ResampleKernels& kernels);

// The table and the kernels the calling thread's last scaling took, as "avx2: gather pairs,
// rational from pairs" (for the benchmark's report).
std::string LastScaleKernels();
