// PC_KEYS scripts: what good ones give, and the one-line reason a bad one is
// refused with while the settings are read, by the door too.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/core/settings.h"
#include "pc/terminal/keyscript.h"
#include "tests/support/support.h"

namespace pc::keyscript {

// Checks script parsing at three levels: the parser's steps and error text, the settings reader
// that wraps such an error, and the door program's exit code and output. The two parser tests walk
// tables, one script per row, and compare results exactly. Googletest calls PrintTo when a step
// comparison fails, finding it by argument-dependent lookup, so it has to stay in the namespace of
// ScriptStep and outside the unnamed one.
void PrintTo(const ScriptStep& s, std::ostream* os) {
    char buf[40];
    if (s.pauseMs >= 0) {
        std::snprintf(buf, sizeof buf, "wait %lld ms", static_cast<long long>(s.pauseMs));
    } else {
        std::snprintf(buf, sizeof buf, "%04X/%02X", s.key.key, s.key.shiftFlags);
    }
    *os << buf;
}

namespace {

// Bit flags, so a row can combine them: Ctrl-Shift-Up expects S | C.
constexpr uint8_t S = bios::KF_LEFT_SHIFT;
constexpr uint8_t C = bios::KF_CTRL;
constexpr uint8_t A = bios::KF_ALT;

// The character is in the low byte and the scan code in the high one: 0x1E61 is 'a' (0x61) with
// scan code 0x1E. The -1 marks a key step; zero would not do, because {wait:0} is a real pause of
// 0 ms.
ScriptStep Key(uint16_t key, uint8_t flags = 0) {
    return {{key, flags}, -1};
}
ScriptStep Pause(int64_t ms) {
    return {{}, ms};
}

TEST(KeyScriptParse, GoodScripts) {
    struct Row {
        const char* script;
        std::vector<ScriptStep> steps;
    };
    // Some rows pin down edge cases. A capital such as Z carries its character but no shift flag,
    // and key names ignore case. In "{{x}" the doubled brace gives one literal {, and the } that
    // follows is a plain key. In {Alt--} the first hyphen separates and the second is the key.
    const Row rows[] = {
        {"", {}},
        {"aZ1 ", {Key(0x1E61), Key(0x2C5A), Key(0x0231), Key(0x3920)}},
        {"{Enter}{Esc}{Tab}{Bksp}", {Key(0x1C0D), Key(0x011B), Key(0x0F09), Key(0x0E08)}},
        {"{F1}{F10}{F11}{F12}", {Key(0x3B00), Key(0x4400), Key(0x8500), Key(0x8600)}},
        {"{Up}{Down}{Left}{Right}", {Key(0x4800), Key(0x5000), Key(0x4B00), Key(0x4D00)}},
        {"{Home}{End}{PgUp}{PgDn}{Ins}{Del}",
         {Key(0x4700), Key(0x4F00), Key(0x4900), Key(0x5100), Key(0x5200), Key(0x5300)}},
        {"{Shift-Up}{Shift-Del}{Shift-F1}{Shift-Tab}",
         {Key(0x4800, S), Key(0x5300, S), Key(0x5400, S), Key(0x0F00, S)}},
        {"{Ctrl-F12}{Ctrl-Left}{Ctrl-PgUp}{Ctrl-A}",
         {Key(0x8A00, C), Key(0x7300, C), Key(0x8400, C), Key(0x1E01, C)}},
        {"{Alt-C}{Alt-q}{Alt-1}{Alt-0}{Alt-F11}",
         {Key(0x2E00, A), Key(0x1000, A), Key(0x7800, A), Key(0x8100, A), Key(0x8B00, A)}},
        {"{enter}{SHIFT-up}{alt-c}", {Key(0x1C0D), Key(0x4800, S), Key(0x2E00, A)}},
        {"{Ctrl-Shift-Up}", {Key(0x8D00, S | C)}},
        {"a{wait:250}b{wait:0}", {Key(0x1E61), Pause(250), Key(0x3062), Pause(0)}},
        {"{{x}", {Key(0x1A7B), Key(0x2D78), Key(0x1B7D)}},
        {"caf\xc3\xa9 \xe2\x96\x91",
         {Key(0x2E63), Key(0x1E61), Key(0x2166), Key(0x0082), Key(0x3920), Key(0x00B0)}},
        {"{Alt--}{Space}", {Key(0x8200, A), Key(0x3920)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "script \"" << r.script << "\"");
        std::string error;
        const auto steps = ParseKeyScript(r.script, error);
        // Must stop the test here, since the next line dereferences the result.
        ASSERT_TRUE(steps) << error;
        EXPECT_EQ(*steps, r.steps);
    }
}

TEST(KeyScriptParse, BadScriptsAreRefusedWithTheirPlace) {
    struct Row {
        const char* script;
        const char* error;
    };
    // Places count characters from 1, not bytes, and point at the opening brace. Two é and {Up}
    // take six characters, so {Bad} is at 7, though it starts at byte 9. The pause of 3600001 is
    // one past the limit.
    const Row rows[] = {
        {"abcdef{Foo}", "unknown key {Foo} at character 7"},
        {"{}", "unknown key {} at character 1"},
        {"{Shift-}", "unknown key {Shift-} at character 1"},
        {"{Alt-\xc3\xa9}", "unknown key {Alt-\xc3\xa9} at character 1"},
        {"{Ctrl-;}", "unknown key {Ctrl-;} at character 1"},
        {"{Shift-\x1d}", "unknown key {Shift-\x1d} at character 1"},
        {"{F13}", "unknown key {F13} at character 1"},
        {"\xc3\xa9\xc3\xa9{Up}{Bad}", "unknown key {Bad} at character 7"},
        {"ab{Enter", "unclosed { at character 3"},
        {"{wait:}", "bad pause {wait:} at character 1 (milliseconds up to 3600000)"},
        {"x{wait:12a}", "bad pause {wait:12a} at character 2 (milliseconds up to 3600000)"},
        {"{wait:3600001}", "bad pause {wait:3600001} at character 1 (milliseconds up to 3600000)"},
        {"ab\xe2\x82\xac", "no PC character for U+20AC at character 3"},
        {"a\xff", "bad UTF-8 at character 2"},
        {"a\xc3", "bad UTF-8 at character 2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "script \"" << r.script << "\"");
        // Fresh for each row, so a message left by an earlier script cannot satisfy the
        // comparison.
        std::string error;
        EXPECT_FALSE(ParseKeyScript(r.script, error));
        EXPECT_EQ(error, r.error);
    }
}

TEST(KeyScriptParse, BadScriptIsABadSettingBeforeBoot) {
    std::string error;
    EXPECT_FALSE(ParseSettings({{"PC_KEYS", "abcdef{Foo}"}}, error));
    EXPECT_EQ(error, "bad setting PC_KEYS=abcdef{Foo}: unknown key {Foo} at character 7");
    // Emptied so that a failure below shows only its own message.
    error.clear();
    const auto good = ParseSettings({{"PC_KEYS", "{Alt-C}x"}}, error);
    ASSERT_TRUE(good) << error;
    // The setting keeps the script as text, not as parsed steps.
    EXPECT_EQ(good->keys, "{Alt-C}x");
}

// The check is registered by the key script's own module, which the door
// must have linked in for the refusal to happen before it starts.
TEST(KeyScriptParse, TheDoorRefusesABadScriptBeforeItStarts) {
    const auto result = testing_support::RunProcess({testing_support::BinaryPath("lastcall")},
                                                    {{"PC_SCREEN", "off"}, {"PC_KEYS", "abcdef{Foo}"}});
    // The refusal goes to standard error alone, with the program's name in front and a newline
    // after it.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "lastcall: bad setting PC_KEYS=abcdef{Foo}: unknown key {Foo} at character 7\n");
    EXPECT_EQ(result.out, "");
}

} // namespace

} // namespace pc::keyscript
