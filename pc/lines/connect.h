#pragma once
// connect:HOST:PORT[,raw|,telnet][,utf8]: calls out to a TCP peer at boot.
// Each address of the host is tried in turn; boot waits for the call to go
// through and stops with a bad-setting message when it cannot.

#include <chrono>
#include <memory>
#include <string>

#include "pc/lines/stream.h"
#include "pc/lines/tcp_internal.h"

namespace pc {

// How long a call may take to be answered before boot gives up on it.
constexpr int LINE_CONNECT_TIMEOUT_S = 30;
// How long a call may take before boot says it is calling.
constexpr int LINE_CONNECT_NOTICE_MS = 1000;

class ConnectLine final : public StreamLine {
public:
    // Starts the call; null with the reason when it fails at once.
    static std::unique_ptr<ConnectLine> Open(const std::string& host, const std::string& port, bool telnet,
                                             std::string& error);
    ~ConnectLine() override { Close(); }

    bool Waiting() const override { return fd_ >= 0; }
    // Shown only once the call takes a while: a call answered or refused at
    // once needs no word.
    std::string WaitMessage() const override;

private:
    ConnectLine(AddrInfoList list, std::string target, bool telnet);
    // Starts a connect to the next address; false when none is left.
    bool TryNext();
    void PumpForm() override;
    void AddFormPollFds(std::vector<pollfd>& fds) override;
    void CloseForm() override;
    void Abandon();

    AddrInfoList list_;
    addrinfo* next_;
    std::string target_;
    std::string lastError_;
    int fd_ = -1; // the call in progress
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace pc
