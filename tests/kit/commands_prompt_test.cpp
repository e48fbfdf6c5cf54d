// The file-name prompt of the type-file and send-file commands: the keys it
// takes and ignores, read straight from the BIOS (an extended key as 0 and
// its scan code), what it shows on the bar's rows while it edits, and the
// bar and cursor as they were afterwards. The keys come from the machine's
// key script, one at a time as the prompt takes them.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/commands.h"
#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "pc/bios/console.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "tests/kit/status_bar_screen.h"

namespace {

using kit::KitState;
using kit_testing::CursorScreenColumn;
using kit_testing::CursorScreenRow;
using kit_testing::ScreenText;

const std::string TYPE_TITLE = "[ ^Enter path + filename to display or Esc to quit^ ]";

// The bar's rows and the cursor at one moment of the machine's clock.
class Snapshot : public pc::Device {
public:
    explicit Snapshot(int64_t atUs) : atUs_(atUs) {}
    void Pump() override {
        if (taken || pc::MachineClock().MonotonicUs() < atUs_) return;
        taken = true;
        row1 = ScreenText(1);
        row2 = ScreenText(2);
        column = CursorScreenColumn();
        row = CursorScreenRow();
    }
    bool taken = false;
    std::string row1, row2;
    uint8_t column = 0, row = 0;

private:
    int64_t atUs_;
};

class FileNamePrompt : public kit_testing::BarTest {
protected:
    // Boots again with the keys the sysop will type.
    void Type(const std::string& keys) {
        settings.keys = keys;
        Reboot();
        PrepareDoor();
    }
};

TEST_F(FileNamePrompt, KeysItTakesAndKeysItIgnores) {
    struct Row {
        const char* name;
        std::string keys;
        std::string expected;
    };
    const Row rows[] = {
        {"a plain name", "c:\\files\\readme.txt{Enter}", "c:\\files\\readme.txt"},
        {"76 characters, the 77th refused", std::string(76, 'a') + "bc{Enter}", std::string(76, 'a')},
        // Ç é Ü are 80h, 82h, 9Ah; ¢ (9Bh), the no-break space (FFh) and │
        // (B3h) lie above 154.
        {"accented letters taken, symbols ignored", "\u00C7\u00A2\u00E9\u00A0\u2502\u00DC{Enter}",
         "\x80\x82\x9A"},
        {"backspace on an empty name does nothing", "{Bksp}ab{Bksp}c{Bksp}{Bksp}{Bksp}d{Enter}", "d"},
        {"control bytes are ignored, and so are scan codes below 32", "a{Tab}{Alt-Q}b{Enter}", "ab"},
        {"ESC ends with nothing", "some.txt{Esc}", ""},
        {"Up types the H of its scan code, F1 the semicolon", "{Up}{F1}{Enter}", "H;"},
        {"Alt keys are no hot keys here", "{Alt-J}{Alt-C}{Enter}", "$."},
    };
    for (const Row& row : rows) {
        Type(row.keys);
        const uint8_t column = CursorScreenColumn(), screenRow = CursorScreenRow();
        const uint8_t attr = pc::console::TextAttr();
        EXPECT_EQ(kit::PromptFileName(TYPE_TITLE).Str(), row.expected) << row.name;
        // The bar, hidden before, is gone again with the door's rows under
        // it, and the door's cursor and colour are where they were.
        EXPECT_FALSE(KitState.BarShown) << row.name;
        EXPECT_EQ(pc::console::WindowTop(), 1) << row.name;
        EXPECT_EQ(ScreenText(1), "door row 1") << row.name;
        EXPECT_EQ(ScreenText(2), "door row 2") << row.name;
        EXPECT_EQ(CursorScreenColumn(), column) << row.name;
        EXPECT_EQ(CursorScreenRow(), screenRow) << row.name;
        EXPECT_EQ(pc::console::TextAttr(), attr) << row.name;
    }
}

TEST_F(FileNamePrompt, EditsOnTheBarsRows) {
    Type("abc\u00E9{Bksp}{wait:1000}{Enter}");
    Snapshot snapshot(pc::MachineClock().MonotonicUs() + 500000);
    pc::AttachDevice(&snapshot);
    EXPECT_EQ(kit::PromptFileName(TYPE_TITLE).Str(), "abc");
    pc::DetachDevice(&snapshot);
    ASSERT_TRUE(snapshot.taken);
    // The title centred in a rule, the name over a row of dots; the two
    // "^" of each line are not shown.
    std::string title = " ";
    title.append(13, '\xC4').append("[ Enter path + filename to display or Esc to quit ]").append(14, '\xC4');
    EXPECT_EQ(snapshot.row1, title);
    std::string field = " [abc";
    field.append(73, '\xFA').append("]");
    EXPECT_EQ(snapshot.row2, field);
    EXPECT_EQ(snapshot.column, 6);
    EXPECT_EQ(snapshot.row, 2);
}

TEST_F(FileNamePrompt, ThePageThatWasShowingComesBack) {
    Type("x{Enter}");
    kit::ShowBarPage(2);
    const uint8_t column = CursorScreenColumn(), screenRow = CursorScreenRow();
    EXPECT_EQ(kit::PromptFileName(TYPE_TITLE).Str(), "x");
    EXPECT_TRUE(KitState.BarShown);
    EXPECT_EQ(KitState.BarPage, 2);
    EXPECT_EQ(ScreenText(1).substr(0, 10), " LvL [100]");
    EXPECT_EQ(pc::console::WindowTop(), 3);
    EXPECT_EQ(CursorScreenColumn(), column);
    EXPECT_EQ(CursorScreenRow(), screenRow);
}

}  // namespace
