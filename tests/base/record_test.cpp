#include <gtest/gtest.h>

#include "base/cp437.h"
#include "base/record.h"

using base::FixedRecord;
using base::Text;

namespace {

// Every byte of the record gets a recognisable value, so a field write that
// strays shows as a changed neighbour.
template <std::size_t N>
FixedRecord<N> Patterned() {
    FixedRecord<N> r;
    for (std::size_t i = 0; i < N; ++i) r.bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    return r;
}

template <std::size_t N>
void ExpectOnlyChanged(const FixedRecord<N>& before, const FixedRecord<N>& after, std::size_t from,
                       std::size_t width) {
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= from && i < from + width) continue;
        EXPECT_EQ(before.bytes[i], after.bytes[i]) << "byte " << i << " outside the field changed";
    }
}

}  // namespace

TEST(Record, NumbersAreLittleEndianAndStayInTheirField) {
    const auto before = Patterned<64>();
    auto r = before;
    r.SetU16(10, 0x1234);
    EXPECT_EQ(r.bytes[10], 0x34);
    EXPECT_EQ(r.bytes[11], 0x12);
    EXPECT_EQ(r.U16(10), 0x1234);
    ExpectOnlyChanged(before, r, 10, 2);

    r = before;
    r.SetS32(20, -2);
    EXPECT_EQ(r.U32(20), 0xFFFFFFFEu);
    EXPECT_EQ(r.S32(20), -2);
    ExpectOnlyChanged(before, r, 20, 4);

    r = before;
    r.SetS16(30, -300);
    EXPECT_EQ(r.S16(30), -300);
    EXPECT_EQ(r.U16(30), 65236);
    r.SetU8(63, 7);
    EXPECT_EQ(r.U8(63), 7);
}

TEST(Record, TextFieldsRoundTripAndClampTheirLength) {
    const auto before = Patterned<40>();
    auto r = before;
    r.SetStr(5, 10, Text("JOHN DOE"));
    EXPECT_EQ(r.Str(5, 10), "JOHN DOE");
    // Length byte and eight characters; the rest of the field is left as it was.
    ExpectOnlyChanged(before, r, 5, 9);

    r = before;
    r.SetStr(5, 10, Text("A NAME LONGER THAN TEN"));
    EXPECT_EQ(r.Str(5, 10), "A NAME LON");
    ExpectOnlyChanged(before, r, 5, 11);

    // A length byte above the width reads as the width, never past the field.
    r = before;
    r.bytes[0] = 200;
    for (int i = 1; i <= 4; ++i) r.bytes[i] = static_cast<uint8_t>('a' + i - 1);
    EXPECT_EQ(r.Str(0, 4), "abcd");
}

TEST(Record, FieldOutsideTheRecordStops) {
    FixedRecord<8> r;
    EXPECT_DEATH(r.U32(6), "outside");
    EXPECT_DEATH(r.SetStr(4, 4, Text("x")), "outside");
}

TEST(Cp437, GlyphsRoundTrip) {
    for (int c = 1; c < 256; ++c) {
        const char32_t u = base::Cp437ToUnicode(static_cast<uint8_t>(c));
        const auto back = base::UnicodeToCp437(u);
        ASSERT_TRUE(back.has_value()) << "byte " << c;
        EXPECT_EQ(*back, c) << "byte " << c;
    }
    EXPECT_EQ(base::Cp437ToUtf8("\xC4\xB3\xFA"), "─│·");
    EXPECT_EQ(base::Utf8ToCp437("27°C").value(), "27\xF8" "C");
    EXPECT_FALSE(base::Utf8ToCp437("€").has_value());
    EXPECT_FALSE(base::Utf8ToCp437("\xE2\x94").has_value());  // cut short
}
