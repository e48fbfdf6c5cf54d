/*
 * Checks a screen dump against a stored golden screen, or replaces the golden screen with the dump
 * when the environment asks for it. ReadGrid loads and checks the text and attribute files of one
 * screen, Mask hides the same cells in both screens, and MatchesGolden then compares them row by
 * row and stops at the first difference.
 */
#include "tests/door/screen_golden.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "base/cp437.h"
#include "tests/support/support.h"

namespace door_testing {

namespace {

constexpr std::size_t COLUMNS = 80;

// A final newline adds no extra row, and empty input gives no rows at all.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One row per line, each cell one byte: the text as PC bytes, the attributes
// as bytes from their hex digits.
struct Grid {
    std::vector<std::string> text;
    std::vector<std::string> attr;
};

std::optional<Grid> ReadGrid(const std::string& textPath, std::string& error) {
    Grid g;
    for (const std::string& line : Lines(testing_support::ReadFile(textPath))) {
        const std::optional<std::string> pc = base::Utf8ToCp437(line);
        // The width is measured after the conversion, because a glyph can take several bytes in
        // UTF-8 but takes one in code page 437.
        if (!pc || pc->size() != COLUMNS) {
            // g.text holds the rows accepted so far, so its size plus 1 is the 1-based number of
            // the bad row.
            error = textPath + ": row " + std::to_string(g.text.size() + 1) + " is not 80 cells";
            return std::nullopt;
        }
        g.text.push_back(*pc);
    }
    for (const std::string& line : Lines(testing_support::ReadFile(textPath + ".attr"))) {
        if (line.size() != 2 * COLUMNS) {
            error = textPath + ".attr: row " + std::to_string(g.attr.size() + 1) + " is not 80 cells";
            return std::nullopt;
        }
        std::string row;
        // Two hex digits make one cell: "8B" becomes the byte 0x8B.
        for (std::size_t i = 0; i < COLUMNS; ++i)
            row += static_cast<char>(std::stoi(line.substr(2 * i, 2), nullptr, 16));
        g.attr.push_back(row);
    }
    // Equal heights let the later code index attr with a row number checked against text alone.
    if (g.text.empty() || g.text.size() != g.attr.size()) {
        error = textPath + ": no screen, or text and attributes of different heights";
        return std::nullopt;
    }
    return g;
}

void Mask(Grid& g, const std::vector<CellRange>& skip) {
    for (const CellRange& r : skip) {
        if (r.row < 1 || r.row > g.text.size()) continue;
        for (std::size_t col = r.fromColumn; col <= r.toColumn && col <= COLUMNS; ++col) {
            // The same filler goes into both grids, so masked cells compare equal whatever was
            // drawn there.
            g.text[r.row - 1][col - 1] = '?';
            g.attr[r.row - 1][col - 1] = '?';
        }
    }
}

std::string HexRow(const std::string& attrs) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // As an unsigned char 0x8B is 139 and a >> 4 is 8; a negative value would index outside the
    // digits.
    for (unsigned char a : attrs) {
        out += digits[a >> 4];
        out += digits[a & 0x0F];
    }
    return out;
}

std::string GoldenBase(const std::string& name) {
    return testing_support::SourcePath("tests/door/golden/" + name);
}

}  // namespace

::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& dumpPath,
                                         const std::vector<CellRange>& skip) {
    const std::string golden = GoldenBase(name);
    const char* update = std::getenv("ZARNEX_UPDATE_GOLDEN");
    // Unset, empty and "0" all mean compare. With another value the dump is copied as it is,
    // without ReadGrid's checks or the mask, and the result is a success with nothing compared.
    if (update && *update && std::string(update) != "0") {
        testing_support::WriteFile(golden + ".txt", testing_support::ReadFile(dumpPath));
        testing_support::WriteFile(golden + ".txt.attr", testing_support::ReadFile(dumpPath + ".attr"));
        return ::testing::AssertionSuccess() << "golden screen " << name << " written";
    }
    std::string error;
    std::optional<Grid> got = ReadGrid(dumpPath, error);
    if (!got) return ::testing::AssertionFailure() << error;
    std::optional<Grid> want = ReadGrid(golden + ".txt", error);
    if (!want) return ::testing::AssertionFailure() << error;
    Mask(*got, skip);
    Mask(*want, skip);
    if (got->text.size() != want->text.size())
        return ::testing::AssertionFailure() << "screen of " << got->text.size() << " rows, golden " << name
                                             << " has " << want->text.size();
    for (std::size_t r = 0; r < got->text.size(); ++r) {
        // Text comes before attributes, so a row that differs in both is reported by its text.
        if (got->text[r] != want->text[r])
            return ::testing::AssertionFailure() << "golden " << name << ", text of row " << r + 1
                                                 << "\n  got:  [" << base::Cp437ToUtf8(got->text[r])
                                                 << "]\n  want: [" << base::Cp437ToUtf8(want->text[r]) << "]";
        if (got->attr[r] != want->attr[r])
            return ::testing::AssertionFailure()
                   << "golden " << name << ", attributes of row " << r + 1
                   << "\n  got:  " << HexRow(got->attr[r]) << "\n  want: " << HexRow(want->attr[r]);
    }
    return ::testing::AssertionSuccess();
}

std::string DumpRow(const std::string& dumpPath, uint8_t row) {
    const std::vector<std::string> lines = Lines(testing_support::ReadFile(dumpPath));
    // A row outside the dump and a line with no code page 437 form both give an empty string.
    if (row < 1 || row > lines.size()) return {};
    return base::Utf8ToCp437(lines[row - 1]).value_or(std::string());
}

}  // namespace door_testing
