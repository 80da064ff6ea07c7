// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/FriendlyName.h"

#include <cassert>
#include <cstring>

std::string CutUtf8(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) {
        return std::string(name);
    }
    // Back off over continuation bytes (10xxxxxx) so the cut falls before a lead byte. A
    // character has at most three of them; text that is not UTF-8 is cut after three.
    std::size_t end = maxBytes;
    for (int backed = 0;
         backed < 3 && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80;
         ++backed) {
        --end;
    }
    return std::string(name.substr(0, end));
}

void CopyFriendlyName(std::string_view name, char* buffer, std::size_t capacity) {
    assert(buffer && capacity > 0);
    const std::string cut = CutUtf8(name, capacity - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}
