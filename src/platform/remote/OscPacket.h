// SPDX-License-Identifier: GPL-2.0-or-later
// Open Sound Control datagrams to and from OscMessage, through liblo's message codec. A
// datagram is a message or a bundle; a bundle's elements (messages and nested bundles) come
// out in the order they were packed, and its time tag is not looked at: everything is "now".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/remote/OscMessage.h"

// Bundles nested deeper than this are refused as malformed.
inline constexpr int OSC_MAX_BUNDLE_DEPTH = 8;

// Decodes one datagram into messages (appended in order). 0, or -1 when any part of it is
// malformed: then nothing is appended, so a damaged bundle is never half applied.
int DecodeOscPacket(const std::uint8_t* data, std::size_t sizeBytes,
                    std::vector<OscMessage>& messages);

// A datagram holding one message; empty when liblo cannot build it (no memory, a bad address).
std::vector<std::uint8_t> EncodeOscMessage(const OscMessage& message);
// A datagram holding the messages as one bundle with the time tag "immediately".
std::vector<std::uint8_t> EncodeOscBundle(const std::vector<OscMessage>& messages);
