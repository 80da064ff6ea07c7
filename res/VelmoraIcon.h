// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes of res/velmora.ico, embedded at build time (see EmbedFile.cmake).
#pragma once

#include <cstddef>

extern const unsigned char g_velmoraIco[];
extern const std::size_t g_velmoraIcoSize;
