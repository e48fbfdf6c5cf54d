// The Z-modem sender against lrzsz's rz, a receiver this project did not
// write. rz runs on an exec: line (a socket pair to COM1) in a temporary
// folder, with options that keep it from asking anything; the files it
// writes are compared byte for byte with what was sent. Each run has a
// deadline on the host clock: the sender's abort check ends a batch that
// outlives it, so every test ends by itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "comm/port_io.h"
#include "comm/uart_driver.h"
#include "pc/lines/exec.h"
#include "tests/comm/uart_driver_fixture.h"
#include "transfer/protocol.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace {

using namespace transfer;
using Clock = std::chrono::steady_clock;

const char* const RZ = "/usr/bin/rz";
constexpr auto RUN_LIMIT = std::chrono::seconds(100);
// Copies standard input to standard output as it comes, leaving out the
// byte at the offset its argument gives. The offset moves on by what was
// read, and a read that was only that byte writes nothing (a write of
// nothing would look like a reader that has gone).
constexpr const char* DROP_ONE_BYTE = "$n = shift; while (sysread(STDIN, $b, 65536)) { $l = length $b; "
                                      "if ($n >= 0 && $n < $l) { substr($b, $n, 1) = \"\" } "
                                      "$n -= $l; next if $b eq \"\"; syswrite(STDOUT, $b) or exit }";

using testing_support::RandomBytes;

struct RunState {
    Clock::time_point deadline;
    std::vector<uint8_t> events;
    // Interrupt rz (SIGINT) once this many bytes have gone; 0 never.
    int32_t interruptAt = 0;
    pid_t rz = 0;
    bool interrupted = false;
    comm::SerialPort* port = nullptr;
};
RunState g_run;

bool PastDeadline() {
    return Clock::now() > g_run.deadline;
}

// The sender's abort check: the deadline, or the receiver gone. An rz
// interrupted at the wrong moment dies without its CANs; the sender must end
// then too, as the door's own abort check makes it when the carrier goes.
bool AbortCheck() {
    return PastDeadline() || (g_run.port != nullptr && !comm::CarrierDetect(*g_run.port));
}

void LogEvent(TransferState&, uint8_t event) {
    g_run.events.push_back(event);
}

void InterruptWhenFarEnough(TransferState& t) {
    if (g_run.interruptAt == 0 || g_run.interrupted || t.BytesTransferred < g_run.interruptAt) return;
    g_run.interrupted = true;
    kill(g_run.rz, SIGINT);
}

class RzInterop : public comm::uart_testing::UartDriverTest {
protected:
    void SetUp() override {
        if (access(RZ, X_OK) != 0) GTEST_SKIP() << RZ << " is missing: run scripts/setup (lrzsz)";
        // rz runs in real time: the sender's time-outs must too.
        hostClock = true;
        UartDriverTest::SetUp();
        ASSERT_EQ(mkdir(src_.File("out").c_str(), 0755), 0);
        g_run = {};
    }

    void TearDown() override {
        if (IsSkipped()) return;
        ZmodemDone(z_);
        UartDriverTest::TearDown();
    }

    // Boots with rz as the caller on COM1, in the receiving folder.
    void StartRz(const std::string& options) {
        StartRzCommand("exec " + std::string(RZ) + " " + options + " 2>rz.log");
    }

    // The same, but the line loses the byte at `offset` of what the sender
    // sends: rz reads through a filter that passes on at once whatever
    // comes, less that one byte, and goes when rz does.
    void StartRzLosingByteAt(std::size_t offset, const std::string& options) {
        StartRzCommand("mkfifo in || exit 1; exec 3<&0; perl -e '" + std::string(DROP_ONE_BYTE) + "' " +
                       std::to_string(offset) + " <&3 >in & filter=$!; " + RZ + " " + options +
                       " <in 2>rz.log; status=$?; kill $filter; exit $status");
    }

