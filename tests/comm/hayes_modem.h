#pragma once
// A Hayes-compatible modem for tests: a state machine fed the DTE's bytes,
// the DTR line and the passing of time, with the time passed in by the
// caller (microseconds of the machine's monotonic clock). It answers AT
// command lines with echo (E0/E1), verbal or numeric results (V0/V1) and
// quiet mode (Q), keeps S registers, dials (D) with an outcome the test
// chooses per number, rings and answers (RING, A, S0 auto-answer), carries
// data once connected, leaves data mode on "+++" framed by the guard time
// (S12), goes back online (O), hangs up (H, a DTR drop with &D2, the
// remote hanging up) and repeats the last line on "A/".
//
// Two adapters put it on a line: ModemLink serves it at the far end of a
// pc::LoopbackLine or of the fake port (anything with FarRead, FarWrite,
// FarSetCarrier and Dtr), as a machine device pumped at service points.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/machine.h"

namespace comm::fixture {

enum class CallOutcome { Connect, NoCarrier, Busy, NoDialtone, NoAnswer };

// What a dial or an answer ends in, and how long after the command.
struct CallResult {
    CallOutcome outcome = CallOutcome::Connect;
    int32_t speed = 2400;
    bool arq = false;  // error-corrected: "/ARQ" after the speed
    int64_t delayUs = 3000000;
};

// The result codes, numbered as the modem sends them with V0.
enum class Result {
    Ok = 0,
    Connect = 1,
    Ring = 2,
    NoCarrier = 3,
    Error = 4,
    NoDialtone = 6,
    Busy = 7,
    NoAnswer = 8
};

class HayesModem {
public:
    // S register numbers the modem acts on.
    static constexpr int S_AUTO_ANSWER = 0;
    static constexpr int S_RING_COUNT = 1;
    static constexpr int S_ESCAPE_CHAR = 2;
    static constexpr int S_CR = 3;
    static constexpr int S_LF = 4;
    static constexpr int S_BACKSPACE = 5;
    static constexpr int S_CARRIER_WAIT = 7;  // seconds an answer waits for a caller
    static constexpr int S_GUARD = 12;        // fiftieths of a second
    static constexpr int S_REGISTERS = 40;
    // How long DTR must stay low before the modem takes it as dropped.
    static constexpr int64_t DTR_DROP_MIN_US = 50000;

    HayesModem();

    // --- Inputs -----------------------------------------------------------------
    void FromDte(uint8_t byte, int64_t nowUs);
    void FromDte(std::string_view bytes, int64_t nowUs);
    void SetDtr(bool on, int64_t nowUs);
    // Time passes: dials and answers complete, the escape's second guard
    // time ends, a low DTR counts as dropped.
    void Advance(int64_t nowUs);
    // An incoming call rings once (RING); answered by A, or by itself when
    // S0 is not 0 and the rings have reached it.
    void Ring(int64_t nowUs);
    void FromRemote(std::string_view bytes, int64_t nowUs);
    void RemoteHangUp(int64_t nowUs);

    // --- The world outside the modem ------------------------------------------------
    void SetDialResult(const std::string& number, const CallResult& result) { dialResults_[number] = result; }
    void SetDefaultDialResult(const CallResult& result) { defaultDial_ = result; }
    void SetIncomingCall(const CallResult& result) { incoming_ = result; }
    // The far party sends back what it gets (a host that echoes).
    void SetRemoteEcho(bool on) { remoteEcho_ = on; }

    // --- Outputs --------------------------------------------------------------------
    // Bytes for the DTE since the last call.
    std::string TakeOutput();
    bool Carrier() const { return connected_; }
    bool Online() const { return mode_ == Mode::Online; }
    bool Echo() const { return echo_; }
    bool Verbal() const { return verbal_; }
    int Register(int n) const { return n >= 0 && n < S_REGISTERS ? s_[n] : -1; }
    int32_t Speed() const { return speed_; }
    // Command lines executed (without "AT"), and the number last dialled.
    const std::vector<std::string>& CommandLines() const { return lines_; }
    const std::string& Dialled() const { return dialled_; }
    // Data passed to the far party while online.
    const std::string& RemoteReceived() const { return remoteReceived_; }
    int HangUps() const { return hangUps_; }

private:
    enum class Mode { Command, Waiting, Online };

    void Reset();
    void CommandByte(uint8_t byte, int64_t nowUs);
    void OnlineByte(uint8_t byte, int64_t nowUs);
    void Execute(const std::string& line, int64_t nowUs);
    void Dial(const std::string& rest, int64_t nowUs);
    void Answer(int64_t nowUs);
    void Complete(int64_t nowUs);
    void GoOnline(int64_t nowUs);
    void HangUp();
    void DtrDropped();
    void SendResult(Result r);
    void SendInfo(const std::string& text);
    int64_t GuardUs() const { return int64_t{s_[S_GUARD]} * 20000; }

    Mode mode_ = Mode::Command;
    std::array<int, S_REGISTERS> s_{};
    bool echo_ = true, verbal_ = true, quiet_ = false;
    int dtrMode_ = 2;  // &D: 0 ignore DTR, 1 drop to command state, 2 hang up
    int currentRegister_ = 0;

    // Command line being typed.
    bool sawA_ = false, inLine_ = false;
    std::string line_, lastLine_;
    std::vector<std::string> lines_;

    // Call.
    bool connected_ = false;
    int32_t speed_ = 0;
    bool arq_ = false;
    bool ringing_ = false;
    bool voiceDial_ = false;
    CallResult pending_;
    int64_t dueUs_ = 0;
    std::string dialled_;
    std::map<std::string, CallResult> dialResults_;
    CallResult defaultDial_;
    CallResult incoming_;
    int hangUps_ = 0;

    // Data mode and the escape.
    std::string remoteReceived_;
    bool remoteEcho_ = false;
    int plusCount_ = 0;
    int64_t lastDataUs_ = 0, lastPlusUs_ = 0;

    // DTR.
    bool dtr_ = true;
    bool dtrDropPending_ = false;
    int64_t dtrLowSinceUs_ = 0;

    std::string output_;
};

// The modem at the far end of a line: at each service point it hands the
// modem what the port sent and the DTR line, lets the time pass, and sends
// back what the modem said with the carrier.
template <class FarEnd> class ModemLink : public pc::Device {
public:
    ModemLink(HayesModem& modem, FarEnd& far) : modem_(modem), far_(far) { pc::AttachDevice(this); }
    ~ModemLink() override { pc::DetachDevice(this); }
    ModemLink(const ModemLink&) = delete;
    ModemLink& operator=(const ModemLink&) = delete;

    void Pump() override {
        const int64_t now = pc::MachineClock().MonotonicUs();
        modem_.SetDtr(far_.Dtr(), now);
        for (char c : far_.FarRead())
            modem_.FromDte(static_cast<uint8_t>(c), now);
        modem_.Advance(now);
        const std::string out = modem_.TakeOutput();
        if (!out.empty()) far_.FarWrite(out);
        far_.FarSetCarrier(modem_.Carrier());
    }

private:
    HayesModem& modem_;
    FarEnd& far_;
};

}  // namespace comm::fixture
