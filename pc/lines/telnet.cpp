#include "pc/lines/telnet.h"

#include "pc/core/trace.h"

namespace pc::telnet {

namespace {

// The options we agree to perform ourselves when asked (DO) and the ones we
// let the peer perform (WILL). The peer echoing our output back would double
// every byte, so its ECHO is refused; suppress-go-ahead costs nothing.
bool WeMay(uint8_t option) {
    return option == TELOPT_BINARY || option == TELOPT_ECHO || option == TELOPT_SGA;
}

bool PeerMay(uint8_t option) {
    return option == TELOPT_BINARY || option == TELOPT_SGA;
}

bool Unsettled(OptionState state) {
    return state == OptionState::WantYes || state == OptionState::WantNo;
}

void Put(std::string& out, uint8_t byte) {
    out += static_cast<char>(byte);
}

} // namespace

WireStage ScanOutput(std::string_view bytes, WireStage stage) {
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        switch (stage) {
        case WireStage::Data: stage = b == TELNET_IAC ? WireStage::Iac : WireStage::Data; break;
        case WireStage::Iac: stage = b >= TELNET_WILL && b != TELNET_IAC ? WireStage::Verb : WireStage::Data; break;
        case WireStage::Verb: stage = WireStage::Data; break;
        }
    }
    return stage;
}

std::string CommandsOf(std::string_view unsent, WireStage stage) {
    std::string kept;
    // A sequence the peer has begun to read is finished whatever it is: a
    // lone IAC on the wire would swallow the next byte as a command.
    bool keep = stage != WireStage::Data;
    for (const char c : unsent) {
        const auto b = static_cast<uint8_t>(c);
        switch (stage) {
        case WireStage::Data:
            if (b == TELNET_IAC) {
                stage = WireStage::Iac;
                keep = false;
            }
            break;
        case WireStage::Iac:
            // IAC IAC is an escaped data byte; anything else is a command.
            if (!keep && b != TELNET_IAC) {
                keep = true;
                Put(kept, TELNET_IAC);
            }
            if (keep) Put(kept, b);
            stage = b >= TELNET_WILL && b != TELNET_IAC ? WireStage::Verb : WireStage::Data;
            break;
        case WireStage::Verb:
            if (keep) Put(kept, b);
            stage = WireStage::Data;
            break;
        }
    }
    return kept;
}

const char* OptionName(uint8_t option) {
    switch (option) {
    case TELOPT_BINARY: return "BINARY";
    case TELOPT_ECHO: return "ECHO";
    case TELOPT_SGA: return "SGA";
    case TELOPT_STATUS: return "STATUS";
    case TELOPT_TIMING_MARK: return "TIMING-MARK";
    case TELOPT_TTYPE: return "TTYPE";
    case TELOPT_NAWS: return "NAWS";
    case TELOPT_TSPEED: return "TSPEED";
    case TELOPT_LFLOW: return "LFLOW";
    case TELOPT_LINEMODE: return "LINEMODE";
    case TELOPT_XDISPLOC: return "XDISPLOC";
    case TELOPT_OLD_ENVIRON: return "OLD-ENVIRON";
    case TELOPT_AUTHENTICATION: return "AUTHENTICATION";
    case TELOPT_ENCRYPT: return "ENCRYPT";
    case TELOPT_NEW_ENVIRON: return "NEW-ENVIRON";
    default: return "?";
    }
}

const char* CommandName(uint8_t command) {
    switch (command) {
    case TELNET_EOF: return "EOF";
    case TELNET_SUSP: return "SUSP";
    case TELNET_ABORT: return "ABORT";
    case TELNET_EOR: return "EOR";
    case TELNET_SE: return "SE";
    case TELNET_NOP: return "NOP";
    case TELNET_DM: return "DM";
    case TELNET_BRK: return "BRK";
    case TELNET_IP: return "IP";
    case TELNET_AO: return "AO";
    case TELNET_AYT: return "AYT";
    case TELNET_EC: return "EC";
    case TELNET_EL: return "EL";
    case TELNET_GA: return "GA";
    case TELNET_SB: return "SB";
    case TELNET_WILL: return "WILL";
    case TELNET_WONT: return "WONT";
    case TELNET_DO: return "DO";
    case TELNET_DONT: return "DONT";
    case TELNET_IAC: return "IAC";
    default: return "?";
    }
}

