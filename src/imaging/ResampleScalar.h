// SPDX-License-Identifier: GPL-2.0-or-later
// The portable pieces every kernel table of the scaling shares: the bilinear mix of one channel
// and the byte moves of whole pixels. Internal to each file that includes it, so that no copy
// compiled for a wider instruction set can stand in for the portable one.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/Composite.h"
#include "imaging/ResamplePlan.h"
#include "platform/WinTypes.h"

namespace {

// One channel of the bilinear mix, in exactly the documented order of operations. This file
// is compiled without floating-point contraction, so every product and sum is rounded on its
// own and the literal warp and the fast resize below produce the same bits.
inline double MixValue(int tl, int tr, int bl, int br, double dx, double dy) {
    const int k = tl + br - tr - bl;
    double t = k * dy;
    t = t + (tr - tl);
    t = t * dx;
    const double u = (bl - tl) * dy;
    t = t + u;
    return t + tl;
}

inline BYTE MixChannel(int tl, int tr, int bl, int br, double dx, double dy) {
    return ClampToByte(MixValue(tl, tr, bl, br, dx, dy));
}

inline std::uint32_t Load32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(BYTE* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Stores a pixel's three bytes. Unless it is the chunk's last pixel, as 4 bytes: the fourth
// lands on the next pixel's blue byte, which that pixel overwrites next. The last pixel is
// stored as exactly 3 bytes, so no filler or unwritten pixel is touched.
inline void StorePixel(BYTE* pOut, std::uint32_t bgr, bool last) {
    if (last) {
        pOut[0] = static_cast<BYTE>(bgr);
        pOut[1] = static_cast<BYTE>(bgr >> 8);
        pOut[2] = static_cast<BYTE>(bgr >> 16);
    } else {
        Store32(pOut, bgr);
    }
}

// Every weight zero: each pixel is its top-left neighbour. A 4-byte read at the left
// neighbour stays inside the pixel bytes, its right neighbour existing. Four pixels are read
// before they are written as 12 bytes, so that no read waits on a store.
inline void CopyRow(const ColumnChunk& chunk, const BYTE* pTop, BYTE* pOut, int n = 0) {
    for (; n + 4 <= chunk.count; n += 4) {
        const std::uint64_t p0 = Load32(pTop + chunk.srcByte[n]) & 0xFFFFFF;
        const std::uint64_t p1 = Load32(pTop + chunk.srcByte[n + 1]) & 0xFFFFFF;
        const std::uint64_t p2 = Load32(pTop + chunk.srcByte[n + 2]) & 0xFFFFFF;
        const std::uint64_t p3 = Load32(pTop + chunk.srcByte[n + 3]) & 0xFFFFFF;
        const std::uint64_t low = p0 | p1 << 24 | p2 << 48;
        const auto high = static_cast<std::uint32_t>(p2 >> 16 | p3 << 8);
        std::memcpy(pOut + 3 * n, &low, 8);
        Store32(pOut + 3 * n + 8, high);
    }
    const int last = chunk.count - 1;
    for (; n < chunk.count; ++n) {
        StorePixel(pOut + 3 * n, Load32(pTop + chunk.srcByte[n]), n == last);
    }
}

// Copies bytes with overlapping 16-, 8- and 4-byte moves, reading and writing only
// [p, p + bytes); inline, since runs are short.
inline void CopyRun(BYTE* pOut, const BYTE* p, std::size_t bytes) {
    if (bytes >= 16) {
        std::size_t at = 0;
        for (; at + 16 < bytes; at += 16) {
            std::memcpy(pOut + at, p + at, 16);
        }
        std::memcpy(pOut + bytes - 16, p + bytes - 16, 16);
    } else if (bytes >= 8) {
        std::memcpy(pOut, p, 8);
        std::memcpy(pOut + bytes - 8, p + bytes - 8, 8);
    } else {
        std::memcpy(pOut, p, 4);
        std::memcpy(pOut + bytes - 4, p + bytes - 4, 4);
    }
}

// MixChannel's steps for the listed values. Each result lies within 2^-19 of a whole number
// in 0 ... 255, so truncation alone gives ClampToByte.
// A value's neighbours lie at stride times its index: 1 in the left and right rows, 2 in
// the pairs.
inline void MixListedValues(const ValuePlan& plan, const GatheredRow& top,
                            const GatheredRow* bottom, double dy, const std::int32_t* listed,
                            int count, BYTE* pOut) {
    const int stride = top.paired ? 2 : 1;
    const BYTE* pTopLeft = top.paired ? top.pairs : top.left;
    const BYTE* pTopRight = top.paired ? top.pairs + 1 : top.Right();
    // Without a bottom row dy is 0: the lower terms are then signed zeros that change no bit,
    // as for a bottom row equal to the top one.
    const BYTE* pBottomLeft = pTopLeft;
    const BYTE* pBottomRight = pTopRight;
    if (bottom != nullptr) {
        assert(bottom->paired == top.paired);
        pBottomLeft = bottom->paired ? bottom->pairs : bottom->left;
        pBottomRight = bottom->paired ? bottom->pairs + 1 : bottom->Right();
    }
    for (int w = 0; w < count; ++w) {
        const int at = stride * listed[w];
        const int tl = pTopLeft[at];
        if (tl == pTopRight[at] && tl == pBottomLeft[at] && tl == pBottomRight[at]) {
            pOut[listed[w]] = static_cast<BYTE>(tl);  // every difference 0: the chain gives tl
            continue;
        }
        const double t =
            MixValue(tl, pTopRight[at], pBottomLeft[at], pBottomRight[at], plan.dx[listed[w]], dy);
        pOut[listed[w]] = static_cast<BYTE>(static_cast<int>(t));
    }
}

// The left and right neighbours of the chunk's columns from column n on, one by one.
inline void GatherColumnsFrom(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pLeft,
                              BYTE* pRight, int n) {
    // 8 bytes at the left neighbour hold both neighbours while a pixel follows them. Four
    // pixels are read before any is written, and written as whole words, so that the
    // loads never wait on the stores.
    const int wideCount = chunk.wideCount;
    for (; n + 4 <= wideCount; n += 4) {
        std::uint64_t p[4];
        for (int q = 0; q < 4; ++q) {
            std::memcpy(&p[q], pSource + chunk.srcByte[n + q], 8);
        }
        const std::uint64_t l0 = p[0] & 0xFFFFFF, l1 = p[1] & 0xFFFFFF;
        const std::uint64_t l2 = p[2] & 0xFFFFFF, l3 = p[3] & 0xFFFFFF;
        const std::uint64_t r0 = (p[0] >> 24) & 0xFFFFFF, r1 = (p[1] >> 24) & 0xFFFFFF;
        const std::uint64_t r2 = (p[2] >> 24) & 0xFFFFFF, r3 = (p[3] >> 24) & 0xFFFFFF;
        const std::uint64_t leftLow = l0 | l1 << 24 | l2 << 48;
        const auto leftHigh = static_cast<std::uint32_t>(l2 >> 16 | l3 << 8);
        const std::uint64_t rightLow = r0 | r1 << 24 | r2 << 48;
        const auto rightHigh = static_cast<std::uint32_t>(r2 >> 16 | r3 << 8);
        std::memcpy(pLeft + 3 * n, &leftLow, 8);
        std::memcpy(pLeft + 3 * n + 8, &leftHigh, 4);
        std::memcpy(pRight + 3 * n, &rightLow, 8);
        std::memcpy(pRight + 3 * n + 8, &rightHigh, 4);
    }
    for (; n < wideCount; ++n) {
        std::uint64_t both;
        std::memcpy(&both, pSource + chunk.srcByte[n], 8);
        Store32(pLeft + 3 * n, static_cast<std::uint32_t>(both));
        Store32(pRight + 3 * n, static_cast<std::uint32_t>(both >> 24));
    }
    for (; n < chunk.count; ++n) {
        const BYTE* p = pSource + chunk.srcByte[n];
        Store32(pLeft + 3 * n, Load32(p));
        Store32(pRight + 3 * n, Load32(p + 2) >> 8);
    }
}

}  // namespace
