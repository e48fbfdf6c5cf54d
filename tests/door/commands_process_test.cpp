// The sysop's send-file and type-file commands in a real call: the door as
// a process on a copy of the sample node, the file name typed on the local
// keyboard (PC_KEYS). Sends go to lrzsz's rz as the caller on an exec: line
// (or on a ,utf8 line, whose text is for an ordinary UTF-8 terminal), once
// through the UART and once through the FOSSIL; rz runs in real time, so
// these runs are on the host clock. The receiving script hands the door a
// key once rz is done, so the door ends as it does after any call.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/cp437.h"
#include "kit/core/host_records.h"
#include "tests/door/process_support.h"

namespace {

using namespace door_testing;

const char* const RZ = "/usr/bin/rz";
// 3 February 2001, 04:05:06 UTC: the time the sent file carries.
constexpr time_t FILE_TIME = 981173106;

using testing_support::RandomBytes;

bool Has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The opening of a Z-modem batch: the receiver's start command and ZRQINIT.
const std::string BATCH_START = "rz\r**\x18"
                                "B00";

enum class Driver { Uart, Fossil };

class SendFileProcess : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override {
        if (GetParam() == Driver::Fossil) {
            kit::DropFileRecord drop = node_.DropFile();
            drop.SetSerialDriver(kit::DRIVER_FOSSIL);
            node_.SetDropFile(drop);
        }
    }

    DoorOptions Options(const std::string& keys) const {
        DoorOptions options;
        options.callerKey.clear();
        options.localKeys = keys;
        options.env["PC_FOSSIL"] = GetParam() == Driver::Fossil ? "on" : "off";
        options.env["PC_PACE"] = "off";
        return options;
    }

    // rz as the caller, in its own folder; a key for the door once it is
    // done (after a pause, so the batch's end has read the line already).
    DoorOptions WithRz(const std::string& keys) const {
        DoorOptions options = Options(keys);
        options.caller = false;
        options.clock = "host";
        options.env["PC_COM2"] = "exec:cd '" + received_.Path() + "' && " + RZ +
                                 " -y 2>rz.log; echo $? >rz.status; sleep 0.5; printf x; sleep 5";
        return options;
    }

    std::string Put(const std::string& name, const std::string& bytes) const {
        testing_support::WriteFile(node_.File(name), bytes);
        const timespec times[2] = {{FILE_TIME, 0}, {FILE_TIME, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, node_.File(name).c_str(), times, 0), 0);
        return bytes;
    }
    std::string Received(const std::string& name) const {
        return testing_support::ReadFile(received_.File(name));
    }
    std::string RzLog() const { return Received("rz.log"); }

    void SkipWithoutRz() {
        if (access(RZ, X_OK) != 0) GTEST_SKIP() << RZ << " is missing: run scripts/setup (lrzsz)";
    }

    // The door's own screen is back: its first row, and nothing of the
    // window or the prompt anywhere.
    static void ExpectDoorScreen(const DoorRun& run) {
        EXPECT_TRUE(Has(ScreenRow(run, 1), "S A L T M A R S H")) << ScreenRow(run, 1);
        const std::string screen = testing_support::ReadFile(run.screen);
        EXPECT_FALSE(Has(screen, "FileName-:")) << screen;
        EXPECT_FALSE(Has(screen, "Esc=Quit")) << screen;
    }

    NodeFolder node_;
    testing_support::TempDir received_;
};

