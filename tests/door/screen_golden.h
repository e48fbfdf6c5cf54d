#pragma once
// Golden screens: a screen dump (the text file of code page 437 glyphs and
// its .attr grid of attribute bytes, as PC_SCREEN_DUMP writes them) compared
// with the files kept under tests/door/golden/. Run a test with
// ZARNEX_UPDATE_GOLDEN=1 to write the golden files from what it got instead.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace door_testing {

// Cells left out of the comparison, 1-based and inclusive: the weather line
// of a run whose clock the test does not pin.
struct CellRange {
    uint8_t row;
    uint8_t fromColumn;
    uint8_t toColumn;
};

// Compares the dump at `dumpPath` (and `dumpPath`.attr) with the golden
// screen `name` (tests/door/golden/NAME.txt and NAME.txt.attr); a mismatch names
// the first differing row and shows both versions of it.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& dumpPath,
                                         const std::vector<CellRange>& skip = {});

// Row `row` (1-based) of a text dump as code page 437 bytes.
std::string DumpRow(const std::string& dumpPath, uint8_t row);

}  // namespace door_testing
