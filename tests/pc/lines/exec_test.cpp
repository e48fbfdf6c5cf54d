// The exec line: a child program through /bin/sh -c is the caller. Carrier
// while it runs, raw bytes both ways, and every child reaped however it ends.

#include <gtest/gtest.h>

#include <signal.h>

#include "pc/lines/exec.h"
#include "tests/pc/lines/helpers.h"

namespace {

using namespace line_testing;

// Runs real shell commands behind an exec line and watches them from both sides, through the
// line's inputs and bytes and through the process table. Each test starts its command with
// StartChild, drives the line with the pumping helpers, and reads ExitStatus once ChildPid has
// become 0. The pid has to be saved before that, because Gone needs it afterwards. Gone probes
// with signal 0, which a zombie still accepts, so ESRCH shows that the child was reaped and not
// merely that it ended.
bool Gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

std::unique_ptr<pc::ExecLine> StartChild(const std::string& command) {
    std::string error;
    auto line = pc::ExecLine::Open(command, error);
    EXPECT_TRUE(line) << error;
    return line;
}

TEST(ExecLine, ChildIsTheCaller) {
    auto line = StartChild("printf 'hi\\377'; read x; printf '[%s]' \"$x\"");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Describe(), "exec printf 'hi\\377'; read x; printf '[%s]' \"$x\"");
    const pid_t pid = line->ChildPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(line->Inputs().dcd);
    EXPECT_EQ(ReceiveCount(*line, 3), "hi\xFF");
    ASSERT_TRUE(SendAll(*line, "a\xFF\r\n"));
    // The shell's read takes the LF as the end of the line and keeps the CR, so the four bytes
    // sent come back as three between brackets, five in all.
    EXPECT_EQ(ReceiveCount(*line, 5), "[a\xFF\r]");
    ASSERT_TRUE(PumpUntil(*line, [&] { return !line->Inputs().dcd; })) << "carrier drops when the child ends";
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->ChildPid() == 0; })) << "reaped";
    EXPECT_TRUE(WIFEXITED(line->ExitStatus()) && WEXITSTATUS(line->ExitStatus()) == 0);
    EXPECT_TRUE(Gone(pid));
}

// What the child wrote before it ended still reaches the port, and carrier
// stays up until it has.
TEST(ExecLine, CarrierOutlastsTheChildUntilItsOutputIsRead) {
    auto line = StartChild("head -c 100000 /dev/zero | tr '\\0' x");
    ASSERT_TRUE(line);
    // Nothing is received during this wait, so the child has to get rid of all 100000 bytes and be
    // reaped while the port reads none of them.
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->ChildPid() == 0; }));
    EXPECT_TRUE(line->Inputs().dcd);
    std::string got;
    ASSERT_TRUE(PumpUntil(*line, [&] {
        got += Drain(*line);
        return !line->Inputs().dcd;
    }));
    got += Drain(*line);
    EXPECT_EQ(got, std::string(100000, 'x'));
}

TEST(ExecLine, DtrDropEndsTheChild) {
    // Were only the first sleep ended, the shell would go on to the second, and its 100 seconds
    // outlast the 20-second safety net.
    auto line = StartChild("sleep 100; sleep 100");
    ASSERT_TRUE(line);
    const pid_t pid = line->ChildPid();
    line->SetDtr(true);
    line->SetDtr(false);
    EXPECT_FALSE(line->Inputs().dcd);
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->ChildPid() == 0; }));
    EXPECT_TRUE(WIFSIGNALED(line->ExitStatus()) && WTERMSIG(line->ExitStatus()) == SIGHUP);
    EXPECT_TRUE(Gone(pid));
}

TEST(ExecLine, ChildIgnoringHangUpIsKilledAtTheEnd) {
    auto line = StartChild("trap '' HUP; printf ready; while :; do sleep 1; done");
    ASSERT_TRUE(line);
    const pid_t pid = line->ChildPid();
    EXPECT_EQ(ReceiveCount(*line, 5), "ready"); // the trap is set
    line->SetDtr(true);
    line->SetDtr(false);
    line->Pump();
    EXPECT_FALSE(Gone(pid)) << "still running after SIGHUP";
    // No pump follows, so Close itself has to kill and reap the child before it returns.
    line->Close();
    EXPECT_EQ(line->ChildPid(), 0);
    EXPECT_TRUE(WIFSIGNALED(line->ExitStatus()) && WTERMSIG(line->ExitStatus()) == SIGKILL);
    EXPECT_TRUE(Gone(pid)) << "no zombie left";
}

} // namespace
