/*
 * Reads a script of characters, named keys and pauses and plays it as key presses through a device
 * attached to the machine. ParseKeyScript walks the text once and hands the inside of a brace pair
 * to ParsePause or ParseKey, so all syntax is settled before a key is fed. The settings check
 * parses a script only for its error text; Install parses it again, and the device loads the steps
 * into its feeder, which Pump then advances by the machine's clock. One global owns the attached
 * device, so a new Install replaces the former script.
 */
#include "pc/terminal/keyscript.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "base/cp437.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/terminal/keyfeed_internal.h"

namespace pc::keyscript {

namespace {

using terminal::KeyPress;
using terminal::NamedKey;

struct KeyName {
    const char* name;
    NamedKey key;
};

// ParseKey compares these with the lowered script text, so an entry with a capital letter would
// never match.
constexpr KeyName KEY_NAMES[] = {
    {"enter", NamedKey::Enter},   {"esc", NamedKey::Esc},        {"escape", NamedKey::Esc},
    {"tab", NamedKey::Tab},       {"bksp", NamedKey::Backspace}, {"backspace", NamedKey::Backspace},
    {"f1", NamedKey::F1},         {"f2", NamedKey::F2},          {"f3", NamedKey::F3},
    {"f4", NamedKey::F4},         {"f5", NamedKey::F5},          {"f6", NamedKey::F6},
    {"f7", NamedKey::F7},         {"f8", NamedKey::F8},          {"f9", NamedKey::F9},
    {"f10", NamedKey::F10},       {"f11", NamedKey::F11},        {"f12", NamedKey::F12},
    {"up", NamedKey::Up},         {"down", NamedKey::Down},      {"left", NamedKey::Left},
    {"right", NamedKey::Right},   {"home", NamedKey::Home},      {"end", NamedKey::End},
    {"pgup", NamedKey::PgUp},     {"pageup", NamedKey::PgUp},    {"pgdn", NamedKey::PgDn},
    {"pagedown", NamedKey::PgDn}, {"ins", NamedKey::Ins},        {"insert", NamedKey::Ins},
    {"del", NamedKey::Del},       {"delete", NamedKey::Del},
};

struct ModifierName {
    const char* prefix;
    uint8_t mod;
};
constexpr ModifierName MODIFIERS[] = {
    {"shift-", terminal::MOD_SHIFT}, {"ctrl-", terminal::MOD_CTRL}, {"alt-", terminal::MOD_ALT}};

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for negative values, which UTF-8 bytes are
    // where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// UTF-8 bytes after the first have the form 10xxxxxx: é is C3 A9, and A9 & C0 gives 80, so
// counting the other bytes counts characters.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string At(std::size_t character) {
    return " at character " + std::to_string(character);
}

// The PC byte of one character of the script.
std::optional<uint8_t> PcByte(char32_t u) {
    // Control characters have no glyph of their own to look up.
    if (u < 0x20 || u == 0x7F) return static_cast<uint8_t>(u);
    return base::UnicodeToCp437(u);
}

std::optional<ScriptStep> ParsePause(std::string_view digits) {
    // Seven digits are enough for the longest pause, 3600000, and keep ms at or below 9999999, far
    // from overflow. Leading zeros count too, so 00000001 is refused.
    if (digits.empty() || digits.size() > 7) return std::nullopt;
    int64_t ms = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    if (ms > MAX_PAUSE_MS) return std::nullopt;
    return ScriptStep{{}, ms};
}

// The inside of {…}: a named key or one character, with modifiers.
std::optional<KeyPress> ParseKey(std::string_view body) {
    uint8_t mods = 0;
    // Prefixes may come in any order, and a repeated one changes nothing. Alt-Shift-Up loses Alt-
    // in the first pass and Shift- in the second; a third finds nothing and ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (const ModifierName& m : MODIFIERS) {
            const std::size_t len = std::char_traits<char>::length(m.prefix);
            // The strict comparison leaves at least one byte for the key itself, so {Shift-} keeps
            // its text and ends as an unknown key.
            if (body.size() > len && Lower(body.substr(0, len)) == m.prefix) {
                mods |= m.mod;
                body.remove_prefix(len);
                more = true;
            }
        }
    }
    // Names ignore case, but a single character is decoded from body itself, so {Alt-C} and
    // {Alt-c} pass on different bytes.
    const std::string name = Lower(body);
    for (const KeyName& k : KEY_NAMES)
        if (name == k.name) return terminal::NamedKeyPress(k.key, mods);
    if (name == "space") return terminal::CharKeyPress(' ', mods);
    if (body.empty()) return std::nullopt;
    std::size_t i = 0;
    const auto u = base::DecodeUtf8(body, i);
    // One character must fill the whole body: {Foo} decodes F, leaves i at 1 of 3 and is refused.
    if (!u || i != body.size()) return std::nullopt;
    const auto byte = PcByte(*u);
    if (!byte) return std::nullopt;
    // CharKeyPress gives nothing for a control byte, so an unmodified character goes through
    // ByteKeyPress.
    if (mods == 0) return terminal::ByteKeyPress(*byte);
    return terminal::CharKeyPress(*byte, mods);
}

