// Reading and classifying the modem's answers.

#include "comm/driver.h"
#include "comm/modem.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/utilities.h"
#include "pc/core/trace.h"

namespace comm {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t SPACE = 0x20;

// Without leading and trailing bytes of 20h and below (spaces, CR, LF).
base::Text TrimControls(const base::Text& s) {
    // Positions are 1-based. Text made of nothing but controls leaves first one past last, so the
    // copy below takes 0 bytes; empty input does the same with first 1 and last 0.
    std::size_t first = 1, last = s.Length();
    while (first <= last && s.At(first) <= SPACE)
        ++first;
    while (last >= first && s.At(last) <= SPACE)
        --last;
    return base::Copy(s, first, last + 1 - first);
}

// A decimal number of digits only, in range; false for anything else.
bool ParseDecimal(const base::Text& s, int64_t limit, int64_t& value) {
    // Rejected so that a bare "CONNECT" or a blank line does not pass as the number 0.
    if (s.Empty()) return false;
    value = 0;
    for (std::size_t i = 1; i <= s.Length(); ++i) {
        const uint8_t c = s.At(i);
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value within limit before the next multiplication, so a
        // long digit string cannot overflow. On false, value may hold a partial number and must be
        // ignored.
        if (value > limit) return false;
    }
    return true;
}

// A line holding nothing but its end: one CR, with the line end after it
// when the port keeps delimiters.
bool BlankLine(const ModemRecord& modem, const base::Text& line) {
    if (line.Length() == 1) return line.At(1) == CR;
    return line.Length() == 2 && line.At(1) == CR && line.At(2) == modem.LineEnd;
}

}  // namespace

// Looks at the first byte to tell echo, verbal and numeric answers apart, then reads by line. Only
// a successful return makes modem.Verbal meaningful for this answer. Cmd serves as the line
// buffer, so the command built in it is lost.
void ReadModemResponse(ModemRecord& modem, base::Text& text, int16_t& code, uint16_t ticks) {
    SerialPort& port = *modem.Port;
    text = base::Text();
    code = -1;
    TxDrain(port, ticks);
    if (CommStatus != ST_OK) return;
    const DelimiterSet responseEnd{modem.ResponseEnd};
    const DelimiterSet lineEnd{modem.LineEnd};
    for (;;) {
        uint8_t ch = 0;
        PeekCharTimeout(port, ch, 1, ticks);
        if (CommStatus != ST_OK) return;

        // Tested before the other forms, so a prefix starting with a digit would hide numeric
        // answers. With "AT", an echoed "ATH0" and its CR are consumed and the loop looks at the
        // next byte.
        if (!modem.Prefix.Empty() && ch == modem.Prefix.First()) {
            // The modem echoing the command: skip the line.
            ReadDelimited(port, modem.Cmd, 0, responseEnd, ticks);
            if (CommStatus != ST_OK) return;
            continue;
        }
        if (ch == modem.ResponseEnd) {
            // Verbal: the line end in front of the answer, then the answer.
            modem.Verbal = true;
            // For CR LF "OK" CR LF, this read takes the leading CR LF and the next takes "OK" with
            // its line end, which trimming reduces to "OK".
            ReadDelimited(port, modem.Cmd, 0, lineEnd, ticks);
            if (CommStatus != ST_OK) return;
            ReadDelimited(port, modem.Cmd, 0, lineEnd, ticks);
            if (CommStatus != ST_OK) return;
            // One extra empty line before the answer is tolerated. A second one would be returned
            // as empty text, which classifies as unknown.
            if (BlankLine(modem, modem.Cmd)) {
                ReadDelimited(port, modem.Cmd, 0, lineEnd, ticks);
                if (CommStatus != ST_OK) return;
            }
            text = TrimControls(modem.Cmd);
            return;
        }
        if (ch >= '0' && ch <= '9') {
            modem.Verbal = false;
            ReadDelimited(port, modem.Cmd, 0, responseEnd, ticks);
            if (CommStatus != ST_OK) return;
            int64_t value = 0;
            // The INT16_MAX limit makes the cast below lossless. On failure code keeps the -1 set
            // at the start.
            if (!ParseDecimal(TrimControls(modem.Cmd), INT16_MAX, value)) {
                DriverTable.ReportError(port, Reported(ST_MODEM_UNKNOWN));
                return;
            }
            code = static_cast<int16_t>(value);
            return;
        }
        // Nothing a modem says starts like this: line noise or a caller's
        // bytes. Drop all of it so the next answer starts clean.
        DriverTable.ReportError(port, Reported(ST_MODEM_UNKNOWN));
        RxDiscard(port);
        return;
    }
}

