/*
 * Plays a modem as a state machine driven by its caller's clock. Inputs first let Advance catch up
 * with the time they carry, so an overdue hang-up, call outcome or escape takes effect before the
 * new event. In command state bytes build a line that Execute runs; Dial and Answer merely store
 * an outcome and a due time, and Complete later turns them into a connection or a failure. Replies
 * and received data gather in output_ until TakeOutput. Times must come from one clock and not run
 * backwards.
 */
#include "hayes_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace comm::fixture {

namespace {

// Longest command line the modem takes (after "AT"); a longer one is an
// error, as on the modems this one copies.
constexpr std::size_t COMMAND_LINE_MAX = 40;

// Numeric CONNECT codes. Beyond 1, 5 and 10 the codes differ from maker to
// maker; these are this modem's. A speed without a code of its own is
// reported as 1, as 300 bps is.
int ConnectCode(int32_t speed) {
    switch (speed) {
    case 600: return 9;
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 11;
    case 9600: return 12;
    case 7200: return 13;
    case 12000: return 14;
    case 14400: return 15;
    case 19200: return 16;
    case 28800: return 17;
    default: return 1;
    }
}

const char* ResultText(Result r) {
    switch (r) {
    case Result::Ok: return "OK";
    case Result::Connect: return "CONNECT";
    case Result::Ring: return "RING";
    case Result::NoCarrier: return "NO CARRIER";
    case Result::Error: return "ERROR";
    case Result::NoDialtone: return "NO DIALTONE";
    case Result::Busy: return "BUSY";
    case Result::NoAnswer: return "NO ANSWER";
    }
    return "ERROR";
}

Result OutcomeResult(CallOutcome o) {
    switch (o) {
    case CallOutcome::Connect: return Result::Connect;
    case CallOutcome::NoCarrier: return Result::NoCarrier;
    case CallOutcome::Busy: return Result::Busy;
    case CallOutcome::NoDialtone: return Result::NoDialtone;
    case CallOutcome::NoAnswer: return Result::NoAnswer;
    }
    return Result::NoCarrier;
}

uint8_t Upper(uint8_t c) {
    return static_cast<uint8_t>(std::toupper(c));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

HayesModem::HayesModem() {
    Reset();
}

// Restores settings and registers only; the call, the mode and the last command line stay. &F can
// therefore run during a call, whereas Z hangs up first. S0 becomes 0, so auto-answer is off, and
// S12 at 50 gives a guard time of 1 s.
void HayesModem::Reset() {
    s_.fill(0);
    s_[S_ESCAPE_CHAR] = '+';
    s_[S_CR] = 0x0D;
    s_[S_LF] = 0x0A;
    s_[S_BACKSPACE] = 0x08;
    s_[S_CARRIER_WAIT] = 30;
    s_[S_GUARD] = 50;
    echo_ = true;
    verbal_ = true;
    quiet_ = false;
    dtrMode_ = 2;
    currentRegister_ = 0;
}

std::string HayesModem::TakeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

// --- Inputs -------------------------------------------------------------------

void HayesModem::FromDte(std::string_view bytes, int64_t nowUs) {
    for (char c : bytes)
        FromDte(static_cast<uint8_t>(c), nowUs);
}

// The byte is handled in the mode that holds at nowUs: with a dial due after 3 s, one arriving at
// 3.5 s is data, not a key that gives up the call. The DTR test goes by the present level, without
// the 50 ms, and discards data as well as commands.
void HayesModem::FromDte(uint8_t byte, int64_t nowUs) {
    Advance(nowUs);
    // With &D2 a modem whose DTR is down takes no commands.
    if (dtrMode_ == 2 && !dtr_) return;
    switch (mode_) {
    case Mode::Online: OnlineByte(byte, nowUs); break;
    case Mode::Waiting:
        // Any key while dialling or answering gives up the attempt.
        mode_ = Mode::Command;
        SendResult(Result::NoCarrier);
        break;
    case Mode::Command: CommandByte(byte, nowUs); break;
    }
}

// Repeating the same level leaves the start of the drop alone, so a caller may poll. Raising DTR
// after 40 ms cancels a pending drop; after 60 ms the Advance at the top has already acted on it.
void HayesModem::SetDtr(bool on, int64_t nowUs) {
    Advance(nowUs);
    if (on == dtr_) return;
    dtr_ = on;
    dtrDropPending_ = !on;
    if (!on) dtrLowSinceUs_ = nowUs;
}

// The order matters when several things are due at once: a drop with &D2 goes first and leaves
// Waiting, so an overdue dial does not connect after it.
void HayesModem::Advance(int64_t nowUs) {
    if (dtrDropPending_ && nowUs - dtrLowSinceUs_ >= DTR_DROP_MIN_US) {
        dtrDropPending_ = false;
        DtrDropped();
    }
    if (mode_ == Mode::Waiting && nowUs >= dueUs_) Complete(nowUs);
    if (mode_ == Mode::Online && plusCount_ == 3 && nowUs - lastPlusUs_ >= GuardUs()) {
        // "+++" with the guard time after it as well: command state, with
        // the call still up.
        plusCount_ = 0;
        mode_ = Mode::Command;
        SendResult(Result::Ok);
    }
}

void HayesModem::Ring(int64_t nowUs) {
    Advance(nowUs);
    if (connected_ || mode_ == Mode::Waiting) return;
    ringing_ = true;
    ++s_[S_RING_COUNT];
    SendResult(Result::Ring);
    // With S0 at 2 the first ring leaves S1 at 1 and the second answers. Answer picks the incoming
    // call by ringing_, which must be set by now.
    if (s_[S_AUTO_ANSWER] > 0 && s_[S_RING_COUNT] >= s_[S_AUTO_ANSWER]) Answer(nowUs);
}

void HayesModem::FromRemote(std::string_view bytes, int64_t nowUs) {
    Advance(nowUs);
    // Outside data mode the bytes are dropped, not kept for a later return online.
    if (mode_ == Mode::Online) output_.append(bytes);
}

void HayesModem::RemoteHangUp(int64_t nowUs) {
    Advance(nowUs);
    if (!connected_) return;
    HangUp();
    SendResult(Result::NoCarrier);
}

// --- Command state ----------------------------------------------------------------

void HayesModem::CommandByte(uint8_t byte, int64_t nowUs) {
    // Echo comes before the byte is acted on, so the CR precedes the result, and E0 silences only
    // what follows its own line.
    if (echo_) output_.push_back(static_cast<char>(byte));
    if (!inLine_) {
        const uint8_t up = Upper(byte);
        if (sawA_ && up == 'T') {
            inLine_ = true;
            sawA_ = false;
            line_.clear();
        } else if (sawA_ && byte == '/') {
            sawA_ = false;
            Execute(lastLine_, nowUs);
        } else {
            // A second A keeps the prefix alive, so "AAT" still opens a line; other bytes break
            // it.
            sawA_ = up == 'A';
        }
        return;
    }
    if (byte == s_[S_CR]) {
        inLine_ = false;
        Execute(line_, nowUs);
    } else if (byte == s_[S_BACKSPACE]) {
        if (!line_.empty()) line_.pop_back();
    } else if (byte >= 0x20 && line_.size() < 255) {
        line_.push_back(static_cast<char>(byte));
    }
}

// Runs commands from left to right with at most one result for the line. An error stops it without
// undoing what went before: "E0V9" turns echo off and answers ERROR. D, A and O end the line,
// whatever follows.
void HayesModem::Execute(const std::string& line, int64_t nowUs) {
    lines_.push_back(line);
    lastLine_ = line;
    if (line.size() > COMMAND_LINE_MAX) {
        SendResult(Result::Error);
        return;
    }
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto skipSpaces = [&] {
        while (i < n && line[i] == ' ')
            ++i;
    };
    // A number after a command; none reads as 0.
    auto number = [&](int& v) {
        skipSpaces();
        v = 0;
        bool any = false;
        while (i < n && IsDigit(line[i])) {
            // The cap keeps long digit strings from overflowing, yet stays above the limits the
            // commands test for.
            v = std::min(v * 10 + (line[i++] - '0'), 9999);
            any = true;
        }
        return any;
    };
    for (;;) {
        skipSpaces();
        if (i >= n) break;
        const uint8_t c = Upper(static_cast<uint8_t>(line[i++]));
        int v = 0;
        switch (c) {
        // The new value already governs this line's result: V0 is answered with "0" and CR, Q1
        // with nothing.
        case 'E':
        case 'V':
        case 'Q':
            number(v);
            if (v > 1) return SendResult(Result::Error);
            (c == 'E' ? echo_ : c == 'V' ? verbal_ : quiet_) = v != 0;
            break;
        case 'H':
            number(v);
            if (v > 1) return SendResult(Result::Error);
            if (v == 0) HangUp();
            break;
        case 'Z':
            HangUp();
            Reset();
            i = n;
            break;
        case 'D': return Dial(line.substr(i), nowUs);
        case 'A': return Answer(nowUs);
        case 'O':
            number(v);
            if (!connected_) return SendResult(Result::NoCarrier);
            GoOnline(nowUs);
            return SendResult(Result::Connect);
        // "S7=45" selects register 7 and stores 45. "S7" alone only selects, and a later "=45" or
        // "?" works on it, even in another line.
        case 'S':
            if (!number(v) || v >= S_REGISTERS) return SendResult(Result::Error);
            currentRegister_ = v;
            skipSpaces();
            if (i < n && (line[i] == '=' || line[i] == '?')) {
                if (line[i++] == '?') {
                    char digits[8];
                    std::snprintf(digits, sizeof digits, "%03d", s_[currentRegister_]);
                    SendInfo(digits);
                } else {
                    number(v);
                    if (v > 255) return SendResult(Result::Error);
                    s_[currentRegister_] = v;
                }
            }
            break;
        case '=':
            number(v);
            if (v > 255) return SendResult(Result::Error);
            s_[currentRegister_] = v;
            break;
        case '?': {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03d", s_[currentRegister_]);
            SendInfo(digits);
            break;
        }
        case '&': {
            if (i >= n) return SendResult(Result::Error);
            const uint8_t c2 = Upper(static_cast<uint8_t>(line[i++]));
            number(v);
            if (c2 == 'D') {
                if (v > 2) return SendResult(Result::Error);
                dtrMode_ = v;
            } else if (c2 == 'F') {
                Reset();
            } else if (std::strchr("CKQSWV", c2) == nullptr) {
                return SendResult(Result::Error);
            }
            break;
        }
        case 'B':
        case 'C':
        case 'F':
        case 'L':
        case 'M':
        case 'N':
        case 'P':
        case 'T':
        case 'W':
        case 'X':
        case 'Y': number(v); break;
        default: return SendResult(Result::Error);
        }
    }
    SendResult(Result::Ok);
}

// Only schedules the call; its result comes from Complete. "T555-1234;" gives the number 5551234
// and marks a voice dial, so keys in dialResults_ must hold nothing but digits, * and #.
void HayesModem::Dial(const std::string& rest, int64_t nowUs) {
    if (connected_) return SendResult(Result::Error);
    std::string number;
    voiceDial_ = false;
    for (char c : rest) {
        if (IsDigit(c) || c == '*' || c == '#') number.push_back(c);
        if (c == ';') voiceDial_ = true;
    }
    dialled_ = number;
    const auto it = dialResults_.find(number);
    pending_ = it != dialResults_.end() ? it->second : defaultDial_;
    ringing_ = false;
    mode_ = Mode::Waiting;
    dueUs_ = nowUs + pending_.delayUs;
}

void HayesModem::Answer(int64_t nowUs) {
    if (connected_) return SendResult(Result::Error);
    if (ringing_) {
        pending_ = incoming_;
    } else {
        // Off hook with nobody there: no carrier once S7 has run out.
        pending_ = CallResult{CallOutcome::NoCarrier, 0, false, int64_t{s_[S_CARRIER_WAIT]} * 1000000};
    }
    ringing_ = false;
    // A ";" from an earlier dial would otherwise keep the answered call in command state.
    voiceDial_ = false;
    s_[S_RING_COUNT] = 0;
    mode_ = Mode::Waiting;
    dueUs_ = nowUs + pending_.delayUs;
}

void HayesModem::Complete(int64_t nowUs) {
    mode_ = Mode::Command;
    if (pending_.outcome != CallOutcome::Connect) return SendResult(OutcomeResult(pending_.outcome));
    // Set before a result goes out, as SendResult reads the speed and arq_. After a ";" dial the
    // carrier is up too, and O can go online later.
    connected_ = true;
    speed_ = pending_.speed;
    arq_ = pending_.arq;
    // A dial ending in ";" stays in command state.
    if (voiceDial_) return SendResult(Result::Ok);
    GoOnline(nowUs);
    SendResult(Result::Connect);
}

// --- Data state -------------------------------------------------------------------

void HayesModem::GoOnline(int64_t nowUs) {
    mode_ = Mode::Online;
    // Going online counts as data, so an escape needs a full guard time from here.
    lastDataUs_ = nowUs;
    plusCount_ = 0;
}

// The escape characters pass to the far party like any data; only the
// silence after them turns them into an escape.
void HayesModem::OnlineByte(uint8_t byte, int64_t nowUs) {
    const int escape = s_[S_ESCAPE_CHAR];
    if (escape <= 127 && byte == escape) {
        // With a guard of 1 s and the last data at 0, pluses at 1.2, 1.3 and 1.4 s count to 3, and
        // Advance escapes from 2.4 s on. A fourth at 1.5 s sets the count back to 0.
        if (plusCount_ > 0 && plusCount_ < 3 && nowUs - lastPlusUs_ < GuardUs())
            ++plusCount_;
        else if (nowUs - lastDataUs_ >= GuardUs())
            plusCount_ = 1;
        else
            plusCount_ = 0;
        lastPlusUs_ = nowUs;
    } else {
        plusCount_ = 0;
    }
    lastDataUs_ = nowUs;
    remoteReceived_.push_back(static_cast<char>(byte));
    if (remoteEcho_) output_.push_back(static_cast<char>(byte));
}

// Sends nothing, so the caller picks the answer: OK after H, NO CARRIER when the far end leaves.
// It also ends a dial in progress, which does not count in hangUps_.
void HayesModem::HangUp() {
    if (connected_) ++hangUps_;
    connected_ = false;
    speed_ = 0;
    arq_ = false;
    ringing_ = false;
    plusCount_ = 0;
    s_[S_RING_COUNT] = 0;
    mode_ = Mode::Command;
}

void HayesModem::DtrDropped() {
    switch (dtrMode_) {
    case 1:
        if (mode_ == Mode::Online) {
            mode_ = Mode::Command;
            SendResult(Result::Ok);
        }
        break;
    case 2: {
        // Read first, as HangUp clears both; an idle modem reports nothing.
        const bool inCall = connected_ || mode_ == Mode::Waiting;
        HangUp();
        inLine_ = sawA_ = false;
        if (inCall) SendResult(Result::NoCarrier);
        break;
    }
    default: break;
    }
}

// --- Answers ----------------------------------------------------------------------

void HayesModem::SendResult(Result r) {
    if (quiet_) return;
    const char cr = static_cast<char>(s_[S_CR]), lf = static_cast<char>(s_[S_LF]);
    if (!verbal_) {
        const int code = r == Result::Connect ? ConnectCode(speed_) : static_cast<int>(r);
        output_ += std::to_string(code);
        output_.push_back(cr);
        return;
    }
    std::string text = ResultText(r);
    if (r == Result::Connect && speed_ != 300) {
        text.push_back(' ');
        text.append(std::to_string(speed_));
        if (arq_) text.append("/ARQ");
    }
    output_.push_back(cr);
    output_.push_back(lf);
    output_.append(text);
    output_.push_back(cr);
    output_.push_back(lf);
}

// Does not look at quiet_, so a register query is answered even under Q1. V0 drops the leading CR
// and LF but not those at the end.
void HayesModem::SendInfo(const std::string& text) {
    const char cr = static_cast<char>(s_[S_CR]), lf = static_cast<char>(s_[S_LF]);
    if (verbal_) {
        output_.push_back(cr);
        output_.push_back(lf);
    }
    output_.append(text);
    output_.push_back(cr);
    output_.push_back(lf);
}

}  // namespace comm::fixture
