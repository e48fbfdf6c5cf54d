/*
 * Turns a host and port into a list of stream addresses, and a socket address back into numeric
 * text for messages.
 */
#include "pc/line_tcp.h"

namespace pc {

AddrInfoList ResolveTcp(const std::string& host, const std::string& port, bool passive, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICSERV a port that is not a number fails here instead of being looked up as a
    // service name.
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
    // The brackets keep the colons inside an IPv6 address apart from the one before the port.
    if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + service;
    return std::string(host) + ":" + service;
}

} // namespace pc
