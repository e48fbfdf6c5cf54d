#pragma once
// The local screen as the status-bar tests read it, and a simulated machine
// with a door's text on every row and a caller whose dropfile fills every
// field the pages show.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/core/kit_state.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace kit_testing {

// The bar's colours as the start-up leaves them: 0 on light grey, 4 on light
// grey for the highlight.
constexpr uint8_t ATTR_BAR_TEXT = 0x70;
constexpr uint8_t ATTR_BAR_HIGHLIGHT = 0x74;
// The door's own colour, so a cell the bar should not touch shows it.
constexpr uint8_t ATTR_DOOR = 0x1E;

inline uint8_t ScreenChar(uint8_t column, uint8_t row) {
    const pc::bios::VideoState v = pc::bios::Video();
    return pc::ReadByte(v.segment, static_cast<uint16_t>(((row - 1) * v.columns + column - 1) * 2));
}

inline uint8_t ScreenCellAttr(uint8_t column, uint8_t row) {
    const pc::bios::VideoState v = pc::bios::Video();
    return pc::ReadByte(v.segment, static_cast<uint16_t>(((row - 1) * v.columns + column - 1) * 2 + 1));
}

// A row, 1-based, trailing blanks cut.
inline std::string ScreenText(uint8_t row) {
    std::string text;
    for (uint8_t column = 1; column <= pc::bios::Video().columns; ++column)
        text += static_cast<char>(ScreenChar(column, row));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A row's attributes: "." bar text, "#" highlight, "?" anything else, with
// the trailing "." cut.
inline std::string BarMask(uint8_t row) {
    std::string mask;
    for (uint8_t column = 1; column <= pc::bios::Video().columns; ++column) {
        const uint8_t attr = ScreenCellAttr(column, row);
        mask += attr == ATTR_BAR_TEXT ? '.' : attr == ATTR_BAR_HIGHLIGHT ? '#' : '?';
    }
    mask.erase(mask.find_last_not_of('.') + 1);
    return mask;
}

// The cursor in screen coordinates, 1-based.
inline uint8_t CursorScreenColumn() {
    return static_cast<uint8_t>(pc::bios::CursorColumn() + 1);
}
inline uint8_t CursorScreenRow() {
    return static_cast<uint8_t>(pc::bios::CursorRow() + 1);
}

inline void FillSampleCaller(kit::DropFileRecord& user) {
    user.SetUserName("Alice Example");
    user.SetLocation("Springfield, OH");
    user.SetSysopComment("Pays in biscuits");
    user.SetSecurityLevel(100);
    user.SetUploadCount(12);
    user.SetUploadedBytes(34567890);
    user.SetMessagesPosted(56);
    user.SetNumberOfCalls(789);
    user.SetDownloadCount(3);
    user.SetDownloadedBytes(2999999);
    user.SetMessagesReceived(41);
    user.SetUploadedThisWeek(1234567);
    user.SetUploadedThisMonth(7654321);
    user.SetByteCredit(-5000);
    user.SetDownloadedThisWeek(42);
    user.SetDownloadedThisMonth(999999999);
    user.SetFileCredit(0xFFFE);  // -2 as the host's signed count
    user.SetConnectSpeed(28800);
    user.SetBestUploadCps(3100);
    user.SetLastCallDate("03-04-96");
    user.SetFirstCallDate("01-15-94");
    user.SetLockedSpeed(115200);
    user.SetBestDownloadCps(3350);
    user.SetLastCallTime("21:14:33");
    user.SetBirthDate("07-20-70");
}

// "door row N" on every row in the door's colour, the cursor left at
// column 1 of the last row, as a door's screen would be.
inline void FillDoorScreen() {
    const uint8_t rows = pc::console::ScreenRows();
    pc::console::SetWindow(1, 1, 80, rows);
    pc::console::SetTextAttr(ATTR_DOOR);
    pc::console::ClearScreen();
    for (uint8_t row = 1; row <= rows; ++row) {
        pc::console::GotoXY(1, row);
        pc::console::Write("door row " + std::to_string(row));
    }
    pc::console::GotoXY(1, rows);
}

// A door running locally at 09:05 with 50 of its 60 minutes left.
class BarTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        PrepareDoor();
    }
    void TearDown() override {
        kit::ResetKitState();
        SimulatedMachine::TearDown();
    }
    void PrepareDoor() {
        kit::ResetKitState();
        kit::InitScreenUtils();
        kit::KitState.StartHour = 8;
        kit::KitState.StartMinute = 55;
        kit::KitState.TimeLimit = 60;
        FillSampleCaller(kit::KitState.DropFile);
        FillDoorScreen();
    }
};

}  // namespace kit_testing
