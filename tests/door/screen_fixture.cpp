/*
 * Builds call records, writes them as raw bytes into a temporary host folder, runs the door's read
 * and draw calls, and reads characters and colours back from video memory. SetUp points the global
 * kit state at that folder, so a test writes its files first, then calls ReadAndDraw, then looks
 * at the cells.
 */
#include "tests/door/screen_fixture.h"

#include <cstdio>

#include "door/last_callers.h"
#include "kit/core/kit_state.h"
#include "kit/screen/ansi.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/memory.h"

namespace door_testing {

std::string TwoDigitNumber(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", n);
    return digits;
}

// For n = 25 this gives node 5, "Caller 25", 10:25:00 and call number 48025. The node keeps only
// the last digit, so calls 5 and 25 share one.
kit::LastCallRecord NumberedCall(int n) {
    const std::string two = TwoDigitNumber(n);
    kit::LastCallRecord r;
    r.SetNode(static_cast<uint8_t>(n % 10));
    r.SetUserName("Caller " + two);
    r.SetLocation("Town " + two);
    r.SetDate("11-14-96");
    r.SetTime("10:" + two + ":00");
    r.SetSpeed("28800");
    r.SetCallNumber(static_cast<uint16_t>(48000 + n));
    return r;
}

void DoorScreen::SetUp() {
    SimulatedMachine::SetUp();
    // The reset comes before the assignments below, which describe a local ANSI caller on top of
    // it.
    kit::ResetKitState();
    kit::InitScreenUtils();
    kit::InitAnsi();
    door::InitLastCallers();
    kit::KitState.HostDir = host.Path() + "/";
    kit::KitState.DropFileLoaded = true;
    kit::KitState.LocalMode = true;
    kit::KitState.CarrierCheck = false;
    kit::KitState.AnsiCaller = true;
    // The watchdog's time limit plays no part in these screens.
    kit::KitState.TimeLimitOn = false;
    pc::console::SetTextAttr(0x07);
    pc::console::ClearScreen();
}

void DoorScreen::TearDown() {
    kit::ResetKitState();
    SimulatedMachine::TearDown();
}

void DoorScreen::SetCallerName(const std::string& name) {
    kit::KitState.DropFile.SetUserName(name);
}

namespace {

// Joins the records back to back with no header or separator; an empty vector gives an empty
// string.
template <typename Record> std::string Bytes(const std::vector<Record>& records) {
    std::string bytes;
    for (const Record& r : records)
        bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
    return bytes;
}

}  // namespace

void DoorScreen::WriteLastCalls(const std::vector<kit::LastCallRecord>& records) {
    host.Write("LASTCALL.DAT", Bytes(records));
}

void DoorScreen::WriteBoardStats(const std::vector<kit::BoardStatsRecord>& records) {
    host.Write("BBS.DAT", Bytes(records));
}

void DoorScreen::WriteNumberedCalls(int count) {
    std::vector<kit::LastCallRecord> records;
    for (int n = 1; n <= count; ++n)
        records.push_back(NumberedCall(n));
    WriteLastCalls(records);
}

void DoorScreen::ReadAndDraw() {
    door::ReadBoardCounters();
    door::InitWeatherTexts();
    door::ReadLastCallers();
    door::DrawLastCallers();
}

std::string DoorScreen::Cells(uint8_t column, uint8_t row, std::size_t count) {
    const uint16_t segment = pc::bios::Video().segment;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // A cell is a character byte and then an attribute byte: row 21, column 2 gives (20 * 80 +
        // 1) * 2 = 3202. A count that passes column 80 runs on into the next row.
        const auto offset = static_cast<uint16_t>(((row - 1) * 80 + (column - 1) + i) * 2);
        out += static_cast<char>(pc::ReadByte(segment, offset));
    }
    return out;
}

uint8_t DoorScreen::Attr(uint8_t column, uint8_t row) {
    // The + 1 picks the attribute, the second byte of the pair.
    const auto offset = static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2 + 1);
    return pc::ReadByte(pc::bios::Video().segment, offset);
}

}  // namespace door_testing
