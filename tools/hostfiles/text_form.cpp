/*
 * Turns host records into editable lines of text, and such lines back into record bytes. Parsing
 * puts each line into the newest Draft: named fields are written at once, raw bytes are held back
 * and laid over their record after the last line. Formatting writes the named fields into a blank
 * copy as the parser would, compares it with the real record, and shows what still differs as raw
 * lines. The round trip rests on that comparison, so a change in how one side treats a field must
 * be matched on the other.
 */
#include "tools/hostfiles/text_form.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "tools/hostfiles/field_values.h"

namespace hostfiles {

using kit::FieldType;
using kit::RecordField;
using kit::RecordLayout;

namespace {

// Raw lines carry at most this many bytes, so a long run stays readable.
constexpr std::size_t RAW_BYTES_PER_LINE = 16;
// Zero bytes a raw line may take in between, rather than break in two.
constexpr std::size_t RAW_GAP_BYTES = 3;

// The casts matter: std::isspace is undefined for negative values, and UTF-8 bytes above 7F are
// negative where char is signed.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Sizes are compared first because std::equal reads as many characters from b as a has.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex2(uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Decimal, or hexadecimal after 0x, with an optional sign. Anything too large
// for any field comes back as a value beyond every range, so the caller
// reports it as out of range rather than as garbage.
bool ParseInteger(std::string_view s, int64_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int radix = 10;
    // More than two characters must remain, so a bare "0x" stays decimal and is then refused at
    // its x.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        radix = 16;
        i += 2;
    }
    // Nothing left means an empty string or a lone sign, neither of which is a number.
    if (i >= s.size()) return false;
    constexpr int64_t CAP = int64_t{1} << 40;
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        // Each radix has its own digit test, so the A in 1A is refused in decimal rather than
        // taken for ten.
        const int d =
            radix == 16 ? HexDigit(s[i]) : (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : -1);
        if (d < 0) return false;
        // Once acc reaches 2^40 it is held there, while later characters are still checked. The
        // largest step from below the cap is (2^40 - 1) * 16 + 15 = 2^44 - 1, so int64_t cannot
        // overflow, and 2^40 with either sign lies outside every field's range.
        acc = acc >= CAP ? CAP : acc * radix + d;
    }
    value = negative ? -acc : acc;
    return true;
}

std::string DescribeCodePoint(char32_t u) {
    std::string glyph;
    base::AppendUtf8(glyph, u);
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
    return "\"" + glyph + "\" (" + buf + ")";
}

// A value part: everything after "=", with a trailing "# comment" allowed.
std::string_view StripComment(std::string_view value) {
    // The first # cuts the value with no regard for quotes, so this suits numbers and raw bytes
    // only. Value checks what follows a quoted text by itself, since a text may contain #.
    const std::size_t hash = value.find('#');
    return Trim(hash == std::string_view::npos ? value : value.substr(0, hash));
}

// Points at the layout's own descriptor, not a copy, so its address can identify the field in
// Draft::firstLine. `entry` stays 0 for anything but a table.
struct FieldRef {
    const RecordField* field = nullptr;
    std::size_t entry = 0;
};

// Finds the field a line names, in any letter case. A table needs an index and a single field must
// not have one. The index goes through ParseInteger, so [10] and [0x0A] name the same entry, and
// spaces inside or before the brackets are ignored.
bool ResolveName(const RecordLayout& layout, std::string_view name, FieldRef& ref, std::string& error) {
    std::string_view base = name;
    std::string_view index;
    bool indexed = false;
    const std::size_t open = name.find('[');
    if (open != std::string_view::npos) {
        // A bracket was found, so name is not empty and back() is valid. With "Abc[12]", open is 3
        // and the size 7, which leaves 7 - 3 - 2 = 2 characters of index.
        if (name.back() != ']') {
            error = "malformed field name \"" + std::string(name) + "\"";
            return false;
        }
        base = Trim(name.substr(0, open));
        index = Trim(name.substr(open + 1, name.size() - open - 2));
        indexed = true;
    }
    for (const RecordField& f : layout.fields) {
        if (!SameLetters(f.name, base)) continue;
        const std::string fname(f.name);
        if (f.type != FieldType::TEXT_TABLE) {
            if (indexed) {
                error = fname + " is a single field: write it without [ ]";
                return false;
            }
            ref = {&f, 0};
            return true;
        }
        const std::string range = "0.." + std::to_string(f.entries - 1);
        int64_t i = 0;
        if (!indexed || !ParseInteger(index, i)) {
            error = fname + " is a table: name an entry, as in " + fname + "[0] (entries " + range + ")";
            return false;
        }
        if (i < 0 || i >= static_cast<int64_t>(f.entries)) {
            error = fname + " has entries " + range + ": [" + std::string(index) + "] is not one of them";
            return false;
        }
        ref = {&f, static_cast<std::size_t>(i)};
        return true;
    }
    error = "no field \"" + std::string(base) + "\" in a " + std::string(layout.kind) +
            " record (hostfiles fields " + std::string(layout.kind) + " lists them)";
    return false;
}

