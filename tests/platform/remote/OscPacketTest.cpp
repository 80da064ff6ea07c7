// SPDX-License-Identifier: GPL-2.0-or-later
// Datagrams made by liblo's own client code, decoded into the program's messages; damaged
// ones refused whole; the listen address, feedback target and allow-list rules.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/remote/OscEndpoint.h"
#include "platform/remote/OscPacket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// With a null buffer liblo allocates the result itself with malloc and reports its length in size,
// so the bytes are copied out and the block is released with free. The message is left untouched
// and still belongs to the caller.
Bytes Serialise(lo_message message, const char* address) {
    std::size_t size = 0;
    void* data = lo_message_serialise(message, address, nullptr, &size);
    Bytes bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    std::free(data);
    return bytes;
}

// Builds a datagram with one int32 argument. Each part is padded to four bytes, so "/a" with 1
// takes 12 bytes: 4 for the address, 4 for the type string ",i" and 4 for the value.
Bytes MessageBytes(const char* address, int value) {
    lo_message message = lo_message_new();
    lo_message_add_int32(message, value);
    Bytes bytes = Serialise(message, address);
    lo_message_free(message);
    return bytes;
}

// A bundle by hand: "#bundle", a time tag in the future, then size-prefixed elements.
Bytes Bundle(const std::vector<Bytes>& elements) {
    // The header is 16 bytes, 8 for the name with its terminating zero and 8 for the time tag. The
    // first element's size field therefore starts at offset 16, which the damage test below relies
    // on when it changes sizes in place.
    Bytes out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0xFF, 0, 0, 0, 0, 0, 0, 1};
    for (const Bytes& element : elements) {
        const auto size = static_cast<std::uint32_t>(element.size());
        // OSC numbers are big-endian, so the size is written high byte first whatever the
        // machine's own order: an element of 12 bytes gets 0, 0, 0, 12.
        out.insert(out.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                               std::uint8_t(size >> 8), std::uint8_t(size)});
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// One message carries ten arguments of different types and must come back as one message with ten
// arguments in the same order. Narrower kinds are folded together: a double becomes a Float, a
// symbol a String, and true and false become the Ints 1 and 0.
TEST(OscPacket, DecodesEachArgumentTypeIntoItsKind) {
    lo_message message = lo_message_new();
    lo_message_add_int32(message, -7);
    lo_message_add_float(message, 0.25f);
    lo_message_add_string(message, "grün");
    lo_message_add_int64(message, 123456);
    lo_message_add_int64(message, 1LL << 40);  // does not fit an int
    lo_message_add_true(message);
    lo_message_add_false(message);
    lo_message_add_double(message, -2.5);
    lo_message_add_symbol(message, "sym");
    lo_message_add_nil(message);
    const Bytes bytes = Serialise(message, "/velmora/x");
    lo_message_free(message);

    std::vector<OscMessage> messages;
    ASSERT_EQ(DecodeOscPacket(bytes.data(), bytes.size(), messages), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, "/velmora/x");
    using K = OscArgument::Kind;
    struct Expected {
        K kind;
        int i;
        double f;
        const char* s;
    };
    // Each row is checked in all its fields, so the values that do not belong to a kind must be
    // zero or empty. The int64 123456 fits and becomes an Int, while 1 << 40 becomes Other with a
    // value of 0 rather than a truncated number. 0.25 and -2.5 are exact in binary, so they can be
    // compared for equality.
    const Expected expected[] = {{K::Int, -7, 0, ""},       {K::Float, 0, 0.25, ""},
                                 {K::String, 0, 0, "grün"}, {K::Int, 123456, 0, ""},
                                 {K::Other, 0, 0, ""},      {K::Int, 1, 0, ""},
                                 {K::Int, 0, 0, ""},        {K::Float, 0, -2.5, ""},
                                 {K::String, 0, 0, "sym"},  {K::Other, 0, 0, ""}};
    // Fatal on a mismatch, because the loop below indexes the arguments by the length of the
    // expected table.
    ASSERT_EQ(messages[0].arguments.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const OscArgument& a = messages[0].arguments[i];
        EXPECT_EQ(a.kind, expected[i].kind);
        EXPECT_EQ(a.intValue, expected[i].i);
        EXPECT_EQ(a.floatValue, expected[i].f);
        EXPECT_EQ(a.text, expected[i].s);
    }
}

