#pragma once
// The common body of every line over a host descriptor (a socket, a pty, a
// tty, standard I/O): bounded buffers both ways, non-blocking exchange at the
// service points, carrier, hang-up on DTR, the telnet codec where the link
// speaks telnet, and the UTF-8 codec (pc/lines/utf8.h) between the port and
// the telnet codec where the caller's terminal is an ordinary UTF-8 one. Each
// line form adds how it gets its descriptors and what its modem lines mean.
//
// The guest is never blocked: the host side is pumped, never waited on. The
// receive buffer is small and the host is read only for the room it has, so a
// fast caller is held back by TCP rather than losing bytes; the transmit
// buffer has a watermark above which CanSend() is false, so a slow caller
// holds the port's transmitter instead.
//
// The host moves in bulk: what the port hands over goes out when the buffer
// reaches the watermark, when the machine goes idle, or when its oldest byte
// has waited LINE_FLUSH_US; input is read a buffer at a time, when the
// machine looks at the host or while more keeps coming.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "pc/core/machine.h"
#include "pc/lines/tcp_internal.h"
#include "pc/lines/telnet.h"
#include "pc/lines/utf8.h"
#include "pc/serial/line.h"

namespace pc {

// Bytes from the far end the line holds for the port.
constexpr std::size_t LINE_RX_BUFFER = 2048;
// Transmit bytes (in wire form) above which the line takes no more from the
// port.
constexpr std::size_t LINE_TX_WATERMARK = 4096;
// Transmit bytes above which the line stops reading the far end, because only
// telnet answers can grow the buffer past the watermark: a peer that keeps
// negotiating and never reads is held back like any other.
constexpr std::size_t LINE_TX_LIMIT = 65536;
// Room in the receive buffer at which the line reads the host again while
// the host had more than the last read took.
constexpr std::size_t LINE_RX_REFILL = LINE_RX_BUFFER / 2;
// Longest a byte the port handed over waits in the line while the port goes
// on adding: a busy stream goes out a full buffer per write, a last byte no
// later than this.
constexpr int64_t LINE_FLUSH_US = 1000;
// Longest wait at close for the caller to take what is still to go out.
constexpr int CLOSE_FLUSH_MS = 2000;
// Once the host has refused a write (the far end is behind), bytes of ours
// the far end has not read (the host's count, which includes its own
// overhead) above which the line hands over no more and keeps the rest, where
// a purge still reaches it: a wire holds a byte or two, not a socket's worth.
constexpr std::size_t LINE_HOST_QUEUE = 2048;
// How often a line holding output for a far end that is behind looks at the
// host's queue again (the host's own wake-up for room comes only when far
// more has been read).
constexpr int64_t LINE_HOST_RECHECK_US = 1000;

class StreamLine : public Line {
public:
    ~StreamLine() override;

    bool CanSend() override { return TxPending() < LINE_TX_WATERMARK; }
    void Send(uint8_t byte) override;
    std::size_t SendBlock(const uint8_t* bytes, std::size_t count) override;
    void DiscardUnsent() override;
    bool Receive(uint8_t& byte, uint8_t& errors) override;
    void PutBack(uint8_t byte, uint8_t errors) override { rx_.push_front({byte, errors}); }
    // On a ,utf8 line the codec stops while the stream is binary; a UTF-8
    // sequence the caller had begun then goes to the port as it came.
    void SetBinary(bool binary) override;
    ModemInputs Inputs() override;
    void SetDtr(bool on) override;
    // RTS is the port's receive flow control: while the port holds it low
    // (after raising it once), nothing is handed to the port and the host
    // side stops reading once the line's buffer is full, so a TCP caller is
    // pushed back instead of overrunning the port's ring. A port that never
    // raised RTS receives regardless.
    void SetRts(bool on) override;
    // Times the port has held the caller back by lowering RTS.
    uint32_t RtsHolds() const { return rtsHolds_; }
    void Pump() override;
    int64_t NextDueUs() override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void WaitEnded(const std::vector<pollfd>& fds) override;
    // Before a child program as before the end: the same bounded flush.
    void HandOver() override { FlushBeforeClose(); }
    void Close() override;
    std::string Describe() const override { return description_; }

