#pragma once
// listen:[ADDR:]PORT[,raw|,telnet][,utf8]: waits for one caller on a TCP port.
// The listening socket is closed once the caller is in, so a second caller is
// refused, and after the caller leaves or is hung up on nobody else gets in.

#include <cstdint>
#include <memory>
#include <string>

#include "pc/lines/stream.h"

namespace pc {

class ListenLine final : public StreamLine {
public:
    // Binds and listens (port 0: any free port, shown in the description);
    // null with the reason when the address cannot be had.
    static std::unique_ptr<ListenLine> Open(const std::string& host, const std::string& port, bool telnet,
                                            std::string& error);
    ~ListenLine() override { Close(); }

    bool Waiting() const override { return listenFd_ >= 0; }
    std::string WaitMessage() const override { return "waiting for a caller on " + address_; }
    // The address bound, "ADDR:PORT".
    const std::string& Address() const { return address_; }
    uint16_t Port() const { return port_; }

private:
    ListenLine(int fd, std::string address, uint16_t port, bool telnet);
    void PumpForm() override;
    void AddFormPollFds(std::vector<pollfd>& fds) override;
    void CloseForm() override;
    // Hung up before anyone called: nobody is let in afterwards either.
    void HangUp() override;
    void StopListening();

    int listenFd_;
    std::string address_;
    uint16_t port_;
    std::string base_;
};

} // namespace pc
