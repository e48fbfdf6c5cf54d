/*
 * Turns the PC_* variables of the environment into one Settings value or a one-line reason for
 * refusing them. SettingsFromEnvironment drives it: EnvironmentSettings collects the pairs,
 * ParseSettings matches names and converts values with the small Parse helpers, and
 * PrintableSetting escapes the reason before it is printed. Other modules take part through
 * AddSettingsCheck, whose list is shared state and must be filled before ParseSettings runs, since
 * a check added later is not applied to settings already parsed. The first problem found ends the
 * parse, so a caller gets complete settings or none.
 */
#include "pc/core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/core/clock.h"

// Declared outside namespace pc, since inside it the name would mean a different variable from the
// C library's.
extern char** environ;

namespace pc {

namespace {

// A static inside the function is built on first use, so static objects in other files can add
// checks whatever order the files are initialised in.
std::vector<SettingsCheck>& Checks() {
    static std::vector<SettingsCheck> checks;
    return checks;
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which a signed char above 0x7F would give.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty value means off, while nullopt means unreadable. Callers must therefore test the
// optional itself before using the flag.
std::optional<bool> ParseFlag(const std::string& v) {
    const std::string u = Upper(v);
    if (u == "1" || u == "ON" || u == "YES" || u == "TRUE") return true;
    if (u == "0" || u == "OFF" || u == "NO" || u == "FALSE" || u.empty()) return false;
    return std::nullopt;
}

// A decimal count from 1 to `most`.
std::optional<uint32_t> ParseCount(const std::string& v, uint32_t most) {
    // Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so strtoul
    // below cannot overflow. Leading zeros count towards the length.
    if (v.empty() || v.size() > 9) return std::nullopt;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
    if (n < 1 || n > most) return std::nullopt;
    return static_cast<uint32_t>(n);
}

// Empty when a file of that name can be appended to (it exists and is
// writable, or its folder is there to make it in), else why not. Nothing is
// made: the settings are only being read.
std::string CheckWritableFile(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "a folder, expected a file name";
        return access(path.c_str(), W_OK) == 0 ? std::string() : "cannot write to it";
    }
    const auto slash = path.rfind('/');
    // "trace.log" gives ".", "/trace.log" gives "/", and "/tmp/trace.log" gives "/tmp". Without
    // the case for a slash at position 0 the folder would come out as an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such folder";
    return access(folder.c_str(), W_OK) == 0 ? std::string() : "cannot make a file in its folder";
}

// Unlike ParseCount this accepts 0, which is how a kind of memory is switched off.
std::optional<uint32_t> ParseKb(const std::string& v) {
    if (v.empty() || v.size() > 7) return std::nullopt;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
    // The limit is 1048560, so the length test alone is not enough: seven digits would let 9999999
    // through.
    if (n > 65535 * 16) return std::nullopt;  // the drivers count in 16-bit pages and kilobytes
    return static_cast<uint32_t>(n);
}

// "YYYY-MM-DDTHH:MM:SS[.cc]" or "YYYY-MM-DD HH:MM:SS[.cc]".
std::optional<int64_t> ParseStartTime(const std::string& v) {
    unsigned y, mo, d, h, mi, s, cc = 0;
    char sep;
    int used = 0;
    // %n stores how many characters were read but is not counted in the result, hence 7 for eight
    // stored items.
    if (std::sscanf(v.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) != 7)
        return std::nullopt;
    if (sep != 'T' && sep != ' ') return std::nullopt;
    std::string rest = v.substr(used);
    if (!rest.empty()) {
        int more = 0;
        // Comparing the length refuses trailing text: ".25" reads 3 of 3 characters and passes,
        // ".255" reads 3 of 4 and fails.
        if (std::sscanf(rest.c_str(), ".%2u%n", &cc, &more) != 1 || static_cast<size_t>(more) != rest.size())
            return std::nullopt;
    }
    // These ranges also make the narrowing casts below lossless. Days up to 31 pass for every
    // month here; the comparison after MakeDateTime deals with short months.
    if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const DateTime dt = MakeDateTime(static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                                     static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s),
                                     static_cast<uint8_t>(cc));
    if (dt.day != d) return std::nullopt;  // 31 February and the like
    return FromDateTime(dt);
}

// The spellings match NAMES in trace.cpp, and a category missing here is refused by PC_TRACE. Case
// counts, and "all" is handled apart from the list.
const char* const TRACE_CATEGORIES[] = {"uart", "pic", "line", "telnet", "fossil", "modem", "zmodem", "dos", "bios", "keys"};

}  // namespace

