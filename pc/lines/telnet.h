#pragma once
// The telnet codec of a line: option negotiation and the byte-level
// transformations of a telnet stream, apart from any socket. Data bytes go in
// and out one at a time; what the codec has to say to the peer (offers,
// answers, escaped data) is appended to one ordered stream of bytes for the
// peer, so the caller just writes that stream to the connection.
//
// We speak binary both ways, suppress-go-ahead and echo (the door echoes what
// the caller types), so Z-modem and code-page-437 art pass unharmed. Options
// are negotiated with the Q method of RFC 1143: one state per option and side,
// an answer only when the state changes, so two peers can never loop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::telnet {

// Commands (the byte after IAC).
constexpr uint8_t TELNET_EOF = 236;
constexpr uint8_t TELNET_SUSP = 237;
constexpr uint8_t TELNET_ABORT = 238;
constexpr uint8_t TELNET_EOR = 239;
constexpr uint8_t TELNET_SE = 240;
constexpr uint8_t TELNET_NOP = 241;
constexpr uint8_t TELNET_DM = 242;
constexpr uint8_t TELNET_BRK = 243;
constexpr uint8_t TELNET_IP = 244;
constexpr uint8_t TELNET_AO = 245;
constexpr uint8_t TELNET_AYT = 246;
constexpr uint8_t TELNET_EC = 247;
constexpr uint8_t TELNET_EL = 248;
constexpr uint8_t TELNET_GA = 249;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_IAC = 255;

// Options.
constexpr uint8_t TELOPT_BINARY = 0;
constexpr uint8_t TELOPT_ECHO = 1;
constexpr uint8_t TELOPT_SGA = 3;
constexpr uint8_t TELOPT_STATUS = 5;
constexpr uint8_t TELOPT_TIMING_MARK = 6;
constexpr uint8_t TELOPT_TTYPE = 24;
constexpr uint8_t TELOPT_NAWS = 31;
constexpr uint8_t TELOPT_TSPEED = 32;
constexpr uint8_t TELOPT_LFLOW = 33;
constexpr uint8_t TELOPT_LINEMODE = 34;
constexpr uint8_t TELOPT_XDISPLOC = 35;
constexpr uint8_t TELOPT_OLD_ENVIRON = 36;
constexpr uint8_t TELOPT_AUTHENTICATION = 37;
constexpr uint8_t TELOPT_ENCRYPT = 38;
constexpr uint8_t TELOPT_NEW_ENVIRON = 39;

// Network virtual terminal bytes that the codec treats specially.
constexpr uint8_t TELNET_NUL = 0x00;
constexpr uint8_t TELNET_LF = 0x0A;
constexpr uint8_t TELNET_CR = 0x0D;

// The state of one side of one option (RFC 1143).
enum class OptionState : uint8_t { No, Yes, WantNo, WantYes };

const char* OptionName(uint8_t option);
const char* CommandName(uint8_t command);

// Where our own output stands between its sequences: in data, after an
// IAC, or after an IAC and a negotiation verb (the option byte comes next).
enum class WireStage : uint8_t { Data, Iac, Verb };

// The stage after `bytes` of our output, from `stage` before them.
WireStage ScanOutput(std::string_view bytes, WireStage stage);
// What must still go of output not yet sent when its data is thrown away
// (a purge): the rest of a sequence the peer has already begun to read
// (`stage` says where the unsent part starts) and every command, in order.
// Data bytes and escaped FFh data go.
std::string CommandsOf(std::string_view unsent, WireStage stage);

class Codec {
public:
    // The offers made when the connection opens: WILL ECHO, WILL SGA,
    // WILL BINARY, DO BINARY.
    void Start(std::string& toPeer);

    // Bytes from the peer. Data bytes are appended to `data`; commands and
    // subnegotiations are removed, and answers go to `toPeer`.
    void Decode(const uint8_t* bytes, std::size_t count, std::string& data, std::string& toPeer);
    // One data byte for the peer, in its wire form, appended to `toPeer`.
    void Encode(uint8_t byte, std::string& toPeer);

    // Our side of an option (what we WILL do) and the peer's side (what we
    // asked it to DO).
    OptionState Ours(uint8_t option) const { return options_[option].ours.state; }
    OptionState Peers(uint8_t option) const { return options_[option].peers.state; }
    // Every offer made at the start has been answered.
    bool Settled() const;

private:
    struct Side {
        OptionState state = OptionState::No;
        bool queued = false; // the opposite request waits for the answer in flight
    };
    struct Option {
        Side ours, peers;
    };
    enum class Stage : uint8_t { Data, Cr, Iac, Verb, Sub, SubData, SubIac };

    void Command(uint8_t command, std::string& toPeer);
    void Negotiate(uint8_t verb, uint8_t option, std::string& toPeer);
    void Request(Side& side, bool enable, uint8_t yes, uint8_t no, uint8_t option, std::string& toPeer);
    void Answer(uint8_t verb, uint8_t option, std::string& toPeer);

    std::array<Option, 256> options_{};
    Stage stage_ = Stage::Data;
    uint8_t verb_ = 0;
    uint8_t subOption_ = 0;
    // We sent a CR in the network-virtual-terminal form and the byte after it
    // decides between CR LF and CR NUL.
    bool crPending_ = false;
};

} // namespace pc::telnet
