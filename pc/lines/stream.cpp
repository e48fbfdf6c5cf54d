#include "pc/lines/stream.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/lines/tcp_internal.h"

namespace pc {

namespace {

// Once this much has been written from the front of the transmit buffer, the
// rest moves down.
constexpr std::size_t TX_COMPACT = 4096;

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsPipe(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the
// door; the signal is held back for the write and a SIGPIPE it caused is
// taken away, so the line sees EPIPE like any other lost connection.
ssize_t WriteToPipe(int fd, const char* bytes, std::size_t count) {
    sigset_t pipeSet, saved, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &saved);
    const ssize_t n = write(fd, bytes, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSet, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return n;
}

// Puts a handed-over terminal into raw mode, keeping its modes to put back.
std::unique_ptr<termios> MakeRaw(int fd) {
    if (!isatty(fd)) return nullptr;
    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd, saved.get()) != 0) return nullptr;
    termios raw = *saved;
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return saved;
}

// The request that tells how much of what was written to `fd` the far end
// has not got yet, or 0 where the host cannot tell. A local socket counts
// what its peer has not read; on a network socket what has left is on the
// wire, so only what the host has not sent yet counts; a terminal counts
// what waits to go out.
unsigned long QueueRequest(int fd, bool socket) {
    if (!socket) return isatty(fd) ? TIOCOUTQ : 0;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_UNIX) return SIOCOUTQ;
    if (address.ss_family == AF_INET || address.ss_family == AF_INET6) return SIOCOUTQNSD;
    return 0;
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

StreamLine::StreamLine(std::string description, bool telnet)
    : description_(std::move(description)), wantsTelnet_(telnet) {}

StreamLine::~StreamLine() {
    Detach(false);
}

void StreamLine::Attach(int readFd, int writeFd, Hold hold) {
    readFd_ = readFd;
    writeFd_ = writeFd;
    hold_ = hold;
    socket_ = IsSocket(writeFd);
    pipe_ = IsPipe(writeFd);
    queueRequest_ = QueueRequest(writeFd, socket_);
    slowHost_ = held_ = false;
    keepAliveSet_ = socket_ && ApplyKeepAlive(writeFd, keepAliveBefore_);
    if (hold != Hold::Own) {
        // The descriptions are shared with the host program (and, for
        // standard I/O, with the shell): whatever we change goes back later.
        readFlags_ = fcntl(readFd, F_GETFL);
        writeFlags_ = writeFd != readFd ? fcntl(writeFd, F_GETFL) : -1;
        readModes_ = MakeRaw(readFd);
        if (writeFd != readFd && !readModes_) writeModes_ = MakeRaw(writeFd);
    }
    SetNonBlocking(readFd);
    if (writeFd != readFd) SetNonBlocking(writeFd);
    connected_ = true;
    rx_.clear();
    ClearTx();
    if (wantsTelnet_) {
        telnet_ = std::make_unique<telnet::Codec>();
        telnet_->Start(tx_);
    }
    pendingSinceUs_ = MachineNowUs();
    writeBlocked_ = readFull_ = false;
    Trace(TraceCategory::Line, "%s: connected", description_.c_str());
    NoteActivity();
    NoteChange();
}

void StreamLine::Detach(bool hangUp) {
    if (readFd_ < 0) {
        connected_ = false;
        return;
    }
    if (hangUp && socket_) shutdown(writeFd_, SHUT_RDWR);
    const int fds[2] = {readFd_, writeFd_ != readFd_ ? writeFd_ : -1};
    const int flags[2] = {readFlags_, writeFlags_};
    termios* modes[2] = {readModes_.get(), writeModes_.get()};
    for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0) continue;
        if (hold_ != Hold::Own) {
            if (keepAliveSet_ && fds[i] == writeFd_) RestoreKeepAlive(fds[i], keepAliveBefore_);
            if (modes[i]) tcsetattr(fds[i], TCSANOW, modes[i]);
            if (flags[i] >= 0) fcntl(fds[i], F_SETFL, flags[i]);
        }
        if (hold_ != Hold::Standard) {
            close(fds[i]);
        } else if (hangUp) {
            // Standard input and output stay valid descriptors, so nothing
            // later writes to a socket that is gone or to a file that got
            // their number.
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, fds[i]);
                close(null);
            }
        }
    }
    readModes_.reset();
    writeModes_.reset();
    readFd_ = writeFd_ = -1;
    connected_ = false;
    ClearTx();
    NoteActivity();
    NoteChange();
}

