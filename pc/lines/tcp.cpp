/*
 * Sets TCP keepalive on connected sockets and turns host and port text into socket addresses and
 * back. One process-wide idle time, set through SetKeepAlive, is read at each ApplyKeepAlive, so a
 * change reaches only sockets applied afterwards. ApplyKeepAlive saves a socket's earlier options
 * in the caller's structure, and RestoreKeepAlive writes them back.
 */
#include "pc/lines/tcp_internal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "pc/core/settings.h"

namespace pc {

namespace {

struct TcpState {
    uint32_t keepAliveS = Settings::DEFAULT_KEEPALIVE_S;
};
TcpState g_tcp;

// Descriptors that are not sockets fail getsockname, and local sockets fail the family test, so a
// pty or pipe is never given TCP options.
bool IsTcp(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return false;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
}

int GetOption(int fd, int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : 0;
}

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

} // namespace

void SetKeepAlive(uint32_t idleS) {
    g_tcp.keepAliveS = idleS;
}

// False means nothing was changed and `before` was not filled in, so there is nothing to restore.
// An idle time of 0 leaves the socket's own keepalive setting alone.
bool ApplyKeepAlive(int fd, KeepAliveOptions& before) {
    if (g_tcp.keepAliveS == 0 || !IsTcp(fd)) return false;
    before.on = GetOption(fd, SOL_SOCKET, SO_KEEPALIVE);
    before.idle = GetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    before.interval = GetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    before.probes = GetOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(g_tcp.keepAliveS));
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
    // Switched on last, so that the timings are already in place when probing starts.
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    return true;
}

void RestoreKeepAlive(int fd, const KeepAliveOptions& options) {
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.idle);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.interval);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, options.probes);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, options.on);
}

AddrInfoList ResolveTcp(const std::string& host, const std::string& port, bool passive, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number: a service name such as "telnet" fails here instead of being
    // looked up.
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    // Without an address a listener takes every IPv4 interface, as the
    // waiting message then says (0.0.0.0).
    const char* node = host.empty() ? (passive ? "0.0.0.0" : nullptr) : host.c_str();
    const int rc = getaddrinfo(node, port.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return nullptr;
    }
    return AddrInfoList(list);
}

std::string FormatAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + service;
    return std::string(host) + ":" + service;
}

} // namespace pc
