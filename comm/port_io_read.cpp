// The string readers of the port-level module: delimiter sets, reading up to
// a delimiter or a length, and waiting for a given string.

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/utilities.h"

namespace comm {

namespace {

constexpr std::size_t STRING_MAX = base::Text::MAX_LENGTH;

bool IgnoreCase(const SerialPort& port) {
    return PortOptionSet(port, OPT_IGNORE_CASE);
}

// The set a reader matches with: folded when the port ignores case.
DelimiterSet MatchSet(const SerialPort& port, const DelimiterSet& delimiters) {
    return !delimiters.Empty() && IgnoreCase(port) ? FoldSetCase(delimiters) : delimiters;
}

uint8_t UpperCaseByte(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Stores byte `i` (1-based) of a string being read; true when the string is
// finished: on a delimiter (dropped again unless the port keeps delimiters),
// at maxLen, or at 255 bytes without either (reported as an overrun).
bool StoreByte(SerialPort& port, base::Text& str, std::size_t i, uint8_t ch, uint8_t maxLen,
               const DelimiterSet& set) {
    str.Append(ch);
    if (set.Has(ch)) {
        if (!PortOptionSet(port, OPT_KEEP_DELIMITER)) str.SetLength(i - 1);
        return true;
    }
    if (maxLen > 0 && i >= maxLen) return true;
    if (i >= STRING_MAX) {
        DriverTable.ReportError(port, Reported(ST_STRING_OVERRUN));
        return true;
    }
    return false;
}

}  // namespace

DelimiterSet::DelimiterSet(std::initializer_list<uint8_t> values) {
    for (uint8_t c : values)
        Add(c);
}

bool DelimiterSet::Empty() const {
    for (uint8_t b : Bits)
        if (b != 0) return false;
    return true;
}

// Letters only: folding the whole range 40h-7Fh by 20h would also pair
// brackets with braces and "@" with "`", which are not two cases of one
// character.
DelimiterSet FoldSetCase(const DelimiterSet& set) {
    DelimiterSet folded = set;
    for (uint8_t c = 'A'; c <= 'Z'; ++c) {
        const uint8_t lower = static_cast<uint8_t>(c - 'A' + 'a');
        if (set.Has(c) || set.Has(lower)) {
            folded.Add(c);
            folded.Add(lower);
        }
    }
    return folded;
}

bool DelimiterPending(SerialPort& port, uint8_t maxLen, const DelimiterSet& delimiters) {
    if (!port.CanPeek) {
        DriverTable.ReportError(port, Reported(ST_CANNOT_PEEK));
        return false;
    }
    const uint16_t n = RxPending(port);
    if (maxLen > 0 && maxLen <= n) return true;
    // 255 bytes make a string too: the read ends there as an overrun. Waiting
    // for a delimiter beyond them would only run into the time-out with the
    // bytes still unread.
    if (n >= STRING_MAX) return true;
    if (delimiters.Empty()) return false;
    const DelimiterSet set = MatchSet(port, delimiters);
    for (uint16_t k = 1; k <= n; ++k) {
        uint8_t ch = 0;
        DriverTable.RxPeek(port, ch, k);
        if (CommStatus != ST_OK) return false;
        if (set.Has(ch)) return true;
    }
    return false;
}

void ReadDelimitedNow(SerialPort& port, base::Text& str, uint8_t maxLen, const DelimiterSet& delimiters) {
    CommStatus = ST_OK;
    str = base::Text();
    if (maxLen == 0 && delimiters.Empty()) {
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    const DelimiterSet set = MatchSet(port, delimiters);
    if (!PortOptionSet(port, OPT_ACCEPT_PARTIAL) && port.CanPeek && !DelimiterPending(port, maxLen, set)) {
        DriverTable.ReportError(port, Reported(ST_NO_CHAR));
        return;
    }
    for (std::size_t i = 1;; ++i) {
        if (!DriverTable.RxReady(port)) {
            DriverTable.ReportError(port, Reported(i == 1 ? ST_NO_CHAR : ST_STRING_INCOMPLETE));
            return;
        }
        uint8_t ch = 0;
        DriverTable.RxTake(port, ch);
        if (CommStatus != ST_OK) return;
        if (StoreByte(port, str, i, ch, maxLen, set)) return;
    }
}

void ReadDelimited(SerialPort& port, base::Text& str, uint8_t maxLen, const DelimiterSet& delimiters,
                   uint16_t ticks) {
    CommStatus = ST_OK;
    str = base::Text();
    // Nothing could ever end such a string; say so now rather than after
    // the whole wait.
    if (maxLen == 0 && delimiters.Empty()) {
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    TickTimer timer;
    SetTimer(timer, ticks);
    const DelimiterSet set = MatchSet(port, delimiters);

    if (port.CanPeek) {
        uint16_t waitStatus = ST_OK;
        while (!DelimiterPending(port, maxLen, set)) {
            if (WaitEnded(port, timer)) {
                waitStatus = CommStatus;
                break;
            }
        }
        if (waitStatus != ST_OK && !PortOptionSet(port, OPT_ACCEPT_PARTIAL)) {
            DriverTable.ReportError(port, Reported(waitStatus));
            return;
        }
        ReadDelimitedNow(port, str, maxLen, set);
        if (waitStatus != ST_OK && (CommStatus == ST_OK || StatusIs(CommStatus, ST_NO_CHAR) ||
                                    StatusIs(CommStatus, ST_STRING_INCOMPLETE)))
            DriverTable.ReportError(port, Reported(waitStatus));
        return;
    }

    // Without look-ahead, byte by byte, each with the whole time-out.
    for (std::size_t i = 1;; ++i) {
        uint8_t ch = 0;
        GetCharTimeout(port, ch, ticks);
        if (CommStatus != ST_OK) {
            if (i > 1 && StatusIs(CommStatus, ST_NO_CHAR))
                DriverTable.ReportError(port, Reported(ST_STRING_INCOMPLETE));
            return;
        }
        if (StoreByte(port, str, i, ch, maxLen, set)) return;
    }
}

// A mismatch restarts the match at the byte that broke it when that byte
// begins the text, and at nothing otherwise; so "AAB" is not found in
// "AAAB". Callers wait for modem echoes and answers, whose texts do not
// repeat their own start.
void WaitForString(SerialPort& port, const base::Text& str, uint16_t ticks) {
    CommStatus = ST_OK;
    const bool ignoreCase = IgnoreCase(port);
    const base::Text target = ignoreCase ? UpperCaseString(str) : str;
    const std::size_t length = target.Length();
    TickTimer timer;
    SetTimer(timer, ticks);
    std::size_t matched = 0;
    for (;;) {
        if (DriverTable.RxReady(port)) {
            uint8_t ch = 0;
            DriverTable.RxTake(port, ch);
            ++matched;
            if (ignoreCase) ch = UpperCaseByte(ch);
            if (length > 0 && ch == target.At(matched)) {
                if (matched == length) return;
            } else {
                matched = length > 0 && ch == target.At(1) ? 1 : 0;
            }
        }
        if (CommStatus != ST_OK || WaitEnded(port, timer)) break;
    }
    if (StatusIs(CommStatus, ST_TIMEOUT) || StatusIs(CommStatus, ST_USER_ABORT))
        DriverTable.ReportError(port, Reported(CommStatus));
}

}  // namespace comm