void Codec::Start(std::string& toPeer) {
    Request(options_[TELOPT_ECHO].ours, true, TELNET_WILL, TELNET_WONT, TELOPT_ECHO, toPeer);
    Request(options_[TELOPT_SGA].ours, true, TELNET_WILL, TELNET_WONT, TELOPT_SGA, toPeer);
    Request(options_[TELOPT_BINARY].ours, true, TELNET_WILL, TELNET_WONT, TELOPT_BINARY, toPeer);
    Request(options_[TELOPT_BINARY].peers, true, TELNET_DO, TELNET_DONT, TELOPT_BINARY, toPeer);
}

bool Codec::Settled() const {
    for (uint8_t option : {TELOPT_ECHO, TELOPT_SGA, TELOPT_BINARY})
        if (Unsettled(Ours(option))) return false;
    return !Unsettled(Peers(TELOPT_BINARY));
}

void Codec::Decode(const uint8_t* bytes, std::size_t count, std::string& data, std::string& toPeer) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // Some stages hand the byte on to another stage; `again` runs it there.
        for (bool again = true; again;) {
            again = false;
            switch (stage_) {
            case Stage::Data:
                if (b == TELNET_IAC) {
                    stage_ = Stage::Iac;
                } else {
                    Put(data, b);
                    // A peer outside binary mode sends a bare CR as CR NUL.
                    if (b == TELNET_CR && Peers(TELOPT_BINARY) != OptionState::Yes) stage_ = Stage::Cr;
                }
                break;
            case Stage::Cr:
                stage_ = Stage::Data;
                again = b != TELNET_NUL;
                break;
            case Stage::Iac:
                stage_ = Stage::Data;
                if (b == TELNET_IAC) {
                    Put(data, b);
                } else if (b >= TELNET_WILL) {
                    verb_ = b;
                    stage_ = Stage::Verb;
                } else if (b == TELNET_SB) {
                    stage_ = Stage::Sub;
                } else {
                    Command(b, toPeer);
                }
                break;
            case Stage::Verb:
                stage_ = Stage::Data;
                Negotiate(verb_, b, toPeer);
                break;
            case Stage::Sub:
                subOption_ = b;
                stage_ = Stage::SubData;
                break;
            case Stage::SubData:
                // We take no subnegotiation, so its bytes are dropped as they
                // come: a never-ending one costs no memory.
                if (b == TELNET_IAC) stage_ = Stage::SubIac;
                break;
            case Stage::SubIac:
                if (b == TELNET_SE) {
                    Trace(TraceCategory::Telnet, "recv SB %s ... SE (ignored)", OptionName(subOption_));
                    stage_ = Stage::Data;
                } else if (b == TELNET_IAC) {
                    stage_ = Stage::SubData; // an FFh inside the subnegotiation
                } else {
                    // A command inside a subnegotiation: the peer forgot the SE.
                    // End it here and take the command, rather than swallow the
                    // rest of the session as subnegotiation.
                    Trace(TraceCategory::Telnet, "recv SB %s without SE", OptionName(subOption_));
                    stage_ = Stage::Iac;
                    again = true;
                }
                break;
            }
        }
    }
}