// Both sides must be upper case, but only the answer is converted here; table texts are compared
// as they stand. An empty answer matches nothing and stays MRC_UNKNOWN.
uint8_t ClassifyVerbal(const ModemRecord& modem, const base::Text& text) {
    const base::Text upper = UpperCaseString(text);
    uint8_t best = MRC_UNKNOWN;
    std::size_t bestLength = 0;
    for (const ModemResponse& r : modem.Responses) {
        const std::string_view candidate(r.Text);
        // Strictly longer, so among equal lengths the earlier table entry wins. "CONNECT OK" gives
        // CONNECT with 7 bytes, not OK with 2.
        if (candidate.size() > bestLength && base::Pos(candidate, upper) != 0) {
            best = r.Class;
            bestLength = candidate.size();
            // A contained text as long as the answer is the whole answer, so no longer one can
            // match.
            if (bestLength == upper.Length()) break;
        }
    }
    return best;
}

void GetModemResponse(ModemRecord& modem, uint16_t ticks) {
    SerialPort& port = *modem.Port;
    // Cleared first so a failed read leaves no stale answer. ConnectSpeed and Reliable are not
    // cleared: they change only on a CONNECT and otherwise keep their earlier values.
    modem.LastResponse = base::Text();
    modem.LastCode = -1;
    base::Text text;
    int16_t code = -1;
    ReadModemResponse(modem, text, code, ticks);
    if (CommStatus != ST_OK) return;

    uint8_t responseClass = MRC_UNKNOWN;
    if (modem.Verbal) {
        // The cut comes before everything else, so a speed or reliability marker beyond the limit
        // is not seen either.
        if (text.Length() > MODEM_VERBAL_MAX) text.SetLength(MODEM_VERBAL_MAX);
        responseClass = ClassifyVerbal(modem, text);
        if (responseClass == MRC_CONNECT) {
            modem.ConnectSpeed = ParseConnectSpeed(modem, text);
            // The marker is looked for in the text as received, not in upper case, so its case has
            // to match the modem's.
            modem.Reliable =
                !modem.ReliableMarker.Empty() && base::Pos(modem.ReliableMarker.View(), text) != 0;
        }
        modem.LastResponse = TrimControls(text);
    } else {
        modem.LastCode = code;
        uint16_t speedBits = 0;
        for (const ModemCode& c : modem.Codes) {
            // The first matching row wins; a code without a row keeps MRC_UNKNOWN and no speed
            // bits.
            if (c.Code == static_cast<uint16_t>(code)) {
                responseClass = c.Class;
                speedBits = c.SpeedBits;
                break;
            }
        }
        if (responseClass == MRC_CONNECT) {
            modem.ConnectSpeed = SpeedFromBits(speedBits);
            modem.Reliable = (speedBits & MSB_RELIABLE) != 0;
        }
    }

    if (pc::TraceOn(pc::TraceCategory::Modem)) {
        if (modem.Verbal)
            pc::Trace(pc::TraceCategory::Modem, "answer \"%s\" class %d", modem.LastResponse.Str().c_str(),
                      responseClass);
        else
            pc::Trace(pc::TraceCategory::Modem, "answer code %d class %d", code, responseClass);
    }
    // An unknown class is already reported inside this call, which is why the switch below leaves
    // it out; listing it there would report it twice. CommStatus is assigned afterwards, replacing
    // whatever the reporting left in it.
    const uint16_t status = ClassToStatus(modem, responseClass);
    CommStatus = status;
    switch (status) {
    case ST_MODEM_NO_CARRIER:
    case ST_MODEM_NO_DIALTONE:
    case ST_MODEM_BUSY:
    case ST_MODEM_NO_ANSWER:
    case ST_MODEM_ERROR: DriverTable.ReportError(port, Reported(status)); break;
    default: break;
    }
}

int32_t ParseConnectSpeed(const ModemRecord& modem, const base::Text& text) {
    const base::Text upper = UpperCaseString(text);
    static constexpr std::string_view CONNECT = "CONNECT";
    const std::size_t at = base::Pos(CONNECT, upper);
    if (at == 0) return 0;
    base::Text speed;
    // Pos is 1-based, so at + 7 is the first byte after the word. "CONNECT 9600/ARQ" collects "
    // 9600", stops at the slash and yields 9600.
    for (std::size_t i = at + CONNECT.size(); i <= upper.Length(); ++i) {
        const uint8_t c = upper.At(i);
        if (c == modem.ResponseEnd || c == modem.SpeedEnd) break;
        speed.Append(c);
    }
    int64_t value = 0;
    // Anything besides digits makes the whole speed 0: "CONNECT 2400 REL" has no end byte after
    // the number, so "2400 REL" is parsed and refused.
    return ParseDecimal(TrimControls(speed), INT32_MAX, value) ? static_cast<int32_t>(value) : 0;
}

}  // namespace comm