    // Still waiting for the far end to arrive (a listen line before its
    // caller, a pty before a program opens it): boot waits while this is true.
    virtual bool Waiting() const { return false; }
    // What boot shows on standard error while it waits (nothing yet when
    // empty).
    virtual std::string WaitMessage() const { return {}; }
    // The reason the line failed for good while coming up (a refused
    // connection), else empty.
    const std::string& Failure() const { return failure_; }

    // The connection is up: the line holds its descriptors (a pty's master
    // even while no program has the slave open).
    bool Connected() const { return connected_; }
    bool HungUp() const { return hungUp_; }
    std::size_t RxPending() const { return rx_.size(); }
    std::size_t TxPending() const { return tx_.size() - txHead_; }
    // The telnet codec on a telnet link, else null.
    const telnet::Codec* Telnet() const { return telnet_.get(); }
    // The ,utf8 form: the door's code page 437 goes out as UTF-8 and the
    // caller's UTF-8 comes in as code page 437, from now on.
    void UseUtf8() { utf8_ = std::make_unique<utf8line::Codec>(); }
    // The UTF-8 codec of a ,utf8 line, else null.
    const utf8line::Codec* Utf8() const { return utf8_.get(); }
    // Writes made to the host so far (each one system call), and reads that
    // brought bytes.
    uint64_t HostWrites() const { return hostWrites_; }
    uint64_t HostReads() const { return hostReads_; }
    // The far end fell behind and the line now keeps what it has not read
    // within LINE_HOST_QUEUE.
    bool PacingToFarEnd() const { return slowHost_; }

protected:
    StreamLine(std::string description, bool telnet);

    // Who closes a descriptor when the connection ends.
    enum class Hold {
        Own,       // opened by the line: closed
        Inherited, // handed over by the host program: its flags and terminal
                   // modes put back, then closed
        Standard,  // standard input and output: put back and left open; after
                   // a hang-up they lead to /dev/null
    };
    // The descriptors of a connection that is now up (the same one twice for
    // a socket).
    void Attach(int readFd, int writeFd, Hold hold);
    // The connection is gone: the far end closed it, or it failed.
    virtual void Lost(int error);
    // DTR dropped: the connection is closed for good.
    virtual void HangUp();
    // Ends the connection: descriptors closed or given back, buffers cleared.
    // On a hang-up a socket is shut down too, so the far end sees it go even
    // when the host program still holds the socket.
    void Detach(bool hangUp);
    // The carrier the port sees; a pty has it only while its slave is open.
    virtual bool Carrier() const { return connected_; }
    // The far end takes what the port sends: without carrier nobody hears it
    // (it is dropped, the port is not held back), except on a serial tty,
    // where a modem takes commands before any carrier.
    virtual bool FarEndListening() const { return Carrier(); }
    // Drops what waits to go out (the far end that was to get it left).
    void DiscardOutput() { ClearTx(); }
    void Fail(std::string why) { failure_ = std::move(why); }
    void SetDescription(std::string text) { description_ = std::move(text); }

    // Per-form work before the exchange (accepting a caller, finishing a
    // connect, reaping a child), at the pumps that look at the host.
    virtual void PumpForm() {}
    // When the form needs a look of its own while the machine is idle (a
    // child to reap, modem lines to read), else DUE_NEVER.
    virtual int64_t FormDueUs() { return DUE_NEVER; }
    virtual void AddFormPollFds(std::vector<pollfd>& fds) { (void)fds; }
    // Turns bytes read from the host into bytes for the port; a tty decodes
    // its parity marks here.
    virtual void Deliver(const uint8_t* bytes, std::size_t count);
    // A read found nothing waiting (EAGAIN).
    virtual void ReadIdle() {}
    // The host read failed with `error` (0: end of file).
    virtual void ReadEnded(int error) { Lost(error); }
    virtual void CloseForm() {}
    void PushReceived(uint8_t byte, uint8_t errors);
    void FlushBeforeClose();

