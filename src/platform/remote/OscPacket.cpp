// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/remote/OscPacket.h"

#include <lo/lo.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace {

// Converts between OSC datagrams and OscMessage values, using liblo for the message layout and its
// own walk for bundles. Decoding goes from the packet to an element, which is either a message or
// a bundle whose elements are decoded the same way, and appends messages in datagram order.
// Encoding builds liblo messages, serialises them alone or inside one bundle, and copies the
// result into a vector. Decoders report failure with -1, encoders with an empty vector.
constexpr std::string_view BUNDLE_TAG{"#bundle\0", 8};
// The tag and the 8-byte time tag before a bundle's first element.
constexpr std::size_t BUNDLE_HEADER_BYTES = 16;
// The time tag that means "at once" (liblo's own macro is a C compound literal).
constexpr lo_timetag IMMEDIATELY = {0U, 1U};

struct MessageDeleter {
    void operator()(lo_message message) const { lo_message_free(message); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

// Frees the messages added to the bundle as well, so a message that was added must not stay with
// its own MessagePtr.
struct BundleDeleter {
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};
using BundlePtr = std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleDeleter>;

// For the buffers liblo's serialise calls allocate with malloc when they are given no destination.
struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// liblo's arguments lie where they lie in the datagram, 4-byte aligned only: their values are
// copied out rather than read through its union.
template <typename T>
T ReadArgument(const lo_arg* arg) {
    T value{};
    std::memcpy(&value, arg, sizeof value);
    return value;
}

// Starts from Kind::Other with the tag recorded, so a type without a case below still takes its
// place in the argument list.
OscArgument ConvertArgument(char type, const lo_arg* arg) {
    OscArgument out;
    out.typeTag = type;
    switch (type) {
        case LO_INT32:
            out.kind = OscArgument::Kind::Int;
            out.intValue = ReadArgument<std::int32_t>(arg);
            break;
        case LO_INT64: {
            const auto value = ReadArgument<std::int64_t>(arg);
            // A value outside the 32-bit range, such as 2147483648, stays Kind::Other instead of
            // being cut to a wrong number.
            if (value >= std::numeric_limits<std::int32_t>::min() &&
                value <= std::numeric_limits<std::int32_t>::max()) {
                out.kind = OscArgument::Kind::Int;
                out.intValue = static_cast<std::int32_t>(value);
            }
            break;
        }
        case LO_TRUE:
        case LO_FALSE:
            out.kind = OscArgument::Kind::Int;
            // These types carry no data bytes; the tag alone is the value and arg is not read.
            out.intValue = type == LO_TRUE ? 1 : 0;
            break;
        case LO_FLOAT:
            out.kind = OscArgument::Kind::Float;
            out.floatValue = ReadArgument<float>(arg);
            break;
        case LO_DOUBLE:
            out.kind = OscArgument::Kind::Float;
            out.floatValue = ReadArgument<double>(arg);
            break;
        case LO_STRING:
        case LO_SYMBOL:
            out.kind = OscArgument::Kind::String;
            out.text = reinterpret_cast<const char*>(arg);
            break;
        default:
            break;
    }
    return out;
}

// One message: liblo checks its layout (the address and type strings terminated and padded,
// every argument inside the datagram); the address is read here once liblo accepted it.
int DecodeMessage(const std::uint8_t* data, std::size_t sizeBytes, std::vector<OscMessage>& out) {
    // An address string with its terminator and padding takes at least 4 bytes, and the size test
    // must come before data[0] is read.
    if (sizeBytes < 4 || data[0] != '/') {
        return -1;
    }
    // liblo wants a writable buffer; the datagram stays untouched.
    std::vector<std::uint8_t> copy(data, data + sizeBytes);
    int result = 0;
    const MessagePtr message(lo_message_deserialise(copy.data(), copy.size(), &result));
    if (!message || result != 0) {
        return -1;
    }
    OscMessage decoded;
    decoded.address.assign(reinterpret_cast<const char*>(copy.data()),
                           ::strnlen(reinterpret_cast<const char*>(copy.data()), copy.size()));
    const char* types = lo_message_get_types(message.get());
    const int count = lo_message_get_argc(message.get());
    lo_arg** argv = lo_message_get_argv(message.get());
    // liblo returns the type string without its leading comma, so types[i] belongs to argv[i].
    for (int i = 0; i < count; ++i) {
        decoded.arguments.push_back(ConvertArgument(types[i], argv[i]));
    }
    out.push_back(std::move(decoded));
    return 0;
}

// Decodes one element and calls itself for the contents of a bundle. Messages decoded before an
// error remain in out; DecodeOscPacket removes them. The bundle's time tag is skipped, so its
// messages come out without a time.
int DecodeElement(const std::uint8_t* data, std::size_t sizeBytes, int depth,
                  std::vector<OscMessage>& out) {
    // The comparison covers all 8 bytes, including the terminating zero; anything else is tried as
    // a message.
    if (sizeBytes >= BUNDLE_TAG.size() &&
        std::memcmp(data, BUNDLE_TAG.data(), BUNDLE_TAG.size()) == 0) {
        // The outermost bundle has depth 0, so at most OSC_MAX_BUNDLE_DEPTH bundles can be nested;
        // this bounds the recursion a datagram can cause.
        if (depth >= OSC_MAX_BUNDLE_DEPTH || sizeBytes < BUNDLE_HEADER_BYTES) {
            return -1;
        }
        // Elements: a 32-bit big-endian size, a multiple of 4, then that many bytes.
        std::size_t at = BUNDLE_HEADER_BYTES;
        while (at < sizeBytes) {
            if (sizeBytes - at < 4) {
                return -1;
            }
            const std::uint32_t elementBytes = ReadBigEndian32(data + at);
            at += 4;
            // Compared with the bytes left, since at never passes sizeBytes and the subtraction
            // cannot wrap. In a 32-byte bundle the first size is read at 16, at becomes 20, and an
            // element of 12 fits exactly while 16 is refused.
            if (elementBytes == 0 || elementBytes % 4 != 0 || elementBytes > sizeBytes - at) {
                return -1;
            }
            if (DecodeElement(data + at, elementBytes, depth + 1, out) != 0) {
                return -1;
            }
            at += elementBytes;
        }
        return 0;
    }
    return DecodeMessage(data, sizeBytes, out);
}

// Chooses the type to send from kind and ignores typeTag: a Float that arrived as a double goes
// out as a 32-bit float. Returns null when an argument cannot be added.
MessagePtr BuildMessage(const OscMessage& message) {
    MessagePtr built(lo_message_new());
    if (!built) {
        return nullptr;
    }
    for (const OscArgument& argument : message.arguments) {
        // Kind::Other leaves this at -1, so a message holding such an argument is refused as a
        // whole rather than sent with an argument missing.
        int result = -1;
        switch (argument.kind) {
            case OscArgument::Kind::Int:
                result = lo_message_add_int32(built.get(), argument.intValue);
                break;
            case OscArgument::Kind::Float:
                result = lo_message_add_float(built.get(), static_cast<float>(argument.floatValue));
                break;
            case OscArgument::Kind::String:
                result = lo_message_add_string(built.get(), argument.text.c_str());
                break;
            case OscArgument::Kind::Other:
                break;
        }
        if (result != 0) {
            return nullptr;
        }
    }
    return built;
}

std::vector<std::uint8_t> TakeBuffer(void* buffer, std::size_t sizeBytes) {
    // Takes ownership before the copy, so the buffer is freed even if allocating the vector
    // throws.
    const std::unique_ptr<void, MallocDeleter> owner(buffer);
    if (!buffer) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return {bytes, bytes + sizeBytes};
}

}  // namespace

int DecodeOscPacket(const std::uint8_t* data, std::size_t sizeBytes,
                    std::vector<OscMessage>& messages) {
    // OSC pads its data to 4 bytes, so another length cannot be a whole packet.
    if (data == nullptr || sizeBytes == 0 || sizeBytes % 4 != 0) {
        return -1;
    }
    // Decoded in place, into storage the caller keeps; a damaged datagram takes back all of
    // its messages.
    const std::size_t before = messages.size();
    // If the caller held 3 messages and a bundle fails after adding 2, the erase brings the vector
    // back to those 3.
    if (DecodeElement(data, sizeBytes, 0, messages) != 0) {
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end());
        return -1;
    }
    return 0;
}

