// Local keys: the fold of extended scan codes into one byte, and reading the
// BIOS keyboard with it.

#include <gtest/gtest.h>

#include <cstdint>

#include "kit/console/keys.h"
#include "pc/bios/bios.h"
#include "tests/support/support.h"

namespace {

// One case of the fold: scan is the scan byte of a key word whose character byte is 0, code the
// single byte it must become, and key only labels a failure.
struct FoldRow {
    const char* key;
    uint8_t scan;
    uint8_t code;
};

// The named keys the toolkit acts on, the keys that share a code with
// another, and both sides of every edge of the rule.
constexpr FoldRow FOLD_ROWS[] = {
    {"F1", 59, kit::KEY_F1},
    {"F10", 68, kit::KEY_F10},
    {"Home", 71, kit::KEY_HOME},
    {"Up", 72, kit::KEY_UP},
    {"PgUp", 73, kit::KEY_PGUP},
    {"Left", 75, kit::KEY_LEFT},
    {"Right", 77, kit::KEY_RIGHT},
    {"End", 79, kit::KEY_END},
    {"Down", 80, kit::KEY_DOWN},
    {"PgDn", 81, kit::KEY_PGDN},
    {"Insert", 82, kit::KEY_INSERT},
    {"Delete", 83, kit::KEY_DELETE},
    {"Alt-Q", 16, kit::KEY_ALT_Q},
    {"Alt-T", 20, kit::KEY_ALT_T},
    {"Alt-S", 31, kit::KEY_ALT_S},
    {"Alt-G", 34, kit::KEY_ALT_G},
    {"Alt-H", 35, kit::KEY_ALT_H},
    {"Alt-J", 36, kit::KEY_ALT_J},
    {"Alt-L", 38, kit::KEY_ALT_L},
    {"Alt-Z", 44, kit::KEY_ALT_Z},
    {"Alt-C", 46, kit::KEY_ALT_C},
    {"Shift-Tab", 15, 143},
    {"Ctrl-F11 (as Shift-Tab)", 137, 143},
    {"Ctrl-F12 (as Alt-Q)", 138, 144},
    {"Alt-F11 (as Alt-W)", 139, 145},
    {"Alt-F12 (as Alt-E)", 140, 146},
    {"Alt-9", 128, 134},
    {"Alt-P", 25, 153},
    {"Alt-A", 30, 158},
    {"Alt-M", 50, 178},
    {"Alt-8", 127, 255},
    {"Alt-Backspace (as Ctrl-N)", 14, 14},
    {"Alt-Esc", 1, 1},
    {"scan 0", 0, 0},
    {"scan 26", 26, 26},
    {"Alt-Enter", 28, 28},
    {"scan 29", 29, 29},
    {"Alt-;", 39, 39},
    {"Alt-\\", 43, 43},
    {"Alt-,", 51, 51},
    {"scan 58", 58, 58},
    {"scan 69", 69, 69},
    {"scan 70", 70, 70},
    {"keypad minus", 74, 74},
    {"keypad centre", 76, 76},
    {"keypad plus", 78, 78},
    {"scan 141", 141, 141},
    {"scan 255", 255, 255},
};

// The rows show three outcomes. Keys the fold knows gain 128, as Shift-Tab 15 gives 143 and Alt-8
// 127 gives 255. Scans 128 to 140 gain 6, as Alt-9 128 gives 134 and Alt-F12 140 gives 146. The
// others come back unchanged, 141 and 255 among them. Hence 15 and 137 both end as 143, and 16 and
// 138 both as 144.
TEST(KeyFold, FoldsEveryListedScanCode) {
    for (const FoldRow& row : FOLD_ROWS)
        EXPECT_EQ(kit::FoldScanCode(row.scan), row.code) << row.key << " (scan " << int(row.scan) << ")";
}

// Reading the BIOS keyboard needs the machine but no call, so no port is opened.
class LocalKeys : public testing_support::SimulatedMachine {};

TEST_F(LocalKeys, ReadLocalKeyReturnsCharactersAndFoldsExtendedKeys) {
    struct Row {
        const char* key;
        uint16_t word;
        uint8_t code;
    };
    // A character byte other than 0 is returned as it is, whatever the scan byte; only a 0 there
    // makes the scan code count. So Ctrl-N (character 14) and Alt-Backspace (scan 14) cannot be
    // told apart afterwards, and 0xE1 passes although its scan byte is 0.
    const Row rows[] = {
        {"a", pc::bios::MakeKey(0x1E, 'a'), 'a'},
        {"Esc", pc::bios::MakeKey(0x01, 27), 27},
        {"Ctrl-N", pc::bios::MakeKey(0x31, 14), 14},
        {"CP437 0xE1", pc::bios::MakeKey(0, 0xE1), 0xE1},
        {"F1", pc::bios::MakeKey(59, 0), kit::KEY_F1},
        {"Up", pc::bios::MakeKey(72, 0), kit::KEY_UP},
        {"Alt-C", pc::bios::MakeKey(46, 0), kit::KEY_ALT_C},
        {"Ctrl-F12", pc::bios::MakeKey(138, 0), 144},
        {"Alt-Backspace", pc::bios::MakeKey(14, 0), 14},
    };
    for (const Row& row : rows) {
        // Stops the test if the word did not get in, as the read below relies on a key being
        // there.
        ASSERT_TRUE(pc::bios::PushKey(row.word));
        EXPECT_EQ(kit::ReadLocalKey(), row.code) << row.key;
        EXPECT_FALSE(pc::bios::KeyInBuffer()) << row.key << ": one key word per key";
    }
}

}  // namespace
