#pragma once
// The ,utf8 form of a line: the caller is an ordinary UTF-8 terminal, not a
// BBS terminal. The door's code page 437 goes out as UTF-8, and the screen
// clear of ANSI-BBS ("ESC [ 2 J", which homes the cursor on a BBS terminal)
// is followed by a cursor home, which an ordinary terminal needs; the
// caller's UTF-8 keys come back as code page 437. Escape sequences pass as
// they are, both ways. While off (around a Z-modem transfer, whose stream is
// binary) every byte passes untouched.
//
// Pure byte transformations, apart from any socket, like the telnet codec:
// the line puts this codec between the UART and the telnet codec.

#include <cstdint>
#include <string>

namespace pc::utf8line {

class Codec {
public:
    // Off: bytes pass as they are both ways. A sequence held half-read is
    // let go as it came.
    void SetOn(bool on, std::string& toDoor);
    bool On() const { return on_; }

    // Appends what the caller gets for one byte of the door's output.
    void Encode(uint8_t pc, std::string& toCaller);
    // Appends what the door gets for one byte from the caller: nothing while
    // a UTF-8 sequence is still coming, then its code page 437 byte, or
    // nothing for a character the code page does not have. A byte that
    // breaks a sequence lets the bytes before it go as they came.
    void Decode(uint8_t byte, std::string& toDoor);

private:
    enum class Output : uint8_t { Ground, Escape, Csi };
    bool on_ = true;
    Output output_ = Output::Ground;
    std::string csi_;   // the parameters of the sequence being sent
    std::string held_;  // a UTF-8 sequence from the caller, begun
    int missing_ = 0;   // its bytes still to come
};

}  // namespace pc::utf8line
