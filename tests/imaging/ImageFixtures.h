// SPDX-License-Identifier: GPL-2.0-or-later
// Small images for the imaging tests: patterned, random and cornered pictures, and pixel
// access by (column, top-down row).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/KernelLevel.h"

using Pixel = std::array<BYTE, 3>;  // blue, green, red

inline Pixel PixelAt(const CDib& image, int j, int i) {
    const BYTE* p = image.GetRow(i) + 3 * j;
    return {p[0], p[1], p[2]};
}

inline void SetPixel(CDib& image, int j, int i, Pixel value) {
    BYTE* p = image.GetRow(i) + 3 * j;
    p[0] = value[0];
    p[1] = value[1];
    p[2] = value[2];
}

// A width x height image with every byte of the store (filler included) set to fill.
inline CDib FilledImage(int width, int height, BYTE fill) {
    CDib image;
    image.Create(width, height);
    for (int n = 0; n < image.GetSizeImage(); ++n) {
        image.GetBits()[n] = fill;
    }
    return image;
}

// Every store byte drawn from a fixed-seed generator, so a failure can be reproduced.
inline CDib RandomImage(int width, int height, std::uint32_t seed) {
    CDib image;
    image.Create(width, height);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < image.GetSizeImage(); ++n) {
        image.GetBits()[n] = static_cast<BYTE>(byte(generator));
    }
    return image;
}

// A store byte pattern that no resize or kernel produces by accident at every position.
inline void FillPattern(CDib& image, std::uint32_t salt) {
    for (int n = 0; n < image.GetSizeImage(); ++n) {
        image.GetBits()[n] = static_cast<BYTE>((n * 7 + salt * 31 + 3) % 251);
    }
}

// 5 x 3 with a different colour in each corner and a grey ramp elsewhere: catches flips of
// either axis, row-order mistakes and channel swaps.
inline constexpr Pixel TOP_LEFT{10, 20, 30};
inline constexpr Pixel TOP_RIGHT{40, 50, 60};
inline constexpr Pixel BOTTOM_LEFT{70, 80, 90};
inline constexpr Pixel BOTTOM_RIGHT{200, 150, 100};

inline CDib CorneredImage() {
    CDib image = FilledImage(5, 3, 0xEE);  // filler bytes 0xEE
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
            const auto v = static_cast<BYTE>(100 + 10 * i + j);
            SetPixel(image, j, i, {v, static_cast<BYTE>(v + 1), static_cast<BYTE>(v + 2)});
        }
    }
    SetPixel(image, 0, 0, TOP_LEFT);
    SetPixel(image, 4, 0, TOP_RIGHT);
    SetPixel(image, 0, 2, BOTTOM_LEFT);
    SetPixel(image, 4, 2, BOTTOM_RIGHT);
    return image;
}

inline std::vector<BYTE> StoreBytes(const CDib& image) {
    const BYTE* p = image.GetBits();
    return p ? std::vector<BYTE>(p, p + image.GetSizeImage()) : std::vector<BYTE>{};
}

inline std::vector<BYTE> HeaderBytes(const CDib& image) {
    const auto* p = reinterpret_cast<const BYTE*>(image.GetBitmapInfo());
    return std::vector<BYTE>(p, p + sizeof(BITMAPINFO));
}

// Which kernels a comparison runs: the widest the processor has, the 256-bit forms, or the
// portable code.
enum class Kernels { Widest, Avx2, Portable };

inline const char* KernelsName(Kernels kernels) {
    switch (kernels) {
        case Kernels::Widest:
            return "widest vectors";
        case Kernels::Avx2:
            return "256-bit vectors";
        case Kernels::Portable:
            return "portable";
    }
    return "";
}

// The kernel levels this machine runs, narrowest first: portable up to the processor's (as
// VELMORA_CPU caps it).
inline std::vector<CpuLevel> MachineKernelLevels() {
    std::vector<CpuLevel> levels;
    for (int level = 0; level <= static_cast<int>(Cpu().level); ++level) {
        levels.push_back(static_cast<CpuLevel>(level));
    }
    return levels;
}

// Runs a block with the kernels of one level (capped at the processor's), restoring the
// processor's level afterwards.
class ScopedKernelLevel {
public:
    explicit ScopedKernelLevel(CpuLevel level) { SetImagingKernelLevel(level); }
    ~ScopedKernelLevel() { SetImagingKernelLevel(Cpu().level); }
    ScopedKernelLevel(const ScopedKernelLevel&) = delete;
    ScopedKernelLevel& operator=(const ScopedKernelLevel&) = delete;
};

// The level of a comparison's kernels on this machine (the 256-bit forms at most the
// processor's level).
inline CpuLevel LevelOf(Kernels kernels) {
    switch (kernels) {
        case Kernels::Widest:
            return Cpu().level;
        case Kernels::Avx2:
            return CapCpuFeatures(Cpu(), CpuLevel::Avx2).level;
        case Kernels::Portable:
            return CpuLevel::Portable;
    }
    return CpuLevel::Portable;
}

// Runs a block with the chosen kernels, restoring the processor's level afterwards.
class ScopedKernels : public ScopedKernelLevel {
public:
    explicit ScopedKernels(Kernels kernels) : ScopedKernelLevel(LevelOf(kernels)) {}
};
