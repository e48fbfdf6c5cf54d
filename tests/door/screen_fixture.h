#pragma once
// A headless simulated machine with the toolkit in local mode and a host
// folder of its own, for driving the door's screen routines one by one and
// reading what they left in video memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "tests/support/support.h"

namespace door_testing {

// n with at least two digits ("07").
std::string TwoDigitNumber(int n);

// A distinct caller for position n of a log (1 = the oldest): the name,
// location, node and call number all carry n, so a row shows which record
// it came from.
kit::LastCallRecord NumberedCall(int n);

class DoorScreen : public testing_support::SimulatedMachine {
protected:
    void SetUp() override;
    void TearDown() override;

    // The caller now on line, as the dropfile names them.
    void SetCallerName(const std::string& name);
    void WriteLastCalls(const std::vector<kit::LastCallRecord>& records);
    void WriteBoardStats(const std::vector<kit::BoardStatsRecord>& records);
    // `count` calls made by NumberedCall(1 .. count).
    void WriteNumberedCalls(int count);

    // Reads both files and draws the list, the weather and the counters, as
    // the door does after its opening screen.
    void ReadAndDraw();

    // Screen contents (code page 437 bytes), 1-based as the door counts.
    static std::string Cells(uint8_t column, uint8_t row, std::size_t count);
    static std::string Row(uint8_t row) { return Cells(1, row, 80); }
    static uint8_t Attr(uint8_t column, uint8_t row);

    testing_support::TempDir host;
};

}  // namespace door_testing
