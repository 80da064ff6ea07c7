// SPDX-License-Identifier: GPL-2.0-or-later
// Friendly names as the device question shows them: UTF-8, at most 255 bytes.
#pragma once

#include <string>
#include <string_view>

// The longest prefix of name that fits in maxBytes bytes and ends at a UTF-8 character
// boundary (a trailing byte never starts the cut-off part).
std::string CutUtf8(std::string_view name, std::size_t maxBytes);

// Writes name, cut to capacity - 1 bytes at a character boundary, zero-terminated into buffer.
void CopyFriendlyName(std::string_view name, char* buffer, std::size_t capacity);