void AddSettingsCheck(SettingsCheck check) {
    // Adding the same function twice keeps one entry, so it runs once per parse.
    for (SettingsCheck c : Checks())
        if (c == check) return;
    Checks().push_back(check);
}

std::optional<Settings> ParseSettings(const std::vector<std::pair<std::string, std::string>>& vars,
                                      std::string& error) {
    Settings s;
    for (const auto& var : vars) {
        // Named references, not a structured binding: clang before 16
        // cannot capture a binding in the lambda below.
        const std::string& name = var.first;
        const std::string& value = var.second;
        // Stores the reason through the captured reference and returns nullopt, so a branch can
        // report and leave in one statement.
        const auto bad = [&](const std::string& why) {
            error = "bad setting " + name + "=" + value + ": " + why;
            return std::nullopt;
        };
        if (name.rfind("PC_COM", 0) == 0 && name.size() == 7 && name[6] >= '1' && name[6] <= '8') {
            // PC_COM3 fills com[2]. The text is stored as it stands; judging it is left to the
            // registered checks.
            s.com[name[6] - '1'] = value;
        } else if (name == "PC_UART") {
            const std::string u = Upper(value);
            if (u == "8250B" || u == "8250") s.uart = UartModel::U8250B;
            else if (u == "8250A" || u == "16450" || u == "8250A/16450") s.uart = UartModel::U16450;
            else if (u == "16550") s.uart = UartModel::U16550;
            else if (u == "16550A") s.uart = UartModel::U16550A;
            else return bad("expected 8250B, 16450, 16550 or 16550A");
        } else if (name == "PC_PACE" || name == "PC_FOSSIL") {
            const auto f = ParseFlag(value);
            if (!f) return bad("expected on or off");
            (name == "PC_PACE" ? s.pace : s.fossil) = *f;
        } else if (name.rfind("PC_DRIVE_", 0) == 0 && name.size() == 10 && std::isupper(static_cast<unsigned char>(name[9]))) {
            struct stat st{};
            if (value.empty() || value[0] != '/') return bad("expected an absolute host folder");
            if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return bad("no such folder");
            // The length test before name[9] keeps the index valid: PC_DRIVE_D is 10 characters
            // and fills drives[3].
            s.drives[name[9] - 'A'] = value;
        } else if (name == "PC_EMS_KB" || name == "PC_XMS_KB") {
            const auto kb = ParseKb(value);
            if (!kb) return bad("expected a size in kilobytes");
            (name == "PC_EMS_KB" ? s.emsKb : s.xmsKb) = *kb;
        } else if (name == "PC_SCREEN") {
            const std::string u = Upper(value);
            if (u == "TERMINAL" || u == "ON") s.screen = ScreenMode::Terminal;
            else if (u == "OFF") s.screen = ScreenMode::Off;
            else return bad("expected terminal or off");
        } else if (name == "PC_SCREEN_DUMP") {
            if (value.empty()) return bad("expected a file name");
            s.screenDump = value;
        } else if (name == "PC_KEYS") {
            s.keys = value;
        } else if (name == "PC_MODEL") {
            const std::string u = Upper(value);
            if (u == "AT") s.model = MachineModel::At;
            else if (u == "PS2" || u == "PS/2") s.model = MachineModel::Ps2;
            else if (u == "XT") s.model = MachineModel::Xt;
            else return bad("expected at, ps2 or xt");
        } else if (name == "PC_VIDEO") {
            const std::string u = Upper(value);
            if (u == "VGA") s.video = VideoAdapter::Vga;
            else if (u == "EGA") s.video = VideoAdapter::Ega;
            else if (u == "CGA") s.video = VideoAdapter::Cga;
            else if (u == "MONO" || u == "MDA") s.video = VideoAdapter::Mono;
            else return bad("expected vga, ega, cga or mono");
        } else if (name == "PC_CLOCK") {
            if (Upper(value) == "HOST" || value.empty()) {
                s.simulatedStartUs.reset();
            } else {
                const auto us = ParseStartTime(value);
                if (!us) return bad("expected host or a start time YYYY-MM-DDTHH:MM:SS");
                s.simulatedStartUs = us;
            }
        } else if (name == "PC_TRACE") {
            std::string rest = value;
            // A repeated PC_TRACE replaces the earlier list instead of adding to it.
            s.trace.clear();
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                std::string cat = rest.substr(0, comma);
                rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
                // Empty pieces are skipped, so "uart,,line" gives uart and line.
                if (cat.empty()) continue;
                bool known = cat == "all";
                for (const char* c : TRACE_CATEGORIES) known = known || cat == c;
                if (!known) return bad("unknown trace category '" + cat + "'");
                s.trace.push_back(cat);
            }
        } else if (name == "PC_TRACE_FILE") {
            if (value.empty()) return bad("expected a file name");
            // This holds only for the moment of parsing; SetTraceFile opens the file later and
            // stays on standard error if that fails.
            const std::string why = CheckWritableFile(value);
            if (!why.empty()) return bad(why);
            s.traceFile = value;
        } else if (name == "PC_KEEPALIVE") {
            const std::string u = Upper(value);
            // Zero has to be caught here because ParseCount starts at 1.
            if (u == "OFF" || u == "0") {
                s.keepAliveS = 0;
            } else {
                const auto seconds = ParseCount(value, Settings::MAX_KEEPALIVE_S);
                if (!seconds) {
                    return bad("expected off or seconds from 1 to " + std::to_string(Settings::MAX_KEEPALIVE_S));
                }
                s.keepAliveS = *seconds;
            }
        } else {
            // EnvironmentSettings passes on every name starting with PC_, so a misspelt or
            // unrelated one stops the program instead of being ignored.
            return bad("unknown setting");
        }
    }
    // Run after the loop so that each check sees the final values, defaults included, whatever
    // order the variables came in. The first complaint wins and is passed on without the "bad
    // setting" prefix.
    for (SettingsCheck check : Checks()) {
        std::string why = check(s);
        if (!why.empty()) {
            error = std::move(why);
            return std::nullopt;
        }
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> EnvironmentSettings() {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PC_", 3) != 0) continue;
        // Splits at the first equals sign, so a value may contain more: PC_KEYS=a=b gives PC_KEYS
        // and a=b.
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        vars.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return vars;
}

std::string PrintableSetting(const std::string& text) {
    // Control bytes in a value (a key script with a line end, an escape
    // sequence) would break the one-line message or drive the terminal.
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; this relies on the
        // unsigned copy, as a negative char would compare below 0x20.
        if (b < 0x20 || b == 0x7F) {
            // Room for a backslash, x, two digits and the closing null: a line feed becomes \x0A.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

Settings SettingsFromEnvironment(const char* program) {
    std::string error;
    auto s = ParseSettings(EnvironmentSettings(), error);
    if (!s) {
        // The reason may quote the raw value, so it is escaped here, at the point of output.
        std::fprintf(stderr, "%s: %s\n", program, PrintableSetting(error).c_str());
        std::exit(2);
    }
    return *s;
}

}  // namespace pc
