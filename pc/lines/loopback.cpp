/*
 * Two in-memory queues stand for the wire: Send fills toFar_ for FarRead, and FarWrite fills
 * toPort_ for Receive.
 */
#include "pc/lines/loopback.h"

#include "pc/core/machine.h"

namespace pc {

LoopbackLine::LoopbackLine(std::size_t window) : window_(window) {}

// Does not check the window: a caller that skips CanSend grows toFar_ past it.
void LoopbackLine::Send(uint8_t byte) {
    toFar_.push_back(byte);
    ++sent_;
    NoteActivity();
}

void LoopbackLine::SetBinary(bool binary) {
    // sent_ is a running total that FarRead never lowers: three bytes sent and read still record
    // 3.
    binaryChanges_.push_back({binary, sent_});
}

bool LoopbackLine::Receive(uint8_t& byte, uint8_t& errors) {
    if (toPort_.empty()) return false;
    byte = toPort_.front().value;
    errors = toPort_.front().errors;
    toPort_.pop_front();
    return true;
}

void LoopbackLine::SetDtr(bool on) {
    // Dropping DTR twice in a row counts one hang-up.
    if (dtr_ && !on) ++hangUps_;
    dtr_ = on;
}

void LoopbackLine::SetLineFormat(uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    baud_ = baud;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
}

std::string LoopbackLine::FarRead(std::size_t max) {
    std::string out;
    while (!toFar_.empty() && out.size() < max) {
        out += static_cast<char>(toFar_.front());
        toFar_.pop_front();
    }
    // Room for a port held back by a full window.
    if (!out.empty()) NoteChange();
    return out;
}

void LoopbackLine::FarWrite(const std::string& bytes, uint8_t errors) {
    // Taken before the bytes go in, since NoteInput is told the earlier state.
    const bool wasEmpty = toPort_.empty();
    for (char c : bytes) toPort_.push_back({static_cast<uint8_t>(c), errors});
    NoteActivity();
    NoteInput(wasEmpty);
}

}  // namespace pc
