// SPDX-License-Identifier: GPL-2.0-or-later
#include "PictureFit.h"

#include <cstdint>

RECT FitPicture(const RECT& client, int width, int height) {
    const std::int64_t clientWidth = client.right - client.left;
    const std::int64_t clientHeight = client.bottom - client.top;
    if (width <= 0 || height <= 0 || clientWidth <= 0 || clientHeight <= 0) {
        return RECT{client.left, client.top, client.left, client.top};
    }
    // Full width first; too tall, then full height. Widened: a 4096-pixel side times a screen.
    std::int64_t w = clientWidth;
    std::int64_t h = clientWidth * height / width;
    if (h > clientHeight) {
        h = clientHeight;
        w = clientHeight * width / height;
    }
    const int left = client.left + static_cast<int>((clientWidth - w) / 2);
    const int top = client.top + static_cast<int>((clientHeight - h) / 2);
    return RECT{left, top, left + static_cast<int>(w), top + static_cast<int>(h)};
}
