#pragma once
// TCP helpers of the listen and connect lines: resolving an address and
// showing one.

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace pc {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Resolves HOST and PORT (a number) for a stream socket; `passive` for a
// listener (an empty host is then every interface). Null with the reason.
AddrInfoList ResolveTcp(const std::string& host, const std::string& port, bool passive, std::string& error);
// "127.0.0.1:2323" or "[::1]:2323".
std::string FormatAddress(const sockaddr* address, socklen_t length);

} // namespace pc
