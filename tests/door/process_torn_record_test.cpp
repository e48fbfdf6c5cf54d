// The door on a node whose host files end in part of a record, as a host
// that was still writing or a copy cut short leaves them: the whole records
// are shown and the part is not one.

#include <gtest/gtest.h>

#include <string>

#include "kit/core/host_records.h"
#include "tests/door/process_support.h"
#include "tests/door/screen_golden.h"

namespace {

using namespace door_testing;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The first `length` bytes of a record whose texts would show if it were
// taken for a whole one.
template <typename Record> std::string Part(const Record& record, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(record.bytes.data()), length);
}

TEST(DoorProcess, PartRecordsAtTheEndOfBothHostFilesAreLeftOut) {
    NodeFolder node;
    kit::LastCallRecord call;
    call.SetNode(7);
    call.SetUserName("Half Written");
    call.SetLocation("Nowhere Yet");
    WriteFile(node.File("LASTCALL.DAT"), ReadFile(node.File("LASTCALL.DAT")) + Part(call, 80));
    kit::BoardStatsRecord stats;
    stats.SetCallsToday(999);
    stats.SetMessagesToday(999);
    WriteFile(node.File("BBS.DAT"), ReadFile(node.File("BBS.DAT")) + Part(stats, 100));

    DoorOptions options;
    options.clock = "1996-11-14T21:47:59";
    const DoorRun run = RunDoor(node, options);
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(run.callerBytes.find("I/O ERROR"), std::string::npos) << Printable(run.callerBytes);
    EXPECT_EQ(run.callerBytes.find("Half Written"), std::string::npos);
    EXPECT_EQ(run.callerBytes.find("999"), std::string::npos);
    EXPECT_NE(run.callerBytes.find("SMASH A KEY!"), std::string::npos);
    // The screen of the intact sample node, list and counters alike.
    EXPECT_TRUE(MatchesGolden("sample_node_ansi", run.screen, {{3, 48, 80}}));
}

}  // namespace