    void StartRzCommand(const std::string& command) {
        settings.com[0] = "exec:cd '" + dst_.Path() + "' && " + command;
        Restart();
        port_ = Open(comm::uart_testing::COM1, 8192, 8192);
        ASSERT_NE(port_, nullptr);
        comm::SetFifo(comm::uart_testing::COM1_BASE, true, 8);
        comm::DriverTable.SetModemLines(*port_, true, true);
        auto* line = dynamic_cast<pc::ExecLine*>(pc::ComLine(0));
        ASSERT_NE(line, nullptr);
        g_run.rz = line->ChildPid();
    }

    // Sends what the mask names and gives the batch's status.
    uint16_t Send(const std::string& mask) {
        ZmodemInit(z_, *port_, 0);
        EXPECT_EQ(comm::CommStatus, comm::ST_OK);
        TransferState& t = *z_->Protocol;
        t.LogHook = &LogEvent;
        t.IdleHook = &InterruptWhenFarEnough;
        SetFileMask(t, base::Text(mask));
        g_run.deadline = Clock::now() + RUN_LIMIT;
        g_run.port = port_;
        comm::SetAbortCheck(*port_, &AbortCheck);
        ZmodemSendBatch(*z_);
        const uint16_t status = comm::CommStatus;
        EXPECT_FALSE(PastDeadline()) << "the batch outlived its deadline";
        return status;
    }

    // Lets rz finish writing and end; its exit status.
    int WaitForRz() {
        auto* line = dynamic_cast<pc::ExecLine*>(pc::ComLine(0));
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (line->ChildPid() != 0 && Clock::now() < until)
            pc::Idle();
        EXPECT_EQ(line->ChildPid(), 0) << "rz did not end";
        return line->ExitStatus();
    }

    std::string Source(const std::string& name, const std::string& bytes) {
        src_.Write("out/" + name, bytes);
        return src_.File("out/" + name);
    }
    std::string Mask(const std::string& pattern) { return src_.File("out/" + pattern); }
    std::string Received(const std::string& name) { return testing_support::ReadFile(dst_.File(name)); }
    bool ReceivedExists(const std::string& name) { return testing_support::FileExists(dst_.File(name)); }
    std::string RzLog() { return testing_support::ReadFile(dst_.File("rz.log")); }

    testing_support::TempDir src_;
    testing_support::TempDir dst_;
    comm::SerialPort* port_ = nullptr;
    ZmodemState* z_ = nullptr;
};

