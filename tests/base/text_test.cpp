/*
 * Checks the text type and its free routines at their limits: growth past 255 characters is cut,
 * positions count from 1, and a position out of range changes nothing or reads as zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

using base::Text;

TEST(Text, EveryWayOfGrowingCutsAt255) {
    const std::string long300(300, 'x');
    EXPECT_EQ(Text(long300).Length(), 255u);

    Text t(std::string(250, 'a'));
    t.Append("0123456789");
    EXPECT_EQ(t.Length(), 255u);
    // Only five of the ten digits fit after 250 letters, so '4' is the last one kept.
    EXPECT_EQ(t.Last(), '4');

    Text full(std::string(255, 'b'));
    full.Append('c');
    EXPECT_EQ(full.Length(), 255u);
    EXPECT_EQ(full.Last(), 'b');

    Text joined = Text(std::string(200, 'a')) + Text(std::string(100, 'b'));
    EXPECT_EQ(joined.Length(), 255u);
    EXPECT_EQ(joined.At(201), 'b');

    Text ins(std::string(250, 'a'));
    // Inserting at the front pushes the tail out: the ten digits stay and 245 of the 250 letters
    // follow.
    base::Insert(Text("0123456789"), ins, 1);
    EXPECT_EQ(ins.Length(), 255u);
    EXPECT_EQ(ins.First(), '0');
    EXPECT_EQ(ins.At(11), 'a');

    EXPECT_EQ(Text::Repeat('-', 400).Length(), 255u);
}

TEST(Text, KeepsArbitraryBytes) {
    // The count of 10 is needed because the literal begins with a zero byte, where a length found
    // by its terminator would be 0.
    const std::string bytes = std::string("\x00\x1b[0;37m\xff\xc4", 10);
    Text t(bytes);
    EXPECT_EQ(t.Length(), 10u);
    EXPECT_EQ(t.Str(), bytes);
    EXPECT_EQ(t.At(1), 0);
    EXPECT_EQ(t.At(9), 0xFF);
}

TEST(Text, OneBasedRoutines) {
    struct Case {
        const char* s;
        std::size_t index, count;
        const char* copy;
        const char* afterDelete;
    };
    const Case cases[] = {
        {"Hello", 1, 2, "He", "llo"},
        {"Hello", 4, 10, "lo", "Hel"},  // count runs past the end
        {"Hello", 5, 1, "o", "Hell"},
        {"Hello", 6, 1, "", "Hello"},  // just past the end
        {"Hello", 0, 2, "He", "Hello"},  // copy clamps the index, delete ignores it
        {"", 1, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " index " + std::to_string(c.index) + " count " + std::to_string(c.count));
        EXPECT_EQ(base::Copy(Text(c.s), c.index, c.count), c.copy);
        Text d(c.s);
        base::Delete(d, c.index, c.count);
        EXPECT_EQ(d, c.afterDelete);
    }

    EXPECT_EQ(base::Pos("ll", Text("Hello")), 3u);
    EXPECT_EQ(base::Pos("xyz", Text("Hello")), 0u);
    // An empty pattern counts as not found, not as a match at 1.
    EXPECT_EQ(base::Pos("", Text("Hello")), 0u);
    EXPECT_EQ(base::Pos('|', Text("a|b|c")), 2u);

    Text s("Held");
    // Position 4 is in front of the 'd': "Hel", "lo Wor", "d".
    base::Insert(Text("lo Wor"), s, 4);
    EXPECT_EQ(s, "Hello Word");
    base::Insert(Text("!"), s, 99);  // past the end appends
    EXPECT_EQ(s, "Hello Word!");
}

TEST(Text, OutOfRangeAccessIsHarmless) {
    Text t("ab");
    EXPECT_EQ(t.At(0), 0);
    EXPECT_EQ(t.At(3), 0);
    // Writing just past the end does not lengthen the text.
    t.Set(3, 'z');
    EXPECT_EQ(t, "ab");
    t.Set(2, 'z');
    EXPECT_EQ(t, "az");
    t.SetLength(1);
    EXPECT_EQ(t, "a");
}