std::vector<std::uint8_t> EncodeOscMessage(const OscMessage& message) {
    const MessagePtr built = BuildMessage(message);
    if (!built || message.address.empty() || message.address[0] != '/') {
        return {};
    }
    std::size_t sizeBytes = 0;
    // The null destination makes liblo allocate the buffer and store its length in sizeBytes;
    // TakeBuffer turns a null result into an empty vector.
    void* buffer = lo_message_serialise(built.get(), message.address.c_str(), nullptr, &sizeBytes);
    return TakeBuffer(buffer, sizeBytes);
}

// All or nothing: one message that cannot be built or has no leading slash gives an empty result,
// and the bundle frees the messages already added. An empty list still makes a bundle of just the
// header.
std::vector<std::uint8_t> EncodeOscBundle(const std::vector<OscMessage>& messages) {
    const BundlePtr bundle(lo_bundle_new(IMMEDIATELY));
    if (!bundle) {
        return {};
    }
    for (const OscMessage& message : messages) {
        // Keeps ownership until the add has succeeded, so each early return frees a message the
        // bundle did not take.
        MessagePtr built = BuildMessage(message);
        if (!built || message.address.empty() || message.address[0] != '/' ||
            lo_bundle_add_message(bundle.get(), message.address.c_str(), built.get()) != 0) {
            return {};
        }
        // The bundle holds a reference of its own now and frees the message with itself.
        (void)built.release();
    }
    std::size_t sizeBytes = 0;
    void* buffer = lo_bundle_serialise(bundle.get(), nullptr, &sizeBytes);
    return TakeBuffer(buffer, sizeBytes);
}