TEST_P(SendFileProcess, TheFileReachesRzWithItsNameAndTime) {
    SkipWithoutRz();
    const std::string bytes = Put("sendme.bin", RandomBytes(150000, 1));
    const DoorRun run = RunDoor(node_, WithRz("{Alt-Z}sendme.bin{Enter}"));
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(Received("rz.status"), "0\n") << RzLog();
    EXPECT_TRUE(Received("sendme.bin") == bytes) << "the file differs";
    struct stat st {};
    ASSERT_EQ(stat(received_.File("sendme.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, FILE_TIME);
    ExpectDoorScreen(run);
}

// At the line's pace the batch's last bytes are still on their way when
// the sender is done; the "OO" that closes the receiver's side gets there
// all the same.
TEST_P(SendFileProcess, OnAPacedLineTheBatchEndsWithItsOO) {
    SkipWithoutRz();
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for the capture";
    const std::string bytes = Put("small.bin", RandomBytes(5000, 4));
    DoorOptions options = WithRz("{Alt-Z}small.bin{Enter}");
    options.env["PC_PACE"] = "on";
    // What the door sends is copied on its way to rz.
    options.env["PC_COM2"] =
        "exec:cd '" + received_.Path() + "' && exec /bin/bash -c '" + RZ +
        " -y < <(tee caller.log) 2>rz.log; echo $? >rz.status; sleep 0.5; printf x; sleep 5'";
    const DoorRun run = RunDoor(node_, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(Received("rz.status"), "0\n") << RzLog();
    EXPECT_TRUE(Received("small.bin") == bytes);
    // The last hex header is ZFIN ("**", ZDLE, "B08", 12 hex digits, CR, LF
    // with bit 7), and "OO" follows it.
    const std::string caller = Received("caller.log");
    const std::size_t fin = caller.rfind("**\x18"
                                         "B08");
    ASSERT_NE(fin, std::string::npos)
        << Printable(caller.substr(caller.size() > 200 ? caller.size() - 200 : 0));
    EXPECT_EQ(caller.substr(fin + 18, 4), "\r\x8aOO") << Printable(caller.substr(fin));
}

// A ,utf8 line turns the door's code page 437 into UTF-8 for the caller's
// terminal, but not the batch: rz on the far end of a socket pair handed to
// the door as fd:N,utf8 gets the file as it is, and what the door sent
// before the batch is UTF-8.
TEST_P(SendFileProcess, OnAUtf8LineTheFileStillReachesRzAsItIs) {
    SkipWithoutRz();
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for the capture";
    const std::string bytes = Put("sendme.bin", RandomBytes(150000, 5));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // What the door sends is copied on its way to rz; a key once rz is done,
    // then the rest is read until the door lets go.
    const std::string script = std::string("exec 2>rz.log; ") + RZ +
                               " -y < <(tee caller.log); echo $? >rz.status; sleep 0.5; printf x; "
                               "exec cat >/dev/null";
    const pid_t rz = fork();
    if (rz == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        if (chdir(received_.Path().c_str()) != 0) _exit(127);
        execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    close(pair[1]);
    // The door inherits its end.
    fcntl(pair[0], F_SETFD, 0);
    DoorOptions options = Options("{Alt-Z}sendme.bin{Enter}");
    options.caller = false;
    options.clock = "host";
    options.env["PC_COM2"] = "fd:" + std::to_string(pair[0]) + ",utf8";
    const DoorRun run = RunDoor(node_, options);
    close(pair[0]);
    int status = 0;
    waitpid(rz, &status, 0);

    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(Received("rz.status"), "0\n") << RzLog();
    EXPECT_TRUE(Received("sendme.bin") == bytes) << "the file differs";
    const std::string caller = Received("caller.log");
    const std::size_t batch = caller.find(BATCH_START);
    ASSERT_NE(batch, std::string::npos) << Printable(caller.substr(0, 2000));
    const std::string screen = caller.substr(0, batch);
    EXPECT_TRUE(Has(screen, "SMASH A KEY!")) << Printable(screen);
    EXPECT_TRUE(Has(screen, "\x1b[2J\x1b[H")) << "the clear homes the cursor";
    EXPECT_TRUE(base::Utf8ToCp437(screen).has_value()) << Printable(screen);
    ExpectDoorScreen(run);
}

TEST_P(SendFileProcess, EscCancelsAndTheDoorGoesOn) {
    SkipWithoutRz();
    // On a paced line the file takes far longer than the wait before ESC,
    // however fast the host: an unpaced send of any size can be over first.
    constexpr std::size_t SIZE = 256 << 10;
    Put("big.bin", RandomBytes(SIZE, 2));
    DoorOptions options = WithRz("{Alt-Z}big.bin{Enter}{wait:2000}{Esc}");
    options.env["PC_PACE"] = "on";
    const DoorRun run = RunDoor(node_, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_NE(Received("rz.status"), "0\n");
    EXPECT_TRUE(Has(RzLog(), "Canceled")) << RzLog();
    // rz mostly removes what it had of the file; whatever is left is short.
    EXPECT_LT(Received("big.bin").size(), SIZE);
    ExpectDoorScreen(run);
}

TEST_P(SendFileProcess, ANameThatDoesNotExistSendsNothing) {
    const DoorRun run = RunDoor(node_, Options("{Alt-Z}nosuch.bin{Enter}{wait:500}x"));
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_TRUE(Has(run.callerBytes, "SMASH A KEY!"));
    EXPECT_FALSE(Has(run.callerBytes, BATCH_START)) << Printable(run.callerBytes);
    EXPECT_FALSE(Has(run.callerBytes, "Esc=Quit")) << "the prompt is the sysop's only";
    ExpectDoorScreen(run);
}

TEST_P(SendFileProcess, InLocalModeNothingIsSent) {
    Put("sendme.bin", RandomBytes(1000, 3));
    DoorOptions options = Options("{Alt-Z}sendme.bin{Enter}{wait:500}x");
    options.args = {"-N1", "-L"};
    const DoorRun run = RunDoor(node_, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(run.callerBytes, "");
    ExpectDoorScreen(run);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SendFileProcess, ::testing::Values(Driver::Uart, Driver::Fossil),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                             return info.param == Driver::Uart ? "Uart" : "Fossil";
                         });

// A file typed to the caller a page at a time: the sysop answers the More
// prompts on the local keyboard, the third with "n".
TEST(TypeFileProcess, TheCallerGetsTheFileWithTheMorePrompt) {
    NodeFolder node;
    kit::DropFileRecord drop = node.DropFile();
    drop.SetScreenLength(10);
    node.SetDropFile(drop);
    std::string text;
    for (int line = 1; line <= 30; ++line)
        text += "bulletin line " + std::to_string(line) + "\r\n";
    testing_support::WriteFile(node.File("bulletin.txt"), text);
    DoorOptions options;
    options.callerKey.clear();
    options.localKeys = "{Alt-T}bulletin.txt{Enter}{wait:300}y{wait:300}{Enter}{wait:300}n{wait:300}x";
    const DoorRun run = RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;

    const std::string more = "\x1b[sMore [Y/n] >";
    std::string expected = "\r\n";
    for (int line = 1; line <= 27; ++line) {
        expected += "bulletin line " + std::to_string(line) + "\r\n";
        if (line % 9 == 0) expected += more + (line < 27 ? "\x1b[u" : "\r\n");
    }
    const std::size_t start = run.callerBytes.find("\r\nbulletin line 1\r\n");
    ASSERT_NE(start, std::string::npos) << Printable(run.callerBytes);
    const std::string shown = run.callerBytes.substr(start, expected.size());
    EXPECT_EQ(shown, expected) << Printable(shown);
    EXPECT_FALSE(Has(run.callerBytes, "bulletin line 28")) << "the display stopped at the third prompt";
    EXPECT_FALSE(Has(run.callerBytes, "Enter path")) << "the prompt is the sysop's only";
}

}  // namespace