// Elements come out in packing order, nested bundles in place, whatever the time tag says.
TEST(OscPacket, BundlesComeOutInOrderWithNestedOnesInPlace) {
    // The inner bundle sits between two plain messages, so a decoder that put nested elements off
    // until the end would give /a /d /b /c instead.
    const Bytes packet =
        Bundle({MessageBytes("/a", 1), Bundle({MessageBytes("/b", 2), MessageBytes("/c", 3)}),
                MessageBytes("/d", 4)});
    std::vector<OscMessage> messages;
    ASSERT_EQ(DecodeOscPacket(packet.data(), packet.size(), messages), 0);
    std::string order;
    for (const OscMessage& m : messages) {
        order += m.address + "=" + std::to_string(m.arguments.at(0).intValue) + " ";
    }
    EXPECT_EQ(order, "/a=1 /b=2 /c=3 /d=4 ");

    // What the program itself sends reads back the same way.
    const Bytes ours =
        EncodeOscBundle({{"/x", {OscArgument::Int(5)}},
                         {"/y", {OscArgument::Float(0.5), OscArgument::String("z")}}});
    // Emptied so that the count checked below covers the second packet alone.
    messages.clear();
    ASSERT_EQ(DecodeOscPacket(ours.data(), ours.size(), messages), 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].address, "/y");
    EXPECT_EQ(messages[1].arguments.at(1).text, "z");
}