struct RawBytes {
    std::size_t offset;
    std::string bytes;
};

// One record being built. `bytes` has the full record size from the start. `raws` keeps the order
// of the lines, so where two overlap the later one wins. `firstLine` holds the line that set each
// field or entry; it belongs to the record, so the next [record] may set the same field again.
struct Draft {
    std::string bytes;
    std::vector<RawBytes> raws;
    std::map<std::pair<const RecordField*, std::size_t>, std::size_t> firstLine;
};

// Drafts and the line count build up across lines and are not reset, so one Parser serves one Run.
// It keeps only a reference to the layout, which must outlive it.
class Parser {
public:
    explicit Parser(const RecordLayout& layout) : layout_(layout) {}

    // Stops at the first bad line and reports its number, counted from 1. `bytes` is cleared only
    // after the last line has been accepted, so a failed run leaves the caller's value as it was.
    bool Run(std::string_view text, std::string& bytes, FormError& error) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line without a newline runs to the end of the text; start then passes size()
            // and ends the loop.
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++lineNo_;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string message;
            if (!Line(line, message)) {
                error = {lineNo_, message};
                return false;
            }
        }
        // A kind that holds exactly one record yields an all-zero one even from empty input, while
        // a kind with several yields an empty file.
        if (drafts_.empty() && !layout_.severalRecords) NewRecord();
        bytes.clear();
        for (Draft& d : drafts_) {
            // Laying raw bytes on last makes them win over named fields wherever their line stands
            // in the record. Raw has already checked that each run fits.
            for (const RawBytes& raw : d.raws)
                std::copy(raw.bytes.begin(), raw.bytes.end(), d.bytes.begin() + raw.offset);
            bytes += d.bytes;
        }
        return true;
    }

