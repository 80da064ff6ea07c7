// SPDX-License-Identifier: GPL-2.0-or-later
// The cast-shadow test: a pixel is a darker copy of the background when its brightness ratio
// to the background (the projection of the pixel onto the background colour) lies between 0.5
// and 0.95 and what is left of it off that colour is shorter than 5 % of the background's
// length. Colours are blue, green, red; the background is the one the mask compares against
// (the gain already applied).
#pragma once

inline constexpr float SHADOW_MIN_RATIO = 0.5f;
inline constexpr float SHADOW_MAX_RATIO = 0.95f;
inline constexpr float SHADOW_COLOUR_TOLERANCE = 0.05f;

inline bool IsCastShadow(float fb, float fg, float fr, float bb, float bg, float br) {
    const float backSquared = bb * bb + bg * bg + br * br;
    if (backSquared <= 0.0f) {
        return false;
    }
    const float ratio = (fb * bb + fg * bg + fr * br) / backSquared;
    if (ratio < SHADOW_MIN_RATIO || ratio > SHADOW_MAX_RATIO) {
        return false;
    }
    const float db = fb - ratio * bb;
    const float dg = fg - ratio * bg;
    const float dr = fr - ratio * br;
    return db * db + dg * dg + dr * dr <
           SHADOW_COLOUR_TOLERANCE * SHADOW_COLOUR_TOLERANCE * backSquared;
}
