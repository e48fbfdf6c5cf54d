// Pipe and @X colour codes: what each code becomes for an ANSI caller, that
// any other caller gets the text without them, and what is not a code.

#include <gtest/gtest.h>

#include <string>

#include "kit/core/kit_state.h"
#include "kit/output/colour_codes.h"

namespace {

using base::Text;
using kit::KitState;

const std::string ESC = "\x1b";
const std::string COLOUR_1 = ESC + "[1;31m";
const std::string COLOUR_4 = ESC + "[0;36m";

struct CodeRow {
    const char* input;
    std::string ansi;     // for an ANSI caller
    std::string removed;  // for any other caller
};

class ColourCodes : public testing::Test {
protected:
    void SetUp() override {
        kit::ResetKitState();
        KitState.HostConfig.SetColourString(1, Text(COLOUR_1));
        KitState.HostConfig.SetColourString(4, Text(COLOUR_4));
    }
    void TearDown() override { kit::ResetKitState(); }

    static void Check(void (*translate)(Text&), const CodeRow& row) {
        for (const bool ansi : {true, false}) {
            KitState.AnsiCaller = ansi;
            Text text = row.input;
            translate(text);
            EXPECT_EQ(text.Str(), ansi ? row.ansi : row.removed)
                << "input " << row.input << (ansi ? " for an ANSI caller" : " for a caller without ANSI");
        }
    }
};

TEST_F(ColourCodes, PipeCodes) {
    const CodeRow rows[] = {
        {"|07Hi", ESC + "[0;37mHi", "Hi"},
        {"|00", ESC + "[0;30m", ""},
        {"|09", ESC + "[0;1;34m", ""},
        {"|15", ESC + "[0;1;37m", ""},
        {"|20", ESC + "[5;30m", ""},
        {"|24", ESC + "[5;31m", ""},
        {"|35", ESC + "[5;1;37m", ""},
        {"|40", ESC + "[40m", ""},
        {"|47", ESC + "[47m", ""},
        {"|51", COLOUR_1, ""},
        {"|54", COLOUR_4, ""},
        {"|52", "", ""},  // an empty colour string
        // Codes without an entry are removed for every caller.
        {"a|16b|19c|36d|39e|48f|50g|55h|59i", "abcdefghi", "abcdefghi"},
        // Not codes: a letter after the first digit, a first digit above 5,
        // too few characters left.
        {"|4x", "|4x", "|4x"},
        {"|612", "|612", "|612"},
        {"|60", "|60", "|60"},
        {"end|", "end|", "end|"},
        {"end|0", "end|0", "end|0"},
        {"||07", "|" + ESC + "[0;37m", "|"},
        // Backgrounds are PC colours too: 4 is red, ANSI's 41, as in @X4F.
        {"|15|44", ESC + "[0;1;37m" + ESC + "[41m", ""},
        {"|41", ESC + "[44m", ""},
        {"no codes at all", "no codes at all", "no codes at all"},
    };
    for (const CodeRow& row : rows)
        Check(kit::TranslatePipeCodes, row);
}

TEST_F(ColourCodes, AtXCodes) {
    const std::string reset = ESC + "[0m";
    const std::string blink = ESC + "[5m";
    const CodeRow rows[] = {
        {"@X07", reset + ESC + "[0;37m", ""},
        {"@X0FHi", reset + ESC + "[1;37mHi", "Hi"},
        {"@X08", reset + ESC + "[1;30m", ""},
        {"@X17", ESC + "[0;37;44m", ""},
        {"@X1E", ESC + "[1;33;44m", ""},
        {"@X1F", ESC + "[0;1;44m", ""},
        {"@x1f", ESC + "[0;1;44m", ""},
        {"@X4F", ESC + "[0;1;41m", ""},
        {"@X70", ESC + "[0;30;47m", ""},
        {"@X6a", ESC + "[1;32;43m", ""},
        {"@X80", ESC + "[0;30m" + blink, ""},
        {"@X84", ESC + "[0;31m" + blink, ""},
        {"@X88", ESC + "[1;30m" + blink, ""},
        {"@X8C", ESC + "[0;31m" + blink, ""},
        {"@X8F", ESC + "[0;37m" + blink, ""},
        {"@X90", ESC + "[00m", ""},
        {"@X91", COLOUR_1, ""},
        {"@X94", COLOUR_4, ""},
        {"@X92", "", ""},
        {"a@X95b@X9Ac@X9Fd", "abcd", "abcd"},
        // Not codes: the background must be a decimal digit, the foreground
        // a hexadecimal one, and all three characters must be there.
        {"@XA0", "@XA0", "@XA0"},
        {"@XG0", "@XG0", "@XG0"},
        {"@X0G", "@X0G", "@X0G"},
        {"@Y07", "@Y07", "@Y07"},
        {"end@X0", "end@X0", "end@X0"},
        {"@@X07", "@" + reset + ESC + "[0;37m", "@"},
        // An @ that starts no code stays, and the codes after it still count.
        {"mail me@host.net @X0Fnow", "mail me@host.net " + reset + ESC + "[1;37mnow", "mail me@host.net now"},
    };
    for (const CodeRow& row : rows)
        Check(kit::TranslateAtXCodes, row);
}

// Expansions and the rest of the text are cut at 255 together.
TEST_F(ColourCodes, ResultIsCutAt255) {
    KitState.AnsiCaller = true;
    std::string pipes;
    for (int i = 0; i < 85; ++i)
        pipes += "|07";
    Text text(pipes);
    kit::TranslatePipeCodes(text);
    std::string expected;
    while (expected.size() < 255)
        expected += ESC + "[0;37m";
    EXPECT_EQ(text.Str(), expected.substr(0, 255));

    // A code near the end whose expansion overflows pushes the tail out.
    Text atx(std::string(250, 'a') + "@X07bc");
    kit::TranslateAtXCodes(atx);
    EXPECT_EQ(atx.Str(), std::string(250, 'a') + ESC + "[0m" + ESC);
}

}  // namespace