TEST_F(RzInterop, SendsOneFile) {
    const std::string bytes = RandomBytes(40000, 1);
    Source("one.bin", bytes);
    StartRz("-q -y");
    ASSERT_EQ(Send(Mask("one.bin")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_EQ(Received("one.bin"), bytes);
    EXPECT_EQ(g_run.events, (std::vector<uint8_t>{LOG_FILE_START, LOG_FILE_SENT}));
}

// Several files in one batch, an empty one and one of every byte value
// among them.
TEST_F(RzInterop, SendsABatch) {
    std::string everyByte;
    for (int i = 0; i < 256 * 16; ++i)
        everyByte += static_cast<char>(i);
    Source("a.bin", RandomBytes(70000, 2));
    Source("b.txt", "");
    Source("c.dat", everyByte);
    Source("d.bin", RandomBytes(1, 3));
    StartRz("-q -y");
    ASSERT_EQ(Send(Mask("*.*")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_EQ(Received("a.bin"), RandomBytes(70000, 2));
    ASSERT_TRUE(ReceivedExists("b.txt"));
    EXPECT_EQ(Received("b.txt"), "");
    EXPECT_EQ(Received("c.dat"), everyByte);
    EXPECT_EQ(Received("d.bin"), RandomBytes(1, 3));
    EXPECT_EQ(g_run.events.size(), 8u);
}

TEST_F(RzInterop, SendsAMebibyteOfRandomData) {
    const std::string bytes = RandomBytes(1 << 20, 4);
    Source("big.bin", bytes);
    StartRz("-q -y");
    ASSERT_EQ(Send(Mask("big.bin")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_TRUE(Received("big.bin") == bytes) << "the mebibyte differs";
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 0);
}

// rz with a partial file from an earlier, interrupted transfer asks to
// start where that ends.
TEST_F(RzInterop, ResumesWhereAnInterruptedTransferEnded) {
    const std::string bytes = RandomBytes(300000, 5);
    Source("part.bin", bytes);
    dst_.Write("part.bin", bytes.substr(0, 100000));
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000: older than the source
    ASSERT_EQ(utimensat(AT_FDCWD, dst_.File("part.bin").c_str(), old, 0), 0);
    StartRz("-q -r");
    ASSERT_EQ(Send(Mask("part.bin")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_TRUE(Received("part.bin") == bytes) << "the resumed file differs";
    EXPECT_GT(GetInitialOffset(*z_->Protocol), 0) << "data began past the start";
    EXPECT_LE(GetInitialOffset(*z_->Protocol), 100000);
}

// A byte lost on the line in the middle of the file: the subpacket it was
// in fails its check, rz asks to go back with a ZRPOS, the sender goes
// back, and the file still arrives whole.
TEST_F(RzInterop, RecoversWhenTheReceiverAsksToGoBack) {
    const std::string bytes = RandomBytes(200000, 6);
    Source("bumpy.bin", bytes);
    StartRzLosingByteAt(100000, "-q -y");
    ASSERT_EQ(Send(Mask("bumpy.bin")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_TRUE(Received("bumpy.bin") == bytes) << "the file differs after going back";
    EXPECT_GT(GetTotalErrors(*z_->Protocol), 0) << "the receiver asked to go back";
}

// The same loss behind a slow filter (a byte at a time), so that what the
// sender had already handed over is still queued in the pipe and the socket
// when rz asks to go back: rz then meets a long stretch of stale data, asks
// again and again, and the sender must not pile a new stream behind each
// request.
TEST_F(RzInterop, RecoversWhenTheRequestToGoBackMeetsABacklog) {
    const std::string bytes = RandomBytes(400000, 6);
    Source("backlog.bin", bytes);
    StartRzCommand("mkfifo in || exit 1; exec 3<&0; dd bs=1 <&3 2>/dev/null | perl -e '" +
                   std::string(DROP_ONE_BYTE) + "' 100000 >in & filter=$!; " + RZ +
                   " -q -y <in 2>rz.log; status=$?; kill $filter; exit $status");
    ASSERT_EQ(Send(Mask("backlog.bin")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_TRUE(Received("backlog.bin") == bytes) << "the file differs after going back";
}

// rz protecting a file it has: that file is skipped, the next one sent.
TEST_F(RzInterop, FileTheReceiverProtectsIsSkipped) {
    Source("keep.txt", "new contents");
    Source("more.txt", "more");
    dst_.Write("keep.txt", "old contents");
    StartRz("-q -p");
    ASSERT_EQ(Send(Mask("*.txt")), comm::ST_OK) << RzLog();
    EXPECT_EQ(WaitForRz(), 0) << RzLog();
    EXPECT_EQ(Received("keep.txt"), "old contents");
    EXPECT_EQ(Received("more.txt"), "more");
    EXPECT_EQ(g_run.events,
              (std::vector<uint8_t>{LOG_FILE_START, LOG_FILE_SKIPPED, LOG_FILE_START, LOG_FILE_SENT}));
}

// rz interrupted in the middle cancels with its CANs; the sender ends the
// batch with the cancel status and without a cancel sequence of its own.
TEST_F(RzInterop, ReceiverThatAbortsCancelsTheBatch) {
    Source("long.bin", RandomBytes(4 << 20, 7));
    StartRz("-q -y");
    g_run.interruptAt = 300000;
    EXPECT_EQ(Send(Mask("long.bin")), ST_CANCELLED) << RzLog();
    EXPECT_TRUE(g_run.interrupted);
    EXPECT_EQ(g_run.events, (std::vector<uint8_t>{LOG_FILE_START, LOG_BATCH_FAILED}));
    EXPECT_FALSE(z_->Protocol->FileOpen);
    WaitForRz();
}

}  // namespace