// An empty result means the setting is accepted.
std::string CheckKeys(const Settings& settings) {
    if (settings.keys.empty()) return {};
    std::string why;
    if (ParseKeyScript(settings.keys, why)) return {};
    return "bad setting PC_KEYS=" + settings.keys + ": " + why;
}

// Registered before main, so the check runs while the settings are parsed
// and a bad script stops the program before it boots. It stays in the file
// of Install, which the boot calls, so that every program able to boot links
// it in: a static library leaves out an object file nobody calls into.
struct CheckRegistrar {
    CheckRegistrar() { AddSettingsCheck(CheckKeys); }
};
CheckRegistrar g_registrar;

class KeyScriptDevice final : public Device {
public:
    explicit KeyScriptDevice(const std::vector<ScriptStep>& steps)
        : feeder_(terminal::KeyFeeder::Pace::OneAtATime) {
        for (const ScriptStep& s : steps) {
            // Zero counts as a pause, so {wait:0} is not mistaken for a key; key steps carry -1.
            if (s.pauseMs >= 0) {
                feeder_.AddPause(s.pauseMs * 1000);
            } else {
                feeder_.Add(s.key);
            }
        }
    }
    void Pump() override {
        if (!feeder_.Idle()) feeder_.Service(MachineNowUs());
    }
    int64_t NextDueUs() override { return feeder_.NextDueUs(); }

private:
    terminal::KeyFeeder feeder_;
};

struct KeyScriptModule {
    std::unique_ptr<KeyScriptDevice> device;
};

KeyScriptModule g_keyscript;

} // namespace

std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view s, std::string& error) {
    std::vector<ScriptStep> steps;
    std::size_t pos = 0;
    std::size_t character = 1;
    while (pos < s.size()) {
        if (s[pos] == '{') {
            // Tested before the search for a closing brace, so {{Up} types the four characters
            // {Up} and not a cursor key.
            if (pos + 1 < s.size() && s[pos + 1] == '{') {
                steps.push_back({terminal::ByteKeyPress('{'), -1});
                pos += 2;
                character += 2;
                continue;
            }
            const std::size_t close = s.find('}', pos + 1);
            if (close == std::string_view::npos) {
                error = "unclosed {" + At(character);
                return std::nullopt;
            }
            const std::string_view body = s.substr(pos + 1, close - pos - 1);
            // Only the start of the body is tried, so a modifier before wait: makes it an unknown
            // key.
            if (Lower(body.substr(0, 5)) == "wait:") {
                const auto pause = ParsePause(body.substr(5));
                if (!pause) {
                    error = "bad pause {" + std::string(body) + "}" + At(character) +
                            " (milliseconds up to " + std::to_string(MAX_PAUSE_MS) + ")";
                    return std::nullopt;
                }
                steps.push_back(*pause);
            } else {
                const auto key = ParseKey(body);
                if (!key) {
                    error = "unknown key {" + std::string(body) + "}" + At(character);
                    return std::nullopt;
                }
                steps.push_back({*key, -1});
            }
            // Both braces are counted: in a{Up}b the brace is character 2, four characters follow
            // the count, and b is character 6.
            for (std::size_t i = pos; i <= close; ++i)
                if (!IsContinuation(s[i])) ++character;
            pos = close + 1;
            continue;
        }
        // DecodeUtf8 moves pos past the character, which is what advances the loop here.
        const auto u = base::DecodeUtf8(s, pos);
        if (!u) {
            error = "bad UTF-8" + At(character);
            return std::nullopt;
        }
        const auto byte = PcByte(*u);
        if (!byte) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*u));
            error = std::string("no PC character for ") + hex + At(character);
            return std::nullopt;
        }
        steps.push_back({terminal::ByteKeyPress(*byte), -1});
        ++character;
    }
    return steps;
}

void Install(const Settings& settings) {
    AddSettingsCheck(CheckKeys);
    if (g_keyscript.device) {
        // The machine was given a bare pointer, so the device is detached before it is destroyed.
        // This comes ahead of the early returns, so an empty or bad script also ends the former
        // one.
        DetachDevice(g_keyscript.device.get());
        g_keyscript.device.reset();
    }
    if (settings.keys.empty()) return;
    std::string why;
    const auto steps = ParseKeyScript(settings.keys, why);
    if (!steps) {
        // Settings read from the environment were checked already; these
        // were made by hand.
        std::fprintf(stderr, "bad setting PC_KEYS=%s: %s\n", settings.keys.c_str(), why.c_str());
        return;
    }
    g_keyscript.device = std::make_unique<KeyScriptDevice>(*steps);
    AttachDevice(g_keyscript.device.get());
}

} // namespace pc::keyscript