    bool dtr_ = false;
    bool rts_ = false;
    bool rtsRaised_ = false;
    uint32_t rtsHolds_ = 0;

private:
    struct InByte {
        uint8_t value;
        uint8_t errors;
    };
    void ReadHost();
    // Hands the host what waits to go out; `all` ignores the bound on what
    // the far end leaves unread (the program ends or hands the line over).
    void WriteHost(bool all = false);
    // How much of `pending` the host may have now while the far end is
    // behind; 0 holds it until LINE_HOST_RECHECK_US has passed.
    std::size_t HostQueueRoom(std::size_t pending, int64_t now);
    bool WantsToRead() const;
    void AddOwnPollFds(std::vector<pollfd>& fds);
    // One byte of the port's output into the transmit buffer, in wire form.
    void Put(uint8_t byte);
    // The same through the ,utf8 codec when the line has one.
    void PutEncoded(uint8_t byte);
    // The first byte waiting to go out: it goes within LINE_FLUSH_US.
    void StartPending();
    // Empties the transmit buffer.
    void ClearTx();
    // The telnet stage of our output at `position` of the transmit buffer.
    telnet::WireStage StageAt(std::size_t position);

    std::string description_;
    std::string failure_;
    bool wantsTelnet_;
    std::unique_ptr<telnet::Codec> telnet_;
    std::unique_ptr<utf8line::Codec> utf8_;
    std::string utf8Bytes_; // what the UTF-8 codec made of one byte
    int readFd_ = -1;
    int writeFd_ = -1;
    Hold hold_ = Hold::Own;
    bool socket_ = false;
    bool pipe_ = false; // writes may raise SIGPIPE
    // TCP keepalive switched on at attach, and what the socket had before.
    bool keepAliveSet_ = false;
    KeepAliveOptions keepAliveBefore_;
    bool connected_ = false;
    bool hungUp_ = false;
    bool closed_ = false;
    // The last write found the host full; the next waits for a look.
    bool writeBlocked_ = false;
    // The descriptor tells how much of ours is unread (a socket or a
    // terminal), and the request that asks it.
    unsigned long queueRequest_ = 0;
    // The host has refused a write: the far end's unread bytes are kept
    // within LINE_HOST_QUEUE.
    bool slowHost_ = false;
    // The queue was at the bound: no write before recheckAt_.
    bool held_ = false;
    int64_t recheckAt_ = 0;
    // When the last write went, and whether it was a whole piece of a far
    // end that is behind.
    int64_t lastPieceUs_ = 0;
    bool lastPieceWhole_ = false;
    // The machine waited on our descriptors and one of them reported
    // something: look at the host at once.
    bool afterWait_ = false;
    // Where our descriptors stand in the machine's wait list.
    std::size_t pollFirst_ = 0, pollEnd_ = 0;
    // The last read took all the room there was: the host may hold more.
    bool readFull_ = false;
    // When the oldest byte waiting to go out was handed over.
    int64_t pendingSinceUs_ = 0;
    uint64_t hostWrites_ = 0;
    uint64_t hostReads_ = 0;
    // Status flags of descriptors we did not open, put back when we let go.
    int readFlags_ = -1;
    int writeFlags_ = -1;
    // Terminal modes of a handed-over terminal, put back when we let go.
    std::unique_ptr<termios> readModes_;
    std::unique_ptr<termios> writeModes_;
    std::deque<InByte> rx_;
    std::string tx_;
    std::size_t txHead_ = 0;
    // On a telnet link: a place in tx_ up to which the output has been
    // scanned, and the stage there, so a purge knows where the unsent part
    // begins in the stream of sequences.
    std::size_t scannedTo_ = 0;
    telnet::WireStage scannedStage_ = telnet::WireStage::Data;
    std::string decoded_;
};

} // namespace pc