void StreamLine::Lost(int error) {
    Trace(TraceCategory::Line, "%s: far end gone (%s)", description_.c_str(),
          error ? std::strerror(error) : "closed");
    Detach(false);
}

void StreamLine::HangUp() {
    Trace(TraceCategory::Line, "%s: hang-up", description_.c_str());
    // What the port sent before it dropped DTR was on the wire before the
    // line went down: it goes to the host first, as far as the host takes it.
    if (connected_ && FarEndListening() && writeFd_ >= 0) WriteHost(true);
    hungUp_ = true;
    Detach(true);
}

void StreamLine::Close() {
    if (closed_) return;
    FlushBeforeClose();
    closed_ = true;
    CloseForm();
    Detach(false);
}

void StreamLine::FlushBeforeClose() {
    // The program is ending: what the port already handed over (the last
    // lines of the door, the fault report) still goes to the caller, within
    // a bounded wait so a caller who stopped reading cannot hold the end up.
    if (!connected_ || !FarEndListening() || writeFd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLOSE_FLUSH_MS);
    while (connected_ && TxPending() > 0) {
        WriteHost(true);
        if (!connected_ || TxPending() == 0) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{writeFd_, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    }
}

void StreamLine::Send(uint8_t byte) {
    if (!FarEndListening()) return;
    if (TxPending() == 0) StartPending();
    // Most lines pass the byte as it is.
    if (utf8_ || telnet_)
        PutEncoded(byte);
    else
        tx_.push_back(static_cast<char>(byte));
    NoteActivity();
    // A full buffer goes to the host at once, in one write.
    if (TxPending() >= LINE_TX_WATERMARK && !writeBlocked_) WriteHost();
}

void StreamLine::StartPending() {
    pendingSinceUs_ = MachineNowUs();
    WakeAt(pendingSinceUs_ + LINE_FLUSH_US);
}

void StreamLine::PutEncoded(uint8_t byte) {
    if (!utf8_) {
        Put(byte);
        return;
    }
    utf8Bytes_.clear();
    utf8_->Encode(byte, utf8Bytes_);
    for (char c : utf8Bytes_)
        Put(static_cast<uint8_t>(c));
}

std::size_t StreamLine::SendBlock(const uint8_t* bytes, std::size_t count) {
    // Nobody listening: every byte is taken and heard by nobody, as Send does.
    if (!FarEndListening()) return count;
    std::size_t sent = 0;
    while (sent < count && CanSend()) {
        if (TxPending() == 0) StartPending();
        // Up to the watermark, where a byte at a time would have written.
        const std::size_t piece = std::min(count - sent, LINE_TX_WATERMARK - TxPending());
        if (utf8_ || telnet_) {
            for (std::size_t i = 0; i < piece; ++i)
                PutEncoded(bytes[sent + i]);
        } else {
            tx_.append(reinterpret_cast<const char*>(bytes + sent), piece);
        }
        sent += piece;
        if (TxPending() >= LINE_TX_WATERMARK && !writeBlocked_) WriteHost();
    }
    if (sent > 0) NoteActivity();
    return sent;
}

void StreamLine::Put(uint8_t byte) {
    if (telnet_) {
        telnet_->Encode(byte, tx_);
    } else {
        tx_ += static_cast<char>(byte);
    }
}

void StreamLine::SetBinary(bool binary) {
    if (!utf8_ || utf8_->On() != binary) return;
    utf8Bytes_.clear();
    utf8_->SetOn(!binary, utf8Bytes_);
    Trace(TraceCategory::Line, "%s: %s", description_.c_str(),
          binary ? "binary stream, UTF-8 off" : "text again, UTF-8 on");
    if (utf8Bytes_.empty()) return;
    const bool wasEmpty = rx_.empty();
    for (char c : utf8Bytes_)
        rx_.push_back({static_cast<uint8_t>(c), 0});
    NoteInput(wasEmpty);
}

void StreamLine::ClearTx() {
    tx_.clear();
    txHead_ = 0;
    // Our output is made of whole sequences, so an empty buffer starts
    // between two.
    scannedTo_ = 0;
    scannedStage_ = telnet::WireStage::Data;
}

telnet::WireStage StreamLine::StageAt(std::size_t position) {
    scannedStage_ = telnet::ScanOutput(std::string_view(tx_).substr(scannedTo_, position - scannedTo_), scannedStage_);
    scannedTo_ = position;
    return scannedStage_;
}

void StreamLine::DiscardUnsent() {
    if (TxPending() == 0) return;
    // What the host takes now was on the wire already: the line only holds
    // it back to hand it over in bulk. What the host refuses waits because
    // the far end is behind, and that is what a purge reaches (a far end
    // that has fallen behind gets no more than its bound allows now).
    if (connected_ && FarEndListening() && writeFd_ >= 0 && !writeBlocked_) {
        recheckAt_ = std::min(recheckAt_, MachineNowUs());
        WriteHost();
    }
    if (TxPending() == 0) return;
    std::string kept;
    if (telnet_) kept = telnet::CommandsOf(std::string_view(tx_).substr(txHead_), StageAt(txHead_));
    Trace(TraceCategory::Line, "%s: purge drops %zu bytes not yet sent", description_.c_str(),
          TxPending() - kept.size());
    tx_.resize(txHead_);
    tx_ += kept;
    if (txHead_ == tx_.size()) ClearTx();
}

bool StreamLine::Receive(uint8_t& byte, uint8_t& errors) {
    if (rx_.empty() || (rtsRaised_ && !rts_)) return false;
    byte = rx_.front().value;
    errors = rx_.front().errors;
    rx_.pop_front();
    // The host had more than the last read took: read again once there is
    // room for a good part of it.
    if (readFull_ && rx_.size() == LINE_RX_REFILL) WakeDevices();
    return true;
}

ModemInputs StreamLine::Inputs() {
    // CTS stays up with or without a caller, so a port that waits for CTS
    // before it sends never hangs on a line that is gone.
    const bool carrier = Carrier();
    return ModemInputs{true, carrier, false, carrier};
}

void StreamLine::SetDtr(bool on) {
    const bool drop = dtr_ && !on;
    dtr_ = on;
    if (drop && !hungUp_ && !closed_) HangUp();
}

void StreamLine::PushReceived(uint8_t byte, uint8_t errors) {
    if (!utf8_) {
        rx_.push_back({byte, errors});
        return;
    }
    utf8Bytes_.clear();
    utf8_->Decode(byte, utf8Bytes_);
    for (char c : utf8Bytes_)
        rx_.push_back({static_cast<uint8_t>(c), errors});
}

void StreamLine::Deliver(const uint8_t* bytes, std::size_t count) {
    if (telnet_) {
        decoded_.clear();
        telnet_->Decode(bytes, count, decoded_, tx_);
        for (char c : decoded_)
            PushReceived(static_cast<uint8_t>(c), 0);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            PushReceived(bytes[i], 0);
    }
}

void StreamLine::SetRts(bool on) {
    if (rtsRaised_ && rts_ && !on) ++rtsHolds_;
    // Held bytes may go to the port again.
    if (on && !rts_ && !rx_.empty()) NoteChange();
    rtsRaised_ = rtsRaised_ || on;
    rts_ = on;
}

bool StreamLine::WantsToRead() const {
    return connected_ && rx_.size() <= LINE_RX_REFILL && TxPending() < LINE_TX_LIMIT;
}

int64_t StreamLine::NextDueUs() {
    if (closed_) return DUE_NEVER;
    int64_t due = FormDueUs();
    if (!connected_) return due;
    // The host had more than the last read took and there is room again.
    if (readFull_ && WantsToRead()) return DUE_NOW;
    if (TxPending() > 0 && !writeBlocked_) due = std::min(due, held_ ? recheckAt_ : pendingSinceUs_ + LINE_FLUSH_US);
    return due;
}

void StreamLine::Pump() {
    if (closed_) return;
    const int64_t now = MachineNowUs();
    // The host is looked at when the machine looks (at idle calls, and at
    // bounded intervals while the program is busy), after it waited on our
    // descriptors, and while input keeps coming; never at every access.
    const bool waited = afterWait_;
    afterWait_ = false;
    if (waited || LookingAtHost() || FormDueUs() <= now) PumpForm();
    if (!connected_) return;
    if (WantsToRead() && (waited || LookingAtHost() || readFull_)) ReadHost();
    if (!connected_ || TxPending() == 0) return;
    // Output goes when the buffer is full (Send), when the machine goes idle
    // (AddPollFds), or once its oldest byte has waited LINE_FLUSH_US: a busy
    // stream makes one write per buffer, a trickle one per wait or
    // millisecond, and a prompt goes out as the program starts to wait.
    // Output held for a far end that is behind goes at its recheck.
    const bool due = now - pendingSinceUs_ >= LINE_FLUSH_US || TxPending() >= LINE_TX_WATERMARK ||
                     (held_ && now >= recheckAt_);
    if (writeBlocked_ ? waited || LookingAtHost() : due || waited || !MachineRunning()) WriteHost();
}

void StreamLine::ReadHost() {
    uint8_t buf[LINE_RX_BUFFER];
    // Telnet, parity marks and UTF-8 only ever shrink what is read (a UTF-8
    // sequence broken off lets its few held bytes go with the next), so
    // reading no more than the room keeps the buffer bounded.
    const std::size_t room = LINE_RX_BUFFER - rx_.size();
    const std::size_t pendingBefore = TxPending();
    const bool wasEmpty = rx_.empty();
    const ssize_t n = read(readFd_, buf, room);
    readFull_ = n > 0 && static_cast<std::size_t>(n) == room;
    if (n > 0) {
        ++hostReads_;
        Deliver(buf, static_cast<std::size_t>(n));
        NoteActivity();
        NoteInput(wasEmpty);
        // Telnet answers wait no longer than data does.
        if (pendingBefore == 0 && TxPending() > 0) pendingSinceUs_ = MachineNowUs();
    } else if (n == 0) {
        ReadEnded(0);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ReadIdle();
    } else if (errno != EINTR) {
        ReadEnded(errno);
    }
}

std::size_t StreamLine::HostQueueRoom(std::size_t pending, int64_t now) {
    if (held_ && now < recheckAt_) return 0;
    int queued = 0;
    if (ioctl(writeFd_, queueRequest_, &queued) != 0) {
        slowHost_ = held_ = false;
        return pending;
    }
    const auto unread = static_cast<std::size_t>(std::max(queued, 0));
    if (unread >= LINE_HOST_QUEUE) {
        if (!held_) {
            held_ = true;
            Trace(TraceCategory::Line, "%s: the far end has %zu bytes unread; holding the rest", description_.c_str(),
                  unread);
        }
        recheckAt_ = now + LINE_HOST_RECHECK_US;
        // The bound holds the output now, not the host: the recheck wakes
        // the line, not the host's report of room.
        writeBlocked_ = false;
        return 0;
    }
    held_ = false;
    // A far end that read a whole piece within a look or two keeps up
    // again: the output goes in bulk until the host refuses it next.
    if (unread == 0 && lastPieceWhole_ && now - lastPieceUs_ <= 2 * LINE_HOST_RECHECK_US) {
        slowHost_ = false;
        return pending;
    }
    // Half the bound a write, so a next piece waits in the host before the
    // far end has read the last: it never waits for us.
    return std::min({pending, LINE_HOST_QUEUE - unread, LINE_HOST_QUEUE / 2});
}

void StreamLine::WriteHost(bool all) {
    std::size_t pending = TxPending();
    if (pending == 0) return;
    const bool piece = slowHost_ && !all;
    if (piece) {
        pending = HostQueueRoom(pending, MachineNowUs());
        if (pending == 0) return;
    }
    const char* from = tx_.data() + txHead_;
    ++hostWrites_;
    const ssize_t n = socket_ ? send(writeFd_, from, pending, MSG_NOSIGNAL)
                      : pipe_ ? WriteToPipe(writeFd_, from, pending)
                              : write(writeFd_, from, pending);
    const bool wasBlocked = writeBlocked_;
    writeBlocked_ = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
                    (n >= 0 && static_cast<std::size_t>(n) < pending);
    if (n > 0) {
        const bool wasFull = !CanSend();
        txHead_ += static_cast<std::size_t>(n);
        if (txHead_ == tx_.size()) {
            ClearTx();
        } else if (txHead_ >= TX_COMPACT && txHead_ * 2 >= tx_.size()) {
            if (telnet_) {
                scannedStage_ = StageAt(txHead_);
                scannedTo_ = 0;
            }
            tx_.erase(0, txHead_);
            txHead_ = 0;
        }
        pendingSinceUs_ = MachineNowUs();
        lastPieceUs_ = pendingSinceUs_;
        lastPieceWhole_ = piece && static_cast<std::size_t>(n) == LINE_HOST_QUEUE / 2;
        NoteActivity();
        // A port held back by the full buffer may go on.
        if (wasFull && CanSend()) NoteChange();
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Lost(errno);
    }
    if (writeBlocked_ && !wasBlocked) Trace(TraceCategory::Line, "%s: the host takes no more for now", description_.c_str());
    if (writeBlocked_ && queueRequest_ != 0) slowHost_ = true;
}

void StreamLine::WaitEnded(const std::vector<pollfd>& fds) {
    for (std::size_t i = pollFirst_; i < pollEnd_ && i < fds.size(); ++i)
        if (fds[i].revents != 0) afterWait_ = true;
}

void StreamLine::AddPollFds(std::vector<pollfd>& fds) {
    if (closed_) return;
    // The machine is about to wait: what the port handed over goes now, and
    // whatever of ours wakes the machine is looked at at once. A line pumped
    // on its own (its tests) looks after every wait.
    afterWait_ = !MachineRunning();
    if (connected_ && FarEndListening() && TxPending() > 0 && !writeBlocked_) WriteHost();
    pollFirst_ = fds.size();
    AddOwnPollFds(fds);
    pollEnd_ = fds.size();
}

void StreamLine::AddOwnPollFds(std::vector<pollfd>& fds) {
    AddFormPollFds(fds);
    if (!connected_ || !FarEndListening()) return;
    const short in = rx_.size() < LINE_RX_BUFFER && TxPending() < LINE_TX_LIMIT ? POLLIN : 0;
    // Output held for a far end that is behind waits for its recheck: the
    // host would report room long before the far end has read enough.
    const short out = TxPending() > 0 && !held_ ? POLLOUT : 0;
    // A descriptor with no events is left out: poll would still report its
    // hang-up at once and the idle wait would spin.
    if (readFd_ == writeFd_) {
        if (in | out) fds.push_back({readFd_, static_cast<short>(in | out), 0});
    } else {
        if (in) fds.push_back({readFd_, in, 0});
        if (out) fds.push_back({writeFd_, out, 0});
    }
}

} // namespace pc
