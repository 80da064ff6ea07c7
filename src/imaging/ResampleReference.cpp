// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/ResampleReference.h"

#include "imaging/Resample.h"

// Scales through the general warp with a purely diagonal matrix, leaving destination untouched for
// an empty source or size.
void ResizeBilinearReference(const CDib& source, CDib& destination, int width, int height) {
    if (!source.HoldsPixels() || width <= 0 || height <= 0) {
        return;
    }
    if (source.GetWidth() == width && source.GetHeight() == height) {
        destination = source;
        return;
    }
    // Sizes differ here, so Create would replace the very pixels still to be read.
    if (&source == &destination) {
        const CDib copy(source);
        ResizeBilinearReference(copy, destination, width, height);
        return;
    }
    if (destination.GetWidth() != width || destination.GetHeight() != height ||
        destination.GetSizeImage() == 0 || !destination.HoldsPixels()) {
        destination.Create(width, height);
    }
    ProjectiveMatrix matrix{};
    // Source pixels per destination pixel: 1920 columns scaled to 960 give 2.0.
    matrix.m[0] = static_cast<double>(source.GetWidth()) / width;
    matrix.m[4] = static_cast<double>(source.GetHeight()) / height;
    matrix.m[8] = 1.0;
    WarpBilinear(source, destination, matrix);
}
