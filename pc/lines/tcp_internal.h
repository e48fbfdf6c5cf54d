#pragma once
// TCP helpers of the listen and connect lines: resolving an address and
// showing one.

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// TCP keepalive: a connection silent for the set idle time is probed every
// KEEPALIVE_INTERVAL_S, and given up after KEEPALIVE_PROBES probes without an
// answer, so a far end that vanished without a word (no FIN, no RST) drops
// carrier within minutes instead of holding the node for ever.
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;

// The idle time for sockets attached from now on (0: no probes).
void SetKeepAlive(uint32_t idleS);

// A socket's keepalive options, to put back on a descriptor the host lent us.
struct KeepAliveOptions {
    int on = 0, idle = 0, interval = 0, probes = 0;
};
// Switches probes on for a TCP socket (any other descriptor is left alone);
// what it had before goes into `before`. False when nothing was changed.
bool ApplyKeepAlive(int fd, KeepAliveOptions& before);
void RestoreKeepAlive(int fd, const KeepAliveOptions& options);

// Resolves HOST and PORT (a number) for a stream socket; `passive` for a
// listener (an empty host is then every interface). Null with the reason.
AddrInfoList ResolveTcp(const std::string& host, const std::string& port, bool passive, std::string& error);
// "127.0.0.1:2323" or "[::1]:2323".
std::string FormatAddress(const sockaddr* address, socklen_t length);

} // namespace pc
