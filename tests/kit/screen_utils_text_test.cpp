// The pure formatting services: ANSI colour sequences, padding and centring,
// number conversions. None of them needs a machine.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/screen/screen_utils.h"

namespace {

using base::Text;

// Compares the results of the formatting functions with fixed texts, mostly in tables whose
// failure messages name the input. The colour functions return a sequence without its closing m,
// so a foreground and a background part can be joined before the caller ends them. The padding
// functions give exactly the width asked for, cutting if they must, while the number functions
// treat the width as a minimum and keep every digit as long as the result fits a Text.
TEST(AnsiColourCode, ForegroundForEveryColourAndBlink) {
    struct Row {
        uint8_t colour;
        const char* expected;
    };
    // Adding 128 means blink and puts 5 in place of the leading 0. What remains is bold above 7,
    // and its low three bits choose the digit in ANSI order, where blue is 4 and red is 1. So 140
    // is 128 + 12: blink, bold, and 12 & 7 = 4 gives 31. In the same way 20 is above 7, hence
    // bold, and 20 & 7 = 4 gives 31 again.
    const Row rows[] = {
        {0, "\x1b[0;30"},
        {1, "\x1b[0;34"},
        {2, "\x1b[0;32"},
        {3, "\x1b[0;36"},
        {4, "\x1b[0;31"},
        {5, "\x1b[0;35"},
        {6, "\x1b[0;33"},
        {7, "\x1b[0;37"},
        {8, "\x1b[0;1;30"},
        {9, "\x1b[0;1;34"},
        {10, "\x1b[0;1;32"},
        {11, "\x1b[0;1;36"},
        {12, "\x1b[0;1;31"},
        {13, "\x1b[0;1;35"},
        {14, "\x1b[0;1;33"},
        {15, "\x1b[0;1;37"},
        {128, "\x1b[5;30"},
        {135, "\x1b[5;37"},
        {136, "\x1b[5;1;30"},
        {140, "\x1b[5;1;31"},
        {143, "\x1b[5;1;37"},
        // Out of the colour range: the low three bits pick the digit.
        {20, "\x1b[0;1;31"},
        {255, "\x1b[5;1;37"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kit::AnsiForegroundCode(row.colour), row.expected) << "colour=" << int(row.colour);
    }
}

TEST(AnsiColourCode, BackgroundStartingOrContinuing) {
    struct Row {
        uint8_t colour;
        bool continuing;
        const char* expected;
    };
    // Continuing replaces the escape and bracket with a semicolon. Backgrounds have no bright
    // form: 9 keeps its low three bits, 1, and gives 44 like plain blue.
    const Row rows[] = {
        {0, false, "\x1b[40"}, {1, false, "\x1b[44"}, {4, false, "\x1b[41"}, {6, false, "\x1b[43"},
        {7, false, "\x1b[47"}, {0, true, ";40"},      {3, true, ";46"},      {5, true, ";45"},
        {7, true, ";47"},      {9, true, ";44"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kit::AnsiBackgroundCode(row.colour, row.continuing), row.expected)
            << "colour=" << int(row.colour) << " continuing=" << row.continuing;
    }
    // The two parts make one complete sequence once the caller adds "m".
    EXPECT_EQ(kit::AnsiForegroundCode(14) + kit::AnsiBackgroundCode(1, true) + Text("m"), "\x1b[0;1;33;44m");
}

TEST(TextFormatting, PadAndCentre) {
    const Text forty = Text::Repeat('x', 30) + Text("0123456789");
    // The cut falls on the right: the ten digits go and the 30 x's stay.
    EXPECT_EQ(kit::PadText(forty, 30, '.'), Text::Repeat('x', 30));
    EXPECT_EQ(kit::PadText("", 30, '-'), Text::Repeat('-', 30));
    EXPECT_EQ(kit::PadText("abc", 6, ' '), "abc   ");
    EXPECT_EQ(kit::PadText("abc", 0, ' '), "");

    // Of the 5 spare places 5 / 2 = 2 go to the left, and the odd one goes to the right.
    EXPECT_EQ(kit::CentreText("abc", 8, '*'), "**abc***");
    EXPECT_EQ(kit::CentreText("abcd", 8, '*'), "**abcd**");
    EXPECT_EQ(kit::CentreText("0123456789", 6, '*'), "234567");  // characters 3 to 8
    // Eleven characters are 5 too many: 2 go from the left and 3 from the right, so the cut starts
    // at the same character as with ten.
    EXPECT_EQ(kit::CentreText("01234567890", 6, '*'), "234567");
    EXPECT_EQ(kit::CentreText("", 3, '\xc4'), "\xc4\xc4\xc4");
    EXPECT_EQ(kit::CentreText("abc", 3, '*'), "abc");
    // A title in the 80-column frame line keeps its full width.
    EXPECT_EQ(kit::CentreText(" Chat ", 80, '\xc4').Length(), 80u);
}

TEST(TextFormatting, LeftUpperTwoDigits) {
    EXPECT_EQ(kit::LeftText("Tuesday", 3), "Tue");
    EXPECT_EQ(kit::LeftText("Tu", 3), "Tu");
    EXPECT_EQ(kit::LeftText("Tue", 0), "");
    // Only a-z change: code page 437 letters such as 0x84 stay as they are.
    EXPECT_EQ(kit::UpperText("abc xyz {}\x84 AZ 09"), "ABC XYZ {}\x84 AZ 09");
    EXPECT_EQ(kit::TwoDigits(0), "00");
    EXPECT_EQ(kit::TwoDigits(7), "07");
    EXPECT_EQ(kit::TwoDigits(10), "10");
    // Two digits are the least it gives, not the most: a longer number stays whole.
    EXPECT_EQ(kit::TwoDigits(1996), "1996");
}

TEST(NumberText, TextToInt) {
    struct Row {
        const char* text;
        int16_t expected;
    };
    // The whole text has to be a number, so a blank or a stray character anywhere gives 0. Values
    // outside 16 bits give 0 too instead of wrapping, as 32768 would to -32768. A caller therefore
    // cannot tell "0" from bad input.
    const Row rows[] = {
        {"", 0},          {"0", 0},           {"12", 12},   {"-5", -5},    {"+7", 7},    {"007", 7},
        {"32767", 32767}, {"-32768", -32768}, {"32768", 0}, {"-32769", 0}, {"99999", 0}, {"123456789012", 0},
        {"12a", 0},       {"a12", 0},         {" ", 0},     {" 12", 0},    {"12 ", 0},   {"-", 0},
        {"+", 0},         {"--5", 0},         {"1-2", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kit::TextToInt(row.text), row.expected) << "text=\"" << row.text << "\"";
    }
}

TEST(NumberText, IntToTextWidths) {
    struct Row {
        int32_t value;
        uint8_t width;
        const char* expected;
    };
    // Numbers are set to the right, and one wider than its field is not cut: -123 in width 2 keeps
    // its four characters. The smallest value is written as a subtraction because 2147483648 does
    // not fit an int.
    const Row rows[] = {
        {0, 0, "0"},
        {42, 0, "42"},
        {42, 1, "42"},
        {42, 3, " 42"},
        {42, 5, "   42"},
        {-7, 3, " -7"},
        {-123, 2, "-123"},
        {2147483647, 0, "2147483647"},
        {-2147483647 - 1, 12, " -2147483648"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kit::IntToText(row.value, row.width), row.expected)
            << "value=" << row.value << " width=" << int(row.width);
    }
    // The largest width a byte can ask for is also the most a Text holds: 254 blanks and the
    // digit.
    EXPECT_EQ(kit::IntToText(1, 255).Length(), 255u);
}

TEST(NumberText, RealToTextFixedPoint) {
    struct Row {
        double value;
        uint8_t width;
        uint8_t decimals;
        const char* expected;
    };
    // Halves round away from zero, so 2.5 gives 3 and -1.25 gives -1.3, where rounding to even
    // would give 2 and -1.2. A negative value that rounds to zero loses its sign: -0.004 gives
    // 0.00.
    const Row rows[] = {
        {3.14159, 0, 2, "3.14"},  {3.14159, 8, 2, "    3.14"}, {2.5, 6, 0, "     3"},
        {-1.25, 7, 1, "   -1.3"}, {0.0, 4, 1, " 0.0"},         {-0.004, 5, 2, " 0.00"},
        {1234.5, 3, 1, "1234.5"}, {12.0, 0, 3, "12.000"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kit::RealToText(row.value, row.width, row.decimals), row.expected)
            << "value=" << row.value << " width=" << int(row.width) << " decimals=" << int(row.decimals);
    }
    // A value wider than a text is cut at 255 rather than overrunning.
    EXPECT_EQ(kit::RealToText(1e300, 0, 2).Length(), 255u);
    // A value that is not a number still obeys the width, with two blanks before its three
    // letters, but the decimals have no effect.
    EXPECT_EQ(kit::RealToText(std::numeric_limits<double>::quiet_NaN(), 5, 1), "  Nan");
}

}  // namespace
