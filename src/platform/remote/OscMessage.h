// SPDX-License-Identifier: GPL-2.0-or-later
// One Open Sound Control message as the program sees it: its address and its arguments, each
// reduced to the few kinds the program acts on. Nothing here depends on the codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OscArgument {
    // Int: i, a 64-bit h that fits 32 bits, T (1) and F (0). Float: f and d. String: s and S.
    // Other: every other type, kept only so that a message's arity stays visible.
    enum class Kind { Int, Float, String, Other };
    Kind kind = Kind::Other;
    char typeTag = 0;  // the tag as sent
    std::int32_t intValue = 0;
    double floatValue = 0.0;
    std::string text;

    static OscArgument Int(std::int32_t value) { return {Kind::Int, 'i', value, 0.0, {}}; }
    static OscArgument Float(double value) { return {Kind::Float, 'f', 0, value, {}}; }
    static OscArgument String(std::string value) {
        return {Kind::String, 's', 0, 0.0, std::move(value)};
    }
};

struct OscMessage {
    std::string address;
    std::vector<OscArgument> arguments;
};
