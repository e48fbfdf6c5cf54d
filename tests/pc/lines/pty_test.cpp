// The pty line: carrier follows a program having the slave open, bytes pass
// unchanged, and nothing sent without carrier reaches the next program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "pc/lines/pty.h"
#include "tests/pc/lines/helpers.h"

namespace {

using namespace line_testing;

TEST(PtyLine, CarrierFollowsTheSlaveBeingOpen) {
    std::string error;
    auto line = pc::PtyLine::Open(error);
    ASSERT_TRUE(line) << error;
    ASSERT_EQ(line->SlaveName().rfind("/dev/pts/", 0), 0u) << line->SlaveName();
    EXPECT_EQ(line->Describe(), "pty " + line->SlaveName());
    EXPECT_TRUE(line->Waiting());
    EXPECT_EQ(line->WaitMessage(), "waiting for a program on " + line->SlaveName());
    line->Pump();
    EXPECT_FALSE(line->Inputs().dcd);
    line->Send('x'); // nobody there: dropped
    line->Pump();

    const int slave = open(line->SlaveName().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->Inputs().dcd; }));
    EXPECT_FALSE(line->Waiting());
    EXPECT_TRUE(line->Inputs().dsr);

    // Raw both ways: no echo, no CR or LF translation, every byte value.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    WriteAll(slave, all);
    EXPECT_EQ(ReceiveCount(*line, all.size()), all);
    ASSERT_TRUE(SendAll(*line, all));
    EXPECT_EQ(ReadFar(*line, slave, all.size()), all) << "the byte sent without carrier must not be here";

    close(slave);
    ASSERT_TRUE(PumpUntil(*line, [&] { return !line->Inputs().dcd; }));
    // Waiting is for the first program only.
    EXPECT_FALSE(line->Waiting());
}

// An idle machine waits on the line's descriptors: without carrier they must
// stay quiet (the master alone would report a hang-up all the time) and wake
// the wait when a program opens the slave.
TEST(PtyLine, IdleWaitWakesWhenAProgramComes) {
    std::string error;
    auto line = pc::PtyLine::Open(error);
    ASSERT_TRUE(line) << error;
    line->Pump();
    std::vector<pollfd> fds;
    line->AddPollFds(fds);
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "nothing to wake for yet";
    const int slave = open(line->SlaveName().c_str(), O_RDWR | O_NOCTTY);
    EXPECT_EQ(poll(fds.data(), fds.size(), SAFETY_MS), 1);
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->Inputs().dcd; }));
    close(slave);
}

TEST(PtyLine, ProgramOnTheSlave) {
    std::string error;
    auto line = pc::PtyLine::Open(error);
    ASSERT_TRUE(line) << error;
    const std::string command = "printf 'hello\\r'; read x; printf 'got %s' \"$x\"";
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(line->SlaveName().c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        _exit(127);
    }
    EXPECT_EQ(ReceiveCount(*line, 6), "hello\r");
    ASSERT_TRUE(SendAll(*line, "abc\n"));
    EXPECT_EQ(ReceiveCount(*line, 7), "got abc");
    ASSERT_TRUE(PumpUntil(*line, [&] { return !line->Inputs().dcd; }))
        << "carrier drops when the program ends";
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

TEST(PtyLine, HangUpClosesTheMaster) {
    std::string error;
    auto line = pc::PtyLine::Open(error);
    ASSERT_TRUE(line) << error;
    const int slave = open(line->SlaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->Inputs().dcd; }));
    line->SetDtr(true);
    line->SetDtr(false);
    EXPECT_FALSE(line->Inputs().dcd);
    char buf[4];
    const ssize_t n = read(slave, buf, sizeof buf);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << "the program sees the hang-up";
    close(slave);
}

} // namespace
