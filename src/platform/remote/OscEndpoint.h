// SPDX-License-Identifier: GPL-2.0-or-later
// IPv4 UDP endpoints of the remote control: where it listens, where feedback goes, who may
// send. Addresses and ports in host byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OscEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const OscEndpoint&) const = default;
};

inline constexpr std::uint32_t OSC_LOOPBACK = 0x7F000001;  // 127.0.0.1

// "PORT" (on 127.0.0.1) or "ADDRESS:PORT" with a dotted IPv4 address (0.0.0.0 for every
// interface); PORT from 0 to 65535 (0: any free port). 0, or -1 with a message in error.
int ParseOscListenAddress(const std::string& text, OscEndpoint& endpoint, std::string& error);

// "HOST:PORT": an IPv4 address or a host name looked up once, now; PORT from 1 to 65535.
int ResolveOscEndpoint(const std::string& text, OscEndpoint& endpoint, std::string& error);

// "a.b.c.d:port".
std::string FormatOscEndpoint(const OscEndpoint& endpoint);

// Whether an address lies in the loopback network 127.0.0.0/8.
bool IsOscLoopback(std::uint32_t address);

// The senders a server takes datagrams from: a list of IPv4 networks, or anyone.
class OscAllowList {
public:
    // "any", or CIDR[,CIDR...] where CIDR is a.b.c.d/n (n from 0 to 32) or a.b.c.d (/32).
    // 0, or -1 with a message in error.
    int Parse(const std::string& text, std::string& error);
    // Only the loopback network: the list of a server that listens on the loopback.
    static OscAllowList Loopback();

    bool Allows(std::uint32_t address) const;

private:
    struct Network {
        std::uint32_t address;
        std::uint32_t mask;
    };
    bool m_any = false;
    std::vector<Network> m_networks;
};
