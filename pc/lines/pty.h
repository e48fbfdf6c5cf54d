#pragma once
// pty[,utf8]: a new pseudo-terminal for minicom, picocom or any terminal
// program. Its name is shown at boot and in the description; carrier is up
// while a program has the slave side open, and the port's output is dropped
// while none has, as a modem without carrier would. The terminal is raw, so
// bytes pass unchanged both ways.

#include <memory>
#include <string>

#include "pc/lines/stream.h"

namespace pc {

class PtyLine final : public StreamLine {
public:
    // Null with the reason when no pseudo-terminal can be had.
    static std::unique_ptr<PtyLine> Open(std::string& error);
    ~PtyLine() override { Close(); }

    // The slave side, e.g. "/dev/pts/3".
    const std::string& SlaveName() const { return slave_; }
    // Boot waits for the first program, because the door checks carrier right
    // after it opens the port.
    bool Waiting() const override { return !everOpened_ && Connected(); }
    std::string WaitMessage() const override { return "waiting for a program on " + slave_; }
    bool Carrier() const override { return Connected() && slaveOpen_; }

private:
    PtyLine(int master, std::string slave);
    void PumpForm() override;
    void AddFormPollFds(std::vector<pollfd>& fds) override;
    void CloseForm() override;
    void Deliver(const uint8_t* bytes, std::size_t count) override;
    void ReadIdle() override;
    void ReadEnded(int error) override;
    void SlaveOpened();

    std::string slave_;
    // Watches the slave being opened, so an idle machine without carrier
    // wakes when a program comes (the master itself only reports a hang-up
    // then); -1 when the system gives no watch.
    int watch_ = -1;
    bool slaveOpen_ = false;
    bool everOpened_ = false;
};

} // namespace pc
