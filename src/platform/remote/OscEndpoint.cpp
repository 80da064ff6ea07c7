// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/remote/OscEndpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>

namespace {

// Turns configuration text into IPv4 endpoints and sender networks, and endpoints back into text.
// Both endpoint parsers split at the last colon and share the strict port and address helpers; the
// feedback parser falls back to a resolver lookup. Results are stored after the whole text has
// passed, so a refused text leaves the caller's endpoint or list as it was. Addresses leave the
// system calls in host byte order, which the shifts and masks below rely on.
int ParseNumber(const std::string& text, unsigned maxValue, unsigned& value) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    unsigned parsed = 0;
    // At most five digits arrive here, so the largest parse is 99999 and cannot overflow; a sign,
    // a space or a sixth digit was refused above.
    std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (parsed > maxValue) {
        return -1;
    }
    value = parsed;
    return 0;
}

int ParseDottedAddress(const std::string& text, std::uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return -1;
    }
    address = ntohl(parsed.s_addr);
    return 0;
}

}  // namespace

int ParseOscListenAddress(const std::string& text, OscEndpoint& endpoint, std::string& error) {
    const std::size_t colon = text.rfind(':');
    std::uint32_t address = OSC_LOOPBACK;
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    // Without a colon the whole text is the port and the loopback default stays. A leading colon,
    // as in ":9000", gives an empty address and is refused.
    if (colon != std::string::npos && ParseDottedAddress(text.substr(0, colon), address) != 0) {
        error = "the OSC address " + text.substr(0, colon) + " is no IPv4 address (a.b.c.d)";
        return -1;
    }
    unsigned port = 0;
    if (ParseNumber(portText, 65535, port) != 0) {
        error = "the OSC port " + portText + " is not a number from 0 to 65535";
        return -1;
    }
    endpoint = {address, static_cast<std::uint16_t>(port)};
    return 0;
}

int ResolveOscEndpoint(const std::string& text, OscEndpoint& endpoint, std::string& error) {
    const std::size_t colon = text.rfind(':');
    // A colon at position 0 means an empty host; an empty port is caught by ParseNumber.
    if (colon == std::string::npos || colon == 0) {
        error = "the OSC feedback target " + text + " is not HOST:PORT";
        return -1;
    }
    const std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    unsigned port = 0;
    if (ParseNumber(portText, 65535, port) != 0 || port == 0) {
        error = "the OSC feedback port " + portText + " is not a number from 1 to 65535";
        return -1;
    }
    std::uint32_t address = 0;
    // A dotted address is taken as it is; other text goes to the resolver, which may block the
    // calling thread.
    if (ParseDottedAddress(host, address) != 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (result != 0 || found == nullptr) {
            error = "the OSC feedback host " + host + " cannot be found: " + gai_strerror(result);
            return -1;
        }
        // Frees the whole result list on return. The first entry is used, and the AF_INET hint
        // makes its address a sockaddr_in.
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    }
    endpoint = {address, static_cast<std::uint16_t>(port)};
    return 0;
}

std::string FormatOscEndpoint(const OscEndpoint& endpoint) {
    const std::uint32_t a = endpoint.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
           std::to_string(endpoint.port);
}

bool IsOscLoopback(std::uint32_t address) {
    return (address >> 24) == 127;
}

// Builds into a separate list and assigns it at the end, so an error in a later item keeps the
// previous rules. Empty text or a trailing comma gives an empty item, which is refused.
int OscAllowList::Parse(const std::string& text, std::string& error) {
    OscAllowList parsed;
    if (text == "any") {
        parsed.m_any = true;
        *this = parsed;
        return 0;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::size_t slash = item.find('/');
        std::uint32_t address = 0;
        unsigned bits = 32;
        if (ParseDottedAddress(item.substr(0, slash), address) != 0 ||
            (slash != std::string::npos && ParseNumber(item.substr(slash + 1), 32, bits) != 0)) {
            error = "--osc-allow takes any or networks such as 192.168.1.0/24, not '" + item + "'";
            return -1;
        }
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        parsed.m_networks.push_back({address & mask, mask});
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    *this = parsed;
    return 0;
}

OscAllowList OscAllowList::Loopback() {
    OscAllowList list;
    list.m_networks.push_back({0x7F000000, 0xFF000000});
    return list;
}

bool OscAllowList::Allows(std::uint32_t address) const {
    if (m_any) {
        return true;
    }
    for (const Network& network : m_networks) {
        // Works because Parse stored the address already masked; a /0 entry is 0 with mask 0 and
        // matches every sender. An empty list without "any" admits nobody.
        if ((address & network.mask) == network.address) {
            return true;
        }
    }
    return false;
}