// Every case is derived from a valid datagram or written by hand, and each must give -1. The valid
// one is 28 bytes: the 18 characters of the address padded to 20, then ",i" padded to 4, then the
// integer.
TEST(OscPacket, DamagedDatagramsAreRefusedWholeAndAddNothing) {
    const Bytes good = MessageBytes("/velmora/threshold", 300);
    Bytes deep = MessageBytes("/deep", 1);
    // Runs one time more than the limit, since the loop includes OSC_MAX_BUNDLE_DEPTH itself, so
    // the message ends up one bundle deeper than the limit's number.
    for (int i = 0; i <= OSC_MAX_BUNDLE_DEPTH; ++i) {
        deep = Bundle({deep});
    }
    Bytes badSize = Bundle({good, good});
    // Offset 19 is the low byte of the first size, which goes from 28 to 32. The element then
    // takes in the size field of the second one, and what follows it is the text "/vel" instead of
    // a size.
    badSize[16 + 3] += 4;  // the first element claims more than is there
    Bytes oddSize = Bundle({good});
    // The size goes from 28 to 26, which breaks the rule that elements are a multiple of four
    // bytes long.
    oddSize[16 + 3] -= 2;
    Bytes badType = good;
    // The type string starts at offset 20, after the padded address, so offset 22 is the first
    // padding zero after ",i". Overwriting it leaves the datagram's length and the final zero of
    // the type string as they were.
    badType[22] = 'i';  // ",ii" but one argument's bytes
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"cut short", Bytes(good.begin(), good.end() - 4)},
        {"not a multiple of 4", Bytes(good.begin(), good.end() - 1)},
        {"no leading slash", {'a', 'b', 0, 0, ',', 0, 0, 0}},
        {"unterminated address", {'/', 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
        {"more arguments typed than sent", badType},
        {"too deeply nested", deep},
        {"an element past the end", badSize},
        {"an element size not a multiple of 4", oddSize},
        {"a good message then a damaged one", Bundle({good, Bytes(good.begin(), good.end() - 4)})},
        {"a bundle header cut short", Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting with one message shows both that the list is not cleared and that nothing is
        // left over from a partly decoded packet. The case of a good message followed by a damaged
        // one depends on this: the good one must not stay behind.
        std::vector<OscMessage> messages(1);  // an earlier message stays, nothing is added
        EXPECT_EQ(DecodeOscPacket(c.bytes.data(), c.bytes.size(), messages), -1);
        EXPECT_EQ(messages.size(), 1u);
    }
}

TEST(OscEndpoint, ListenAddressesAndFeedbackTargets) {
    const struct {
        const char* text;
        int result;
        std::uint32_t address;
        std::uint16_t port;
    } listens[] = {
        {"9000", 0, OSC_LOOPBACK, 9000},
        {"0.0.0.0:9001", 0, 0, 9001},
        {"192.168.1.20:0", 0, 0xC0A80114, 0},
        {"65536", -1, 0, 0},
        {"", -1, 0, 0},
        {"localhost:9000", -1, 0, 0},  // listening takes a numeric address
        {"1.2.3:9000", -1, 0, 0},
        {"9000x", -1, 0, 0},
    };
    for (const auto& c : listens) {
        SCOPED_TRACE(c.text);
        // Preset to values that no row expects, so a parser that left a field unwritten would be
        // noticed even where the expected address or port is 0.
        OscEndpoint endpoint{1, 1};
        std::string error;
        ASSERT_EQ(ParseOscListenAddress(c.text, endpoint, error), c.result);
        if (c.result == 0) {
            EXPECT_EQ(endpoint, (OscEndpoint{c.address, c.port}));
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    OscEndpoint target;
    std::string error;
    // A feedback target may be a host name, unlike a listen address, and the name is resolved to a
    // numeric address here.
    ASSERT_EQ(ResolveOscEndpoint("localhost:9002", target, error), 0) << error;
    EXPECT_EQ(target, (OscEndpoint{OSC_LOOPBACK, 9002}));
    EXPECT_EQ(FormatOscEndpoint(target), "127.0.0.1:9002");
    // A target needs both a host and a port other than 0. Names under .invalid are reserved and
    // never resolve, so the last entry tests a failed lookup.
    for (const char* bad : {"9002", "localhost:0", ":9002", "no.such.host.invalid:9002"}) {
        EXPECT_EQ(ResolveOscEndpoint(bad, target, error), -1) << bad;
    }
}

TEST(OscAllowList, NetworksAnyAndBadLists) {
    const struct {
        const char* list;
        std::uint32_t sender;
        bool allowed;
    } cases[] = {
        {"127.0.0.1/32", 0x7F000001, true},
        {"127.0.0.1/32", 0x7F000002, false},
        {"127.0.0.1", 0x7F000002, false},
        {"192.168.1.0/24", 0xC0A801FE, true},
        {"192.168.1.7/24", 0xC0A80101, true},  // host bits of the network ignored
        {"192.168.1.0/24", 0xC0A80201, false},
        {"10.0.0.0/8,192.168.0.0/16", 0xC0A80909, true},
        {"10.0.0.0/8,192.168.0.0/16", 0xAC100001, false},
        {"0.0.0.0/0", 0x01020304, true},
        {"any", 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.sender));
        OscAllowList list;
        std::string error;
        ASSERT_EQ(list.Parse(c.list, error), 0) << error;
        EXPECT_EQ(list.Allows(c.sender), c.allowed);
    }
    // A list is refused if one entry is bad: a prefix above 32 or left blank, fewer than four
    // octets, or an empty entry after a trailing comma. The word any must stand alone and in lower
    // case.
    for (const char* bad :
         {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "any,10.0.0.0/8", "10.0.0.0/8,", "Any"}) {
        OscAllowList list;
        std::string error;
        EXPECT_EQ(list.Parse(bad, error), -1) << bad;
    }
    EXPECT_TRUE(OscAllowList::Loopback().Allows(0x7F0000FE));
    EXPECT_FALSE(OscAllowList::Loopback().Allows(0xC0A80101));
}

}  // namespace
