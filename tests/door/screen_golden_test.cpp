// The whole screen of the sample node, drawn on the local console as the
// door draws it for an ANSI caller and for a plain one, against golden
// screens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "door/last_callers.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/core/clock.h"
#include "pc/terminal/screendump.h"
#include "tests/door/screen_fixture.h"
#include "tests/door/screen_golden.h"

namespace {

using door_testing::MatchesGolden;

class SampleNodeScreen : public door_testing::DoorScreen {
protected:
    void SetUp() override {
        DoorScreen::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previousDir_ = here;
        // The opening screen is looked for in the current directory.
        const std::string node = testing_support::SourcePath("samples/host");
        ASSERT_EQ(chdir(node.c_str()), 0);
        kit::KitState.HostDir = node + "/";
        const std::string dropfile = testing_support::ReadFile(node + "/VLMDOOR.DA1");
        ASSERT_EQ(dropfile.size(), kit::DROPFILE_SIZE);
        std::copy(dropfile.begin(), dropfile.end(), kit::KitState.DropFile.bytes.begin());
    }
    void TearDown() override {
        if (!previousDir_.empty()) {
            EXPECT_EQ(chdir(previousDir_.c_str()), 0);
        }
        DoorScreen::TearDown();
    }

    // The door's online branch from the opening screen to the key, with the
    // clock pinned for the weather's draw; the screen goes to `dump`.
    void DrawWholeScreen(const std::string& dump) {
        door::ShowOpeningScreen();
        door::ReadBoardCounters();
        door::InitWeatherTexts();
        door::ReadLastCallers();
        Clock().Set(pc::MakeDateTime(1996, 11, 14, 21, 47, 13, 20));
        door::DrawLastCallers();
        ASSERT_TRUE(pc::bios::PushKey(pc::bios::MakeKey(0x1C, '\r')));
        door::SmashAKeyPrompt();
        ASSERT_TRUE(pc::screendump::WriteScreenDump(dump));
    }

private:
    std::string previousDir_;
};

TEST_F(SampleNodeScreen, AnsiCaller) {
    ASSERT_TRUE(kit::KitState.DropFile.UsesAnsi());
    kit::KitState.AnsiCaller = true;
    DrawWholeScreen(host.File("screen"));
    EXPECT_TRUE(MatchesGolden("sample_node_ansi", host.File("screen")));
}

TEST_F(SampleNodeScreen, PlainCaller) {
    kit::KitState.AnsiCaller = false;
    DrawWholeScreen(host.File("screen"));
    EXPECT_TRUE(MatchesGolden("sample_node_plain", host.File("screen")));
}

}  // namespace