private:
    const RecordLayout& layout_;
    std::vector<Draft> drafts_;
    std::size_t lineNo_ = 0;

    // Fields that no line names stay zero. FormatRecord compares against a zero-filled copy for
    // the same reason, so the two fills must agree.
    void NewRecord() { drafts_.push_back(Draft{std::string(layout_.size, '\0'), {}, {}}); }

    bool Line(std::string_view line, std::string& error) {
        const std::string_view t = Trim(line);
        if (t.empty() || t.front() == '#') return true;
        // A table entry's bracket comes after its name, so only a line that begins with one is a
        // section.
        if (t.front() == '[') return Section(t, error);
        // The first = splits the line, so a quoted text may contain more of them: in Name = "a=b"
        // the value is "a=b" with its quotes.
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            error = "expected NAME = VALUE, [record] or a # comment";
            return false;
        }
        const std::string_view name = Trim(t.substr(0, eq));
        const std::string_view value = Trim(t.substr(eq + 1));
        if (name.empty()) {
            error = "a value without a field name before \"=\"";
            return false;
        }
        // Field lines before any [record] open the first record themselves. A later [record] then
        // starts the second, or is refused where the kind allows only one.
        if (drafts_.empty()) NewRecord();
        // White space must follow "raw", so a field whose name merely begins with those letters
        // still reaches ResolveName.
        if (name.size() > 3 && SameLetters(name.substr(0, 3), "raw") &&
            std::isspace(static_cast<unsigned char>(name[3])))
            return Raw(Trim(name.substr(3)), value, error);
        FieldRef ref;
        if (!ResolveName(layout_, name, ref, error)) return false;
        Draft& d = drafts_.back();
        // The key is the resolved field and entry, not the spelling, so Name[1] and NAME[0x1] in
        // one record count as a duplicate.
        const auto key = std::make_pair(ref.field, ref.entry);
        if (const auto seen = d.firstLine.find(key); seen != d.firstLine.end()) {
            error = std::string(name) + " is given twice in one record (first on line " +
                    std::to_string(seen->second) + ")";
            return false;
        }
        d.firstLine[key] = lineNo_;
        return Value(*ref.field, ref.entry, name, value, error);
    }

    bool Section(std::string_view t, std::string& error) {
        const std::size_t close = t.find(']');
        const std::string_view rest = close == std::string_view::npos ? "" : Trim(t.substr(close + 1));
        // Line passes only text that starts with [, so a bracket found is at position 1 or later
        // and close - 1 cannot wrap. "[ Record ] # note" is accepted.
        if (close == std::string_view::npos || !SameLetters(Trim(t.substr(1, close - 1)), "record") ||
            (!rest.empty() && rest.front() != '#')) {
            error = "the only section line is [record]";
            return false;
        }
        // A kind with exactly one record may still open with a single [record], as long as no
        // field or raw line came before it.
        if (!layout_.severalRecords && !drafts_.empty()) {
            error = "a " + std::string(layout_.kind) + " file holds exactly one record: no second [record]";
            return false;
        }
        NewRecord();
        return true;
    }

    // Checks one value against its field and writes it into the newest draft. `name` is the
    // spelling from the line, index included, so messages point to what was typed.
    bool Value(const RecordField& f, std::size_t entry, std::string_view name, std::string_view value,
               std::string& error) {
        const std::string fname(name);
        // A view into the last draft's string, good only while no draft is added to drafts_, since
        // growth may move the strings.
        base::Bytes rec(reinterpret_cast<uint8_t*>(drafts_.back().bytes.data()), layout_.size);
        if (!IsInteger(f.type)) {
            if (value.empty() || value.front() != '"') {
                error = fname + " is a text: write it in double quotes";
                return false;
            }
            std::size_t pos = 0;
            std::string pc;
            // pos enters on the opening quote and leaves just past the closing one, so for "a # b"
            // # note the inner # stays in the text and only the second starts a comment.
            if (!UnquoteText(value, pos, pc, error)) {
                error = fname + ": " + error;
                return false;
            }
            const std::string_view after = Trim(value.substr(pos));
            if (!after.empty() && after.front() != '#') {
                error = fname + ": unexpected \"" + std::string(after) + "\" after the closing quote";
                return false;
            }
            // The width counts code page 437 bytes, not UTF-8 ones: é takes two bytes in the file
            // but one here. WriteText relies on this check.
            if (pc.size() > f.width) {
                error = fname + " holds at most " + std::to_string(f.width) + " characters; this text has " +
                        std::to_string(pc.size());
                return false;
            }
            WriteText(rec, f, entry, pc);
            return true;
        }
        const std::string_view v = StripComment(value);
        int64_t n = 0;
        // The words come first; other flag values are read as numbers up to 255, which is how
        // IntegerText shows a flag byte that is neither 0 nor 1.
        if (f.type == FieldType::FLAG && (SameLetters(v, "on") || SameLetters(v, "off"))) {
            n = SameLetters(v, "on") ? 1 : 0;
        } else if (!ParseInteger(v, n)) {
            error = fname + (f.type == FieldType::FLAG ? " is a flag: on, off, 0 or 1" : " is a number") +
                    ", not \"" + std::string(v) + "\"";
            return false;
        }
        const IntegerRange range = RangeOf(f.type);
        // WriteInteger casts without looking, so this must come before it. Numbers that
        // ParseInteger capped are refused here too.
        if (n < range.min || n > range.max) {
            error = fname + " is " + TypeName(f) + ": " + std::string(v) + " does not fit (" +
                    std::to_string(range.min) + ".." + std::to_string(range.max) + ")";
            return false;
        }
        WriteInteger(rec, f, n);
        return true;
    }

    // Reads bytes parted by white space and queues them for Run to apply. One digit is enough for
    // a byte, so "7 4D" gives 07 4D, but "4D41" run together is refused.
    bool Raw(std::string_view where, std::string_view value, std::string& error) {
        int64_t offset = 0;
        if (!ParseInteger(where, offset) || offset < 0) {
            error = "raw needs a byte offset, as in raw 62 = 4D 41";
            return false;
        }
        const std::string_view v = StripComment(value);
        std::string bytes;
        std::size_t i = 0;
        while (i < v.size()) {
            if (std::isspace(static_cast<unsigned char>(v[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < v.size() && !std::isspace(static_cast<unsigned char>(v[j])))
                ++j;
            const std::string_view token = v.substr(i, j - i);
            // i stands on a character that is not a space, so the token has at least one and
            // token[0] is valid.
            if (token.size() > 2 || HexDigit(token[0]) < 0 || (token.size() == 2 && HexDigit(token[1]) < 0)) {
                error = "raw bytes are hex pairs such as 4D; \"" + std::string(token) + "\" is not one";
                return false;
            }
            bytes += static_cast<char>(token.size() == 1 ? HexDigit(token[0])
                                                         : HexDigit(token[0]) * 16 + HexDigit(token[1]));
            i = j;
        }
        if (bytes.empty()) {
            error = "raw " + std::string(where) + " gives no bytes";
            return false;
        }
        // The offset is compared first so that the subtraction cannot wrap. In a 100-byte record,
        // offset 98 takes two bytes but not three, and offset 100 leaves room for none.
        if (static_cast<std::size_t>(offset) > layout_.size ||
            bytes.size() > layout_.size - static_cast<std::size_t>(offset)) {
            error = "raw bytes " + std::to_string(offset) + ".." + std::to_string(offset + bytes.size() - 1) +
                    " run past the end of the " + std::to_string(layout_.size) + "-byte record";
            return false;
        }
        drafts_.back().raws.push_back({static_cast<std::size_t>(offset), std::move(bytes)});
        return true;
    }
};

// One shown line and where it belongs: lines are ordered by offset, and a
// raw line after the field line at the same offset, since it is applied over
// the field.
struct ShownLine {
    std::size_t offset;
    int order; // 0 field, 1 raw
    std::string name;
    std::string value;
};

// A flag byte other than 0 or 1 falls through to a number, since "on" would read back as 1 and
// lose it.
std::string IntegerText(const RecordField& f, int64_t v) {
    if (f.type == FieldType::FLAG && (v == 0 || v == 1)) return v ? "on" : "off";
    if (f.showHex) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
        return buf;
    }
    return std::to_string(v);
}

// Appends the lines of one record to `out`. The named fields come first, each also written into
// `rebuilt`; a second pass over the bytes turns the differences into raw lines; then all lines are
// sorted and aligned.
void FormatRecord(const RecordLayout& layout, base::ConstBytes rec, std::string& out) {
    std::vector<uint8_t> rebuilt(layout.size, 0);
    // Marks where fields and table entries begin, so that a raw run is broken there and not
    // carried from one into the next.
    std::vector<bool> fieldStart(layout.size, false);
    std::vector<bool> covered(layout.size, false); // bytes the named lines set
    const auto cover = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i)
            covered[i] = true;
    };
    std::vector<ShownLine> lines;
    for (const RecordField& f : layout.fields) {
        const std::string name(f.name);
        if (f.type == FieldType::TEXT_TABLE) {
            for (std::size_t e = 0; e < f.entries; ++e) {
                // Set before the test for an empty entry, so an entry that gets no line of its own
                // still bounds raw runs.
                fieldStart[TextOffset(f, e)] = true;
                const std::string pc = ReadText(rec, f, e);
                if (pc.empty()) continue; // an empty entry says nothing; its bytes show as raw if set
                WriteText(rebuilt, f, e, pc);
                // One more than the text, for its length byte: "Bob" covers four bytes. What lies
                // behind it in the entry is not covered and goes out as raw if it is not zero.
                cover(TextOffset(f, e), pc.size() + 1);
                lines.push_back({TextOffset(f, e), 0, name + "[" + std::to_string(e) + "]", QuoteText(pc)});
            }
        } else if (f.type == FieldType::TEXT) {
            fieldStart[f.offset] = true;
            // Unlike a table entry, an empty single text still gets its line. If the length byte
            // exceeds the width, the rebuilt one holds the width instead, so the true byte differs
            // and follows as a raw line at the same offset.
            const std::string pc = ReadText(rec, f, 0);
            WriteText(rebuilt, f, 0, pc);
            cover(f.offset, pc.size() + 1);
            lines.push_back({f.offset, 0, name, QuoteText(pc)});
        } else {
            fieldStart[f.offset] = true;
            const int64_t v = ReadInteger(rec, f);
            WriteInteger(rebuilt, f, v);
            cover(f.offset, f.Bytes());
            lines.push_back({f.offset, 0, name, IntegerText(f, v)});
        }
    }
    // Whatever the named lines do not rebuild goes out as raw bytes. A run
    // goes on over a few zero bytes of a reserved range rather than break
    // into a line per byte, but never over a byte a named line sets.
    const auto differs = [&](std::size_t i) { return rec[i] != rebuilt[i]; };
    // 0 means that no byte was found. It cannot be a real position, because the search begins
    // after the start of a run. With a reach of three, 41 00 00 00 42 stays one run, while a
    // fourth zero would split it.
    const auto bridge = [&](std::size_t start, std::size_t i) {
        // The differing byte within reach of i across uncovered equal bytes.
        for (std::size_t j = i; j < layout.size && j - i <= RAW_GAP_BYTES && j - start < RAW_BYTES_PER_LINE;
             ++j) {
            // The loop that calls this has already tested i itself, so only later positions need
            // the check.
            if (j > i && fieldStart[j]) return std::size_t{0};
            if (differs(j)) return j;
            if (covered[j]) return std::size_t{0};
        }
        return std::size_t{0};
    };
    for (std::size_t i = 0; i < layout.size;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t end = i + 1; // one past the last byte of the run
        // A run cut by the length limit or a field start is not lost: the outer loop resumes at
        // `end`. Forty differing bytes with no field start among them become lines of 16, 16 and
        // 8.
        while (end < layout.size && end - start < RAW_BYTES_PER_LINE && !fieldStart[end]) {
            if (differs(end)) {
                ++end;
            } else if (const std::size_t next = bridge(start, end); next != 0) {
                end = next + 1;
            } else {
                break;
            }
        }
        std::string hex;
        for (std::size_t k = start; k < end; ++k) {
            if (k > start) hex += ' ';
            // The bytes come from the record itself, bridged zeros included, so the parser can lay
            // the line down as one unbroken run.
            hex += Hex2(rec[k]);
        }
        lines.push_back({start, 1, "raw " + std::to_string(start), hex});
        i = end;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const ShownLine& a, const ShownLine& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
    });
    // The longest name must be known before the first line is padded; each record is aligned by
    // itself.
    std::size_t width = 0;
    for (const ShownLine& l : lines)
        width = std::max(width, l.name.size());
    for (const ShownLine& l : lines) {
        out += l.name;
        out.append(width - l.name.size(), ' ');
        out += " = ";
        out += l.value;
        out += '\n';
    }
}

} // namespace