void Codec::Encode(uint8_t byte, std::string& toPeer) {
    if (Ours(TELOPT_BINARY) == OptionState::Yes) {
        crPending_ = false;
        Put(toPeer, byte);
        if (byte == TELNET_IAC) Put(toPeer, byte);
        return;
    }
    // The network virtual terminal allows CR only before LF or NUL.
    if (crPending_ && byte != TELNET_LF) Put(toPeer, TELNET_NUL);
    crPending_ = byte == TELNET_CR;
    Put(toPeer, byte);
    if (byte == TELNET_IAC) Put(toPeer, byte);
}

void Codec::Command(uint8_t command, std::string& toPeer) {
    (void)toPeer;
    // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL and the rest mean nothing to a
    // byte stream behind a UART; a byte after IAC that is no command at all is
    // taken as one so the stream stays in step.
    Trace(TraceCategory::Telnet, "recv %s (%u, ignored)", CommandName(command), command);
}

void Codec::Request(Side& side, bool enable, uint8_t yes, uint8_t no, uint8_t option, std::string& toPeer) {
    switch (side.state) {
    case OptionState::No:
        if (enable) {
            side.state = OptionState::WantYes;
            Answer(yes, option, toPeer);
        }
        break;
    case OptionState::Yes:
        if (!enable) {
            side.state = OptionState::WantNo;
            Answer(no, option, toPeer);
        }
        break;
    case OptionState::WantNo:
    case OptionState::WantYes:
        // An answer is in flight: remember whether we then want the opposite.
        side.queued = enable == (side.state == OptionState::WantNo);
        break;
    }
}

void Codec::Negotiate(uint8_t verb, uint8_t option, std::string& toPeer) {
    const bool aboutPeer = verb == TELNET_WILL || verb == TELNET_WONT;
    const bool enable = verb == TELNET_WILL || verb == TELNET_DO;
    Side& side = aboutPeer ? options_[option].peers : options_[option].ours;
    const bool acceptable = aboutPeer ? PeerMay(option) : WeMay(option);
    const uint8_t yes = aboutPeer ? TELNET_DO : TELNET_WILL;
    const uint8_t no = aboutPeer ? TELNET_DONT : TELNET_WONT;
    Trace(TraceCategory::Telnet, "recv %s %s", CommandName(verb), OptionName(option));
    // A CR we sent in network-virtual-terminal form is completed in that form
    // before anything about the modes changes.
    if (crPending_) {
        Put(toPeer, TELNET_NUL);
        crPending_ = false;
    }
    if (enable) {
        switch (side.state) {
        case OptionState::No:
            if (acceptable) side.state = OptionState::Yes;
            Answer(acceptable ? yes : no, option, toPeer);
            break;
        case OptionState::Yes: break;
        case OptionState::WantNo:
            // Our refusal was answered with agreement (a peer error) unless we
            // had changed our mind meanwhile.
            side.state = side.queued ? OptionState::Yes : OptionState::No;
            side.queued = false;
            break;
        case OptionState::WantYes:
            if (side.queued) {
                side.state = OptionState::WantNo;
                side.queued = false;
                Answer(no, option, toPeer);
            } else {
                side.state = OptionState::Yes;
            }
            break;
        }
    } else {
        switch (side.state) {
        case OptionState::No: break;
        case OptionState::Yes:
            side.state = OptionState::No;
            Answer(no, option, toPeer);
            break;
        case OptionState::WantNo:
            if (side.queued) {
                side.state = OptionState::WantYes;
                side.queued = false;
                Answer(yes, option, toPeer);
            } else {
                side.state = OptionState::No;
            }
            break;
        case OptionState::WantYes:
            side.state = OptionState::No;
            side.queued = false;
            break;
        }
    }
}

void Codec::Answer(uint8_t verb, uint8_t option, std::string& toPeer) {
    if (crPending_) {
        Put(toPeer, TELNET_NUL);
        crPending_ = false;
    }
    Trace(TraceCategory::Telnet, "send %s %s", CommandName(verb), OptionName(option));
    Put(toPeer, TELNET_IAC);
    Put(toPeer, verb);
    Put(toPeer, option);
}

} // namespace pc::telnet
