/*
 * Turns another board's dropfile into the node's dropfile record, edits the node's configuration
 * to match and words the report. Importer splits the input into lines; one parser per format reads
 * them by number, marks the fields it sets in set_, lets Fill invent certain ones still missing
 * and sorts the notes on dropped lines. A refusal fills the error and ends the parse.
 * ApplyToConfig follows a successful ImportDropFile and adds its own entries to the invented list,
 * so ImportReport has to come last.
 */
#include "tools/hostfiles/dropfile_import.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>

#include "base/ascii.h"
#include "base/cp437.h"
#include "kit/core/startup.h"
#include "tools/hostfiles/field_values.h"
#include "tools/hostfiles/text_form.h"

namespace hostfiles {

namespace {

using kit::RecordField;

// Lines each layout must have: up to its last field the door cannot do
// without (DOOR.SYS: the graphics mode on line 20; the short forms some
// boards write end soon after it).
constexpr std::size_t DOOR32_LINES = 11;
constexpr std::size_t DOOR_SYS_LINES = 20;
constexpr std::size_t DORINFO_LINES = 12;

// Used only when the dropfile has no screen length line at all.
constexpr uint16_t DEFAULT_SCREEN_LENGTH = 24;
constexpr int64_t BYTES_PER_K = 1024;
constexpr uint8_t COM_LAST = 8;
// The names of the node's files end in a single digit, so a node beyond 9 needs --node.
constexpr uint8_t NODE_DIGIT_LAST = 9;
constexpr uint8_t DRIVER_UART = 0;
// Digits enough for any field; a longer number is no number of ours.
constexpr std::size_t NUMBER_DIGITS_MAX = 18;

// One source line that has no field in the node's records. Lines are counted from 1, as in the
// messages.
struct LeftOut {
    std::size_t line;
    const char* what;
};

constexpr LeftOut DOOR32_LEFT_OUT[] = {
    {5, "user record number"},
};
constexpr LeftOut DOOR_SYS_LEFT_OUT[] = {
    {3, "data bits"},
    {6, "screen display"},
    {7, "printer"},
    {8, "page bell"},
    {9, "caller alarm"},
    {13, "work/data phone"},
    {14, "password"},
    {18, "seconds left"},
    {22, "expert mode"},
    {23, "conferences registered in"},
    {25, "expiration date"},
    {26, "user record number"},
    {27, "default protocol"},
    {30, "download K today"},
    {31, "daily download limit K"},
    {33, "main directory"},
    {34, "GEN directory"},
    {37, "event time"},
    {38, "error-correcting connection"},
    {39, "ANSI in NG mode"},
    {40, "record locking"},
    {41, "default colour"},
    {42, "time credits"},
    {43, "last new-files scan"},
    {44, "time of this call"},
    {46, "daily file limit"},
    {47, "files downloaded today"},
    {51, "doors opened"},
    {52, "messages left"},
};
constexpr LeftOut DORINFO_LEFT_OUT[] = {
    {6, "networked flag"},
};

// Accepts both LF and CR LF endings. "a\r\nb" and "a\nb\n" both give the two lines a and b, since
// a final line break opens no further line; an empty line in the middle is kept, so the numbering
// holds. Empty input gives no lines. The lines are copies and do not depend on the input buffer.
std::vector<std::string> SplitLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Bytes from 0x80 up pass, because code page 437 has printable glyphs there.
bool IsControl(uint8_t c) {
    return c < 0x20 || c == 0x7F;
}

// A board's text as code page 437 bytes. Linux boards write UTF-8, DOS
// boards the code page itself; text that is valid UTF-8 with characters
// beyond ASCII, all of which the code page has, is taken as UTF-8. Control
// bytes would reach the caller's and the sysop's screens as commands, so
// they are dropped.
std::string BoardText(std::string_view raw, bool& cleaned) {
    std::string_view s = Trimmed(raw);
    std::string pc(s);
    // Pure ASCII reads the same in UTF-8 and in the code page, so only text with a high byte needs
    // the attempt at conversion.
    const bool wide = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    if (wide) {
        // When the conversion gives nothing, the bytes are kept as they are and count as code page
        // 437 already.
        if (const std::optional<std::string> fromUtf8 = base::Utf8ToCp437(s)) pc = *fromUtf8;
    }
    std::string out;
    for (char c : pc)
        if (!IsControl(static_cast<uint8_t>(c))) out += c;
    // Compared before the last trim, so blanks at the ends are not reported as control bytes.
    cleaned = out.size() != pc.size();
    // Dropping a control byte can bring a blank to the edge: ESC, blank, "Bob" becomes " Bob" and
    // needs this second trim.
    return std::string(Trimmed(out));
}

// Takes a whole decimal number with an optional sign and blanks around it. " -5 " gives -5; an
// empty line, a lone sign, "12.5" and "12 K" give nothing, so callers can tell a missing number
// from 0.
std::optional<int64_t> ParseInteger(std::string_view raw) {
    std::string_view s = Trimmed(raw);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Eighteen digits reach at most 999999999999999999, which fits in int64_t, so the loop below
    // cannot overflow. Leading zeros count towards the limit.
    if (s.empty() || s.size() > NUMBER_DIGITS_MAX) return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "COM2", "COM2:" and "com2" give 2; COM0 is the board's own keyboard.
std::optional<int64_t> ParseComPort(std::string_view raw) {
    std::string s(Trimmed(raw));
    if (!s.empty() && s.back() == ':') s.pop_back();
    // A length of 4 asks for at least one character after COM. The number may still be negative or
    // too large here; the range is checked by the ComPort method.
    if (s.size() < 4 || !base::EqualNoCase(std::string_view(s).substr(0, 3), "COM")) return std::nullopt;
    return ParseInteger(std::string_view(s).substr(3));
}

// MM/DD/YY as the node's records write dates, MM-DD-YY.
std::string DropFileDate(std::string text) {
    // 03/15/94 becomes 03-15-94. Text of another length, or with other separators, passes through
    // unchanged. The length is tested first, so the two indexes exist.
    if (text.size() == 8 && text[2] == '/' && text[5] == '/') text[2] = text[5] = '-';
    return text;
}

// Reads the value back from the record, so the report shows what was really stored. The field must
// therefore be written before this is called.
std::string Shown(const RecordField& field, const kit::DropFileRecord& rec) {
    if (field.type == kit::FieldType::TEXT) return QuoteText(ReadText(rec.View(), field, 0));
    return std::to_string(ReadInteger(rec.View(), field));
}

// Made for a single Run. It owns its lines but holds options, call and error by reference, so
// those must outlive it.
class Importer {
public:
    Importer(DropFormat format, std::string_view bytes, const ImportOptions& options, ImportedCall& call,
             ImportError& error)
        : lines_(SplitLines(bytes)), options_(options), call_(call), error_(error) {
        // Starts from a fresh call, so lists and fields from an earlier use of the same object
        // cannot leak into this one.
        call_ = ImportedCall{};
        call_.format = format;
    }

    bool Run() {
        switch (call_.format) {
        case DropFormat::DOOR32: return Door32();
        case DropFormat::DOOR_SYS: return DoorSys();
        case DropFormat::DORINFO: return DorInfo();
        }
        return false;
    }

private:
    std::string Title() const { return std::string(FormatTitle(call_.format)); }

    bool Refuse(std::size_t line, const std::string& message) {
        error_.line = line;
        error_.message = message;
        return false;
    }

    // Run before a parser reads its required lines, which lets them be used without a Has test. It
    // counts lines only; their content is judged field by field.
    bool HasLines(std::size_t needed) {
        if (lines_.size() >= needed) return true;
        return Refuse(0, Title() + " has " + std::to_string(lines_.size()) +
                             (lines_.size() == 1 ? " line" : " lines") + "; its layout has " +
                             std::to_string(needed) + " at least");
    }

    // Line numbers start at 1 as in the format tables, and Line subtracts 1 for the vector. A line
    // past the end reads as empty text, which ParseInteger rejects.
    bool Has(std::size_t line) const { return line >= 1 && line <= lines_.size(); }
    std::string_view Line(std::size_t line) const {
        return Has(line) ? std::string_view(lines_[line - 1]) : "";
    }
    // A line as a message shows it: quoted, control bytes escaped.
    std::string LineShown(std::size_t line) const { return QuoteText(std::string(Trimmed(Line(line)))); }

    // The text is converted first and cut afterwards, so the width counts code page 437 bytes: an
    // é takes two bytes in UTF-8 but only one here. Both kinds of change are noted in
    // call_.changed under the name given in what.
    std::string CleanText(std::size_t line, std::size_t width, const std::string& what) {
        bool cleaned = false;
        std::string pc = BoardText(Line(line), cleaned);
        if (cleaned)
            call_.changed.push_back(what + " (line " + std::to_string(line) + "): control bytes taken out");
        if (pc.size() > width) {
            pc.resize(width);
            call_.changed.push_back(what + " (line " + std::to_string(line) + "): cut to " +
                                    std::to_string(width) + " characters");
        }
        return pc;
    }

    // Expects text already cut to the field's width, as CleanText and Joined deliver it. Marking
    // the field keeps Fill from replacing it.
    void SetText(const RecordField& field, std::string_view pc) {
        WriteText(call_.dropFile.View(), field, 0, pc);
        set_.insert(field.name);
    }

    // A line that is absent leaves the field unmarked, so Fill may invent it. A line that is
    // present but blank counts as an answer and stores empty text.
    void Text(std::size_t line, const RecordField& field) {
        if (!Has(line)) return;
        SetText(field, CleanText(line, field.width, std::string(field.name)));
    }

    // The separators are changed after the cleaning, once blanks around the date are gone and its
    // positions are fixed.
    void Date(std::size_t line, const RecordField& field) {
        if (!Has(line)) return;
        SetText(field, DropFileDate(CleanText(line, field.width, std::string(field.name))));
    }

    // Sets a number, held to the field's range. A required field refuses the
    // file when it is not a number; any other is left at 0 and named.
    bool Number(std::size_t line, const RecordField& field, bool required, int64_t scale = 1) {
        if (!Has(line)) return true;
        const std::optional<int64_t> n = ParseInteger(Line(line));
        if (!n) {
            if (required)
                return Refuse(line, std::string(field.name) + " is not a number: " + LineShown(line));
            // This marks the field as set, so Fill does not put its own default over the 0. A
            // blank line ends up here too.
            Invent(field, 0, "line " + std::to_string(line) + " is not a number");
            return true;
        }
        SetNumber(line, field, *n, scale);
        return true;
    }

    // Clamps in the unit of the line, then multiplies. With a field maximum of 65535 and a scale
    // of 1024, a line saying 100 is held to 63 and 64512 is stored. Division rounds towards zero,
    // so the product stays inside the range at both ends.
    void SetNumber(std::size_t line, const RecordField& field, int64_t value, int64_t scale = 1) {
        const IntegerRange range = RangeOf(field.type);
        // Held to the range before scaling, so the product cannot overflow.
        const int64_t held = std::clamp(value, range.min / scale, range.max / scale);
        if (held != value)
            call_.changed.push_back(std::string(field.name) + " (line " + std::to_string(line) +
                                    "): held to the field's range, " + std::to_string(held * scale));
        WriteInteger(call_.dropFile.View(), field, held * scale);
        set_.insert(field.name);
    }

    // The value is written before it is recorded, because Invented reads it back from the record
    // through Shown.
    void Invent(const RecordField& field, int64_t value, const std::string& why) {
        WriteInteger(call_.dropFile.View(), field, value);
        Invented(field, why);
    }
    void InventText(const RecordField& field, std::string_view pc, const std::string& why) {
        WriteText(call_.dropFile.View(), field, 0, pc);
        Invented(field, why);
    }
    // Also called directly after Ansi, which has then already stored the value that goes into the
    // report.
    void Invented(const RecordField& field, const std::string& why) {
        set_.insert(field.name);
        call_.invented.push_back({std::string(field.name), Shown(field, call_.dropFile), why});
    }

    // Notes only lines the file really has, so a short DOOR.SYS is not said to have lost lines it
    // never contained.
    void LeftOutLines(std::span<const LeftOut> table) {
        for (const LeftOut& l : table)
            if (Has(l.line)) call_.leftOut.push_back({l.line, l.what});
    }

    // The caller's name: the alias the board shows everyone, unless it is
    // empty or the real name was asked for.
    void Names(std::size_t realLine, const std::string& real, std::size_t aliasLine) {
        // With alias Zed and real name Ann Lee the record gets Zed and the real name is listed as
        // left out; with --real-name it is the other way round. An alias line that does not exist
        // is neither used nor listed.
        const std::string alias =
            Has(aliasLine) ? CleanText(aliasLine, kit::DF_USER_NAME.width, "alias") : std::string();
        const bool useAlias = !alias.empty() && !options_.realName;
        SetText(kit::DF_USER_NAME, useAlias ? alias : real);
        if (useAlias)
            call_.leftOut.push_back({realLine, "real name"});
        else if (Has(aliasLine))
            call_.leftOut.push_back({aliasLine, "alias"});
    }

    void Ansi(bool on) {
        call_.dropFile.SetUsesAnsi(on);
        // The setter does not touch set_, so the field is marked by hand, here and after the other
        // direct setters.
        set_.insert(kit::DF_USES_ANSI.name);
    }

    // A caller at the board itself gets COM port 0 and the local flag. Marking the port shows that
    // this 0 is a real answer.
    void Local() {
        call_.link = CallerLink::LOCAL;
        call_.dropFile.SetComPort(0);
        call_.dropFile.SetLocalCall(true);
        set_.insert(kit::DF_COM_PORT.name);
    }

    // COM0 turns the call into a local one; COM1 to COM8 keep their number. The dropfile gives no
    // descriptor with it, so the handle is not set here.
    bool ComPort(std::size_t line) {
        const std::optional<int64_t> com = ParseComPort(Line(line));
        if (!com || *com < 0 || *com > COM_LAST)
            return Refuse(line, "the COM port is not COM0 to COM8: " + LineShown(line));
        if (*com == 0) {
            Local();
            return true;
        }
        call_.link = CallerLink::COM_PORT;
        call_.dropFile.SetComPort(static_cast<uint8_t>(*com));
        set_.insert(kit::DF_COM_PORT.name);
        return true;
    }

    // The record takes the number held to its field's range, while the file digit is judged from
    // the line itself. A node such as 12 is therefore refused for want of --node, not quietly
    // clamped.
    bool Node(std::size_t line) {
        if (!Number(line, kit::DF_NODE_NUMBER, true)) return false;
        const int64_t node = ParseInteger(Line(line)).value_or(0);
        return NodeDigit(node, line);
    }

    bool NodeDigit(int64_t node, std::size_t line) {
        if (options_.nodeDigit) {
            call_.nodeDigit = *options_.nodeDigit;
            return true;
        }
        if (node < 0 || node > NODE_DIGIT_LAST)
            return Refuse(line,
                          "node " + std::to_string(node) +
                              " has no file names of the door's: they end in one digit; give --node D (0-9)");
        call_.nodeDigit = static_cast<uint8_t>(node);
        return true;
    }

    bool Door32() {
        if (!HasLines(DOOR32_LINES)) return false;
        const std::optional<int64_t> type = ParseInteger(Line(1));
        if (!type || *type < 0 || *type > 2)
            return Refuse(1, "the comm type is not 0 (local), 1 (serial) or 2 (telnet): " + LineShown(1));
        if (*type == 0) {
            Local();
        } else {
            const std::optional<int64_t> handle = ParseInteger(Line(2));
            // The upper bound keeps the handle within a 32-bit int, the type of a descriptor.
            if (!handle || *handle < 0 || *handle > INT32_MAX)
                return Refuse(2, "the comm handle is not a descriptor number: " + LineShown(2));
            call_.link = *type == 2 ? CallerLink::SOCKET : CallerLink::SERIAL_HANDLE;
            call_.handle = static_cast<long>(*handle);
            call_.dropFile.SetLocalCall(false);
            // DOOR32.SYS hands over a descriptor and names no COM port, so the port comes from the
            // options and is reported as invented.
            Invent(kit::DF_COM_PORT, options_.door32Com,
                   std::string(*type == 2 ? "the socket" : "the serial line") + " is handed to COM" +
                       std::to_string(options_.door32Com) + " (--com)");
        }
        if (!Number(3, kit::DF_CONNECT_SPEED, false)) return false;
        // Not stored in the dropfile record. ApplyToConfig uses it as the board's name when it
        // fills a new configuration.
        call_.software = CleanText(4, kit::HC_BOARD_NAME.width, "board's software");
        Names(6, CleanText(6, kit::DF_USER_NAME.width, "real name"), 7);
        if (!Number(8, kit::DF_SECURITY_LEVEL, true) || !Number(9, kit::DF_MINUTES_LEFT, true)) return false;
        const std::optional<int64_t> emulation = ParseInteger(Line(10));
        // ASCII is the one emulation without ANSI colour; RIP and the
        // "max graphics" boards draw ANSI too, and AVATAR terminals speak it.
        if (emulation && *emulation >= 0 && *emulation <= 4)
            Ansi(*emulation != 0);
        else {
            Ansi(false);
            Invented(kit::DF_USES_ANSI, "line 10 is no emulation of 0 to 4");
        }
        if (!Node(11)) return false;
        LeftOutLines(DOOR32_LEFT_OUT);
        Fill();
        SortLeftOut();
        return true;
    }

    bool DoorSys() {
        if (!HasLines(DOOR_SYS_LINES)) return false;
        if (!ComPort(1)) return false;
        if (!Number(2, kit::DF_CONNECT_SPEED, false) || !Node(4) || !Number(5, kit::DF_LOCKED_SPEED, false))
            return false;
        Names(10, CleanText(10, kit::DF_USER_NAME.width, "full name"), 36);
        Text(11, kit::DF_LOCATION);
        Text(12, kit::DF_PHONE_NUMBER);
        if (!Number(15, kit::DF_SECURITY_LEVEL, true) || !Number(16, kit::DF_NUMBER_OF_CALLS, false))
            return false;
        Date(17, kit::DF_LAST_CALL_DATE);
        if (!Number(19, kit::DF_MINUTES_LEFT, true)) return false;
        // Upper-casing and trimming let "gr " count as GR. Of the three known codes only GR turns
        // ANSI on; an unknown one turns it off and is reported.
        const std::string graphics = base::UpperAscii(Trimmed(Line(20)));
        if (graphics == "GR" || graphics == "NG" || graphics == "7E") {
            Ansi(graphics == "GR");
        } else {
            Ansi(false);
            Invented(kit::DF_USES_ANSI, "line 20 is none of GR, NG and 7E");
        }
        if (!Number(21, kit::DF_SCREEN_LENGTH, false) || !Number(24, kit::DF_CURRENT_CONFERENCE, false) ||
            !Number(28, kit::DF_UPLOAD_COUNT, false) || !Number(29, kit::DF_DOWNLOAD_COUNT, false))
            return false;
        Date(32, kit::DF_BIRTH_DATE);
        // Left unset when the line is missing, so that ApplyToConfig can tell "not said" from a
        // name that was given.
        if (Has(35)) call_.sysopName = CleanText(35, kit::HC_SYSOP_NAME.width, "sysop's name");
        Text(45, kit::DF_LAST_CALL_TIME);
        // A line saying 5 stores 5120 bytes.
        if (!Number(48, kit::DF_UPLOADED_BYTES, false, BYTES_PER_K) ||
            !Number(49, kit::DF_DOWNLOADED_BYTES, false, BYTES_PER_K))
            return false;
        Text(50, kit::DF_SYSOP_COMMENT);
        LeftOutLines(DOOR_SYS_LEFT_OUT);
        Fill();
        SortLeftOut();
        return true;
    }

    bool DorInfo() {
        if (!HasLines(DORINFO_LINES)) return false;
        call_.boardName = CleanText(1, kit::HC_BOARD_NAME.width, "board name");
        // First and last name stand on lines of their own. Each is cleaned separately, and the
        // joined name is cut to the field once more.
        call_.sysopName =
            Joined(CleanText(2, kit::HC_SYSOP_NAME.width, "sysop's first name"),
                   CleanText(3, kit::HC_SYSOP_NAME.width, "sysop's last name"), kit::HC_SYSOP_NAME.width);
        if (!ComPort(4)) return false;
        // "2400 BAUD,N,8,1": the rate is the number in front.
        const std::string_view settings = Trimmed(Line(5));
        // For "2400 BAUD,N,8,1" this is 4, so the number parsed is "2400". A line of digits alone
        // gives npos and is taken whole; one that starts with another character gives an empty
        // text and so no rate.
        const std::size_t digits = settings.find_first_not_of("0123456789");
        if (const std::optional<int64_t> baud = ParseInteger(settings.substr(0, digits)))
            SetNumber(5, kit::DF_CONNECT_SPEED, *baud);
        else
            Invent(kit::DF_CONNECT_SPEED, 0, "line 5 starts with no rate");
        // This layout has no alias line, so Names is not used and --real-name makes no difference.
        SetText(kit::DF_USER_NAME,
                Joined(CleanText(7, kit::DF_USER_NAME.width, "first name"),
                       CleanText(8, kit::DF_USER_NAME.width, "last name"), kit::DF_USER_NAME.width));
        Text(9, kit::DF_LOCATION);
        const std::optional<int64_t> graphics = ParseInteger(Line(10));
        if (graphics && *graphics >= 0 && *graphics <= 2) {
            Ansi(*graphics != 0);
        } else {
            Ansi(false);
            Invented(kit::DF_USES_ANSI, "line 10 is none of 0, 1 and 2");
        }
        if (!Number(11, kit::DF_SECURITY_LEVEL, true) || !Number(12, kit::DF_MINUTES_LEFT, true))
            return false;
        if (Has(13)) {
            // Only -1 selects FOSSIL. Any other text, even one that is no number, compares unequal
            // and means the UART.
            const bool fossil = ParseInteger(Line(13)) == -1;
            call_.dropFile.SetSerialDriver(fossil ? kit::DRIVER_FOSSIL : DRIVER_UART);
            set_.insert(kit::DF_SERIAL_DRIVER.name);
        }
        // DORINFOn.DEF: n is the node.
        const std::string upper = base::UpperAscii(BaseName(options_.fileName));
        // In DORINFO1.DEF, 12 characters long, the digit is at index 7. DORINFO.DEF has 11
        // characters, so n is 0 and node 1 is invented below.
        const char n = upper.size() == 12 ? upper[7] : 0;
        if (n >= '0' && n <= '9') {
            call_.dropFile.SetNodeNumber(static_cast<uint8_t>(n - '0'));
            set_.insert(kit::DF_NODE_NUMBER.name);
            if (!NodeDigit(n - '0', 0)) return false;
        } else {
            Invent(kit::DF_NODE_NUMBER, 1, "the file's name carries no node digit");
            if (!NodeDigit(1, 0)) return false;
        }
        LeftOutLines(DORINFO_LEFT_OUT);
        Fill();
        SortLeftOut();
        return true;
    }

    void SortLeftOut() {
        std::sort(call_.leftOut.begin(), call_.leftOut.end(),
                  [](const LeftOutField& a, const LeftOutField& b) { return a.line < b.line; });
    }

    // "Ann" and "Lee" give "Ann Lee"; when either is empty, no stray blank is added.
    static std::string Joined(const std::string& first, const std::string& last, std::size_t width) {
        std::string name = first.empty() || last.empty() ? first + last : first + " " + last;
        if (name.size() > width) name.resize(width);
        return name;
    }

    static std::string_view BaseName(std::string_view path) {
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    // What the door reads at start-up and on its screen, set where the
    // board said nothing.
    void Fill() {
        // Has to run after the parser's own fields, as it acts only on names not yet in set_. The
        // order inside matters as well: the locked speed copies the connection speed, so that one
        // must be settled first. A DORINFO rate of 2400 gives a locked speed of 2400.
        const std::string title = Title();
        auto missing = [&](const RecordField& f) { return !set_.contains(f.name); };
        if (missing(kit::DF_LOCATION)) InventText(kit::DF_LOCATION, "", title + " has no location");
        if (missing(kit::DF_CONNECT_SPEED)) Invent(kit::DF_CONNECT_SPEED, 0, title + " has no rate");
        if (missing(kit::DF_LOCKED_SPEED))
            Invent(kit::DF_LOCKED_SPEED, call_.dropFile.ConnectSpeed(), "the connection's rate");
        if (missing(kit::DF_SCREEN_LENGTH))
            Invent(kit::DF_SCREEN_LENGTH, DEFAULT_SCREEN_LENGTH, "a terminal's lines");
        if (missing(kit::DF_SERIAL_DRIVER)) Invent(kit::DF_SERIAL_DRIVER, DRIVER_UART, "the UART");
    }

    std::vector<std::string> lines_;
    const ImportOptions& options_;
    ImportedCall& call_;
    ImportError& error_;
    // Holds views of the field names, not copies, so the names must live as long as the importer.
    // A name in here means the field has its final value, even if that is 0 or empty.
    std::set<std::string_view> set_;
};

// The counterpart of InventText for the configuration record. The report gets the quoted form of
// the text that was passed in.
void InventConfigText(ImportedCall& call, kit::HostConfigRecord& config, const RecordField& field,
                      const std::string& pc, const std::string& why) {
    WriteText(config.View(), field, 0, pc);
    call.invented.push_back({std::string(field.name), QuoteText(pc), why});
}

}  // namespace

std::optional<DropFormat> FormatForFileName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::string name =
        base::UpperAscii(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    if (name == "DOOR32.SYS") return DropFormat::DOOR32;
    if (name == "DOOR.SYS") return DropFormat::DOOR_SYS;
    if (name == "DORINFO.DEF") return DropFormat::DORINFO;
    // The length is tested first, so index 7 is certain to exist. DORINFO1.DEF matches and
    // DORINFOX.DEF does not.
    if (name.size() == 12 && name.starts_with("DORINFO") && name.ends_with(".DEF") && name[7] >= '0' &&
        name[7] <= '9')
        return DropFormat::DORINFO;
    return std::nullopt;
}

// Matches the --format words exactly, in lower case only; Import turns an empty result into a
// usage error.
std::optional<DropFormat> FormatForName(std::string_view name) {
    if (name == "door32") return DropFormat::DOOR32;
    if (name == "doorsys") return DropFormat::DOOR_SYS;
    if (name == "dorinfo") return DropFormat::DORINFO;
    return std::nullopt;
}

std::string_view FormatTitle(DropFormat format) {
    switch (format) {
    case DropFormat::DOOR32: return "DOOR32.SYS";
    case DropFormat::DOOR_SYS: return "DOOR.SYS";
    case DropFormat::DORINFO: return "DORINFOn.DEF";
    }
    return "?";
}

// After a false return the call may be partly filled, so only the error should be used then.
bool ImportDropFile(DropFormat format, std::string_view bytes, const ImportOptions& options,
                    ImportedCall& call, ImportError& error) {
    return Importer(format, bytes, options, call, error).Run();
}

// What the board says about itself replaces the old value even in an existing configuration.
// Guesses and defaults go only into a new one, so settings made by hand survive repeated imports.
void ApplyToConfig(ImportedCall& call, kit::HostConfigRecord& config, bool created,
                   const std::string& textDirectory) {
    const std::string title(FormatTitle(call.format));
    // Of the three formats only DORINFOn.DEF gives a board name and only DOOR32.SYS the software,
    // so a new configuration made from DOOR.SYS gets the plain placeholder.
    if (call.boardName)
        config.SetBoardName(base::Text(*call.boardName));
    else if (created && !call.software.empty())
        InventConfigText(call, config, kit::HC_BOARD_NAME, call.software, "the board's software");
    else if (created)
        InventConfigText(call, config, kit::HC_BOARD_NAME, "the board", title + " has no board name");
    if (call.sysopName)
        config.SetSysopName(base::Text(*call.sysopName));
    else if (created)
        InventConfigText(call, config, kit::HC_SYSOP_NAME, "the sysop", title + " has no sysop's name");
    // Everything below is defaults for a new configuration.
    if (!created) return;
    InventConfigText(call, config, kit::HC_TEXT_DIRECTORY, textDirectory,
                     textDirectory.empty() ? "the toolkit's screens in the node folder"
                                           : "the toolkit's installed screens");
    kit::FillDefaultColours(config);
    // FillDefaultColours sets several fields at once, so they are reported in one entry written by
    // hand.
    call.invented.push_back(
        {"colours", "the toolkit's", "ColourString1-4 and ChatColour1-2, as for no configuration"});
}

// Only reads the finished call. The invented, changed and left-out sections appear only when their
// lists have entries.
std::string ImportReport(const ImportedCall& call, const std::string& folder, bool configCreated) {
    const std::string title(FormatTitle(call.format));
    const std::string digit = std::to_string(call.nodeDigit);
    std::string out = "hostfiles: imported " + title + " into " + folder + ": VLMDOOR.DA" + digit +
                      " written, VELMORA.CF" + digit + (configCreated ? " made new" : " kept") + "\n";
    const std::string com = "PC_COM" + std::to_string(call.dropFile.ComPort());
    switch (call.link) {
    case CallerLink::LOCAL: out += "The caller is at the board's keyboard: start the door with -L.\n"; break;
    case CallerLink::SOCKET:
        // Descriptor 7 handed to COM1 gives PC_COM1=fd:7,telnet; a serial line gets the same text
        // without the telnet part.
        out += "The caller is on a telnet socket, descriptor " + std::to_string(call.handle) +
               ": start the door with " + com + "=fd:" + std::to_string(call.handle) + ",telnet.\n";
        break;
    case CallerLink::SERIAL_HANDLE:
        out += "The caller is on a serial line, descriptor " + std::to_string(call.handle) +
               ": start the door with " + com + "=fd:" + std::to_string(call.handle) + ".\n";
        break;
    case CallerLink::COM_PORT:
        out += "The caller is on COM" + std::to_string(call.dropFile.ComPort()) + ": give " + com +
               " the line the board hands over (" + com + "=stdio for the standard streams).\n";
        break;
    }
    if (!call.invented.empty()) {
        out += "Invented, as " + title + " does not say:\n";
        for (const InventedField& f : call.invented) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-20s = %-22s %s\n", f.field.c_str(), f.value.c_str(),
                          f.why.c_str());
            out += line;
        }
    }
    if (!call.changed.empty()) {
        out += "Changed to fit:\n";
        for (const std::string& c : call.changed)
            out += "  " + c + "\n";
    }
    if (!call.leftOut.empty()) {
        out += "Left out, with no place in the node's records:";
        for (std::size_t i = 0; i < call.leftOut.size(); ++i)
            out += std::string(i == 0 ? " " : ", ") + "line " + std::to_string(call.leftOut[i].line) + " " +
                   call.leftOut[i].what;
        out += "\n";
    }
    out += "Every other field of the dropfile is 0 or empty.\n";
    return out;
}

}  // namespace hostfiles