// Gives each byte a form that UnquoteText reads back as the same byte. Hex escapes have exactly
// two digits, so byte 01 followed by the character 2 becomes \x012 without ambiguity. For the
// other bytes this rests on the two code page conversions undoing each other.
std::string QuoteText(std::string_view pc) {
    std::string out = "\"";
    for (const char ch : pc) {
        const auto c = static_cast<uint8_t>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x07: out += "\\a"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0B: out += "\\v"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default:
            // Control bytes, DEL and the no-break space at FF would be
            // invisible or unsafe on a terminal: escape them.
            if (c < 0x20 || c == 0x7F || c == 0xFF) {
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                base::AppendUtf8(out, base::Cp437ToUnicode(c));
            }
        }
    }
    out += '"';
    return out;
}

// `pos` must stand on the opening quote, which is skipped without a look. After success it is just
// past the closing quote; after a failure `pos` and `pc` are left partway. The length is not
// limited here, so the caller checks the field's width.
bool UnquoteText(std::string_view s, std::size_t& pos, std::string& pc, std::string& error) {
    pc.clear();
    ++pos; // the opening quote
    while (true) {
        if (pos >= s.size()) {
            error = "the text has no closing quote";
            return false;
        }
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (pos + 1 >= s.size()) {
                error = "the text has no closing quote";
                return false;
            }
            const char e = s[pos + 1];
            pos += 2;
            switch (e) {
            case '\\': pc += '\\'; break;
            case '"': pc += '"'; break;
            // Takes the single digit only, so \012 is a zero byte followed by the characters 12.
            case '0': pc += '\0'; break;
            case 'a': pc += '\a'; break;
            case 'b': pc += '\b'; break;
            case 't': pc += '\t'; break;
            case 'n': pc += '\n'; break;
            case 'v': pc += '\v'; break;
            case 'f': pc += '\f'; break;
            case 'r': pc += '\r'; break;
            case 'e': pc += '\x1b'; break;
            case 'x': {
                // pos is already past the x, and each digit's position is tested before it is
                // read, so a text that breaks off here gives an error.
                const int hi = pos < s.size() ? HexDigit(s[pos]) : -1;
                const int lo = pos + 1 < s.size() ? HexDigit(s[pos + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x takes exactly two hex digits (\\x1b)";
                    return false;
                }
                pc += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default: error = std::string("unknown escape \\") + e; return false;
            }
            continue;
        }
        // The loop relies on DecodeUtf8 to move pos past the character, as nothing else on this
        // path does.
        const auto u = base::DecodeUtf8(s, pos);
        if (!u) {
            error = "the text is not valid UTF-8";
            return false;
        }
        if (*u < 0x20 || *u == 0x7F) {
            pc += static_cast<char>(*u); // a control byte typed as itself
            continue;
        }
        const auto b = base::UnicodeToCp437(*u);
        if (!b) {
            error = DescribeCodePoint(*u) + " has no code page 437 form";
            return false;
        }
        pc += static_cast<char>(*b);
    }
}

bool ParseTextForm(const RecordLayout& layout, std::string_view text, std::string& bytes, FormError& error) {
    Parser parser(layout);
    return parser.Run(text, bytes, error);
}

std::string FileNamePattern(const RecordLayout& layout) {
    return std::string(layout.fileName) + (layout.perNode ? "<node>" : "");
}

// An empty result means the size fits. With 100-byte records, 250 bytes are refused for the 50
// left over; an empty file passes where several records are allowed but not where exactly one is.
std::string CheckFileSize(const RecordLayout& layout, std::size_t size) {
    const std::string recordSize = std::to_string(layout.size);
    if (!layout.severalRecords && size != layout.size)
        return std::to_string(size) + " bytes, but a " + std::string(layout.kind) + " is exactly one " +
               recordSize + "-byte record";
    if (layout.severalRecords && size % layout.size != 0)
        return std::to_string(size) + " bytes, not a whole number of " + recordSize + "-byte " +
               std::string(layout.kind) + " records";
    return {};
}

// Expects a size that CheckFileSize accepts: the division rounds down, so a partial record at the
// end would not be shown.
std::string FormatTextForm(const RecordLayout& layout, std::string_view bytes) {
    const std::size_t count = bytes.size() / layout.size;
    std::string out = "# " + FileNamePattern(layout) + " (" + std::string(layout.kind) + "): ";
    if (layout.severalRecords)
        out += std::to_string(count) + (count == 1 ? " record" : " records") + " of " +
               std::to_string(layout.size) + " bytes\n";
    else
        out += "one record of " + std::to_string(layout.size) + " bytes\n";
    for (std::size_t r = 0; r < count; ++r) {
        const base::ConstBytes rec(reinterpret_cast<const uint8_t*>(bytes.data()) + r * layout.size,
                                   layout.size);
        // The number is for the reader only; the parser skips it as a comment, so records can be
        // moved or removed without renumbering.
        if (layout.severalRecords) out += "\n[record]  # " + std::to_string(r + 1) + "\n";
        FormatRecord(layout, rec, out);
    }
    return out;
}

} // namespace hostfiles
