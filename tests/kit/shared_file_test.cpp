// The shared text-file device: the process-wide sharing mode, the record it
// prepares, reading and writing through the run time's text I/O, sharing
// conflicts with another process, and writes that DOS takes only in part.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kit/screen/shared_file.h"
#include "pc/dos/dos.h"
#include "runtime/files.h"
#include "runtime/io.h"
#include "runtime/textfile.h"
#include "tests/support/support.h"

namespace {

using runtime::TextRec;

// Drives shared text files through the run time's Reset, Rewrite, Append, Write, ReadLn and Close,
// then compares the result code, the record's state and the bytes on disk. A record is assigned,
// opened, checked through IOResult, which also clears the code, and closed. The sharing mode, the
// pending result code and the replaceable write call belong to the whole process, so the fixture
// puts them back after a test. Sharing conflicts need a real second process, which Holder forks
// and keeps alive; short writes take their limits from g_short.
class SharedFile : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        runtime::InOutRes = 0;
        savedFileMode_ = runtime::FileMode;
    }
    void TearDown() override {
        // Null brings back the normal DOS write. Without this a later test would go on writing
        // through BudgetWrite or FailingWrite.
        kit::SetSharedWriteCall(nullptr);
        runtime::InOutRes = 0;
        runtime::FileMode = savedFileMode_;
        SimulatedMachine::TearDown();
    }
    std::string Path(const std::string& name) const { return dir.File(name); }

    testing_support::TempDir dir;
    runtime::IoCheckOff checkOff;

private:
    uint8_t savedFileMode_ = 0;
};

TEST_F(SharedFile, ShareModeFromTheTwoFlags) {
    struct Row {
        bool othersMayRead, othersMayWrite;
        uint8_t mode;
    };
    // The low digit 2 is read and write access; the high digit is what others are denied: 1
    // everything, 2 writing, 3 reading, 4 nothing. Others may read but not write gives 20h + 2 =
    // 22h.
    const Row rows[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
    for (const Row& row : rows) {
        // Put back before each row, so a row cannot pass on the mode left by the one before.
        runtime::FileMode = 2;
        kit::SetShareMode(row.othersMayRead, row.othersMayWrite);
        EXPECT_EQ(runtime::FileMode, row.mode)
            << "read=" << row.othersMayRead << " write=" << row.othersMayWrite;
    }
}

TEST_F(SharedFile, AssignPreparesTheRecordForTheDevice) {
    TextRec f;
    EXPECT_EQ(kit::TextFileState(f), kit::TFS_NEVER_PREPARED);
    // The directory plus 100 letters is too long for the name field; the last check expects the
    // first 79 characters and a terminating zero.
    const std::string longName = Path(std::string(100, 'N'));
    kit::AssignShared(f, longName, true, false);
    EXPECT_EQ(runtime::FileMode, kit::SHARE_MODE_DENY_WRITE);
    EXPECT_EQ(kit::TextFileState(f), kit::TFS_CLOSED);
    EXPECT_EQ(f.Handle, 0xFFFF);
    EXPECT_EQ(f.BufSize, 128);
    EXPECT_EQ(f.BufPtr, f.Buffer);
    EXPECT_EQ(f.OpenFunc, &kit::SharedOpen);
    EXPECT_EQ(std::string(f.Name), longName.substr(0, 79));
}

TEST_F(SharedFile, StatesThroughOpenAndClose) {
    dir.Write("A.TXT", "line\r\n");
    TextRec f;
    kit::SharedTextFile(f, Path("A.TXT"), true, true);
    EXPECT_EQ(kit::TextFileState(f), 1);
    runtime::Reset(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(kit::TextFileState(f), 2);
    runtime::Close(f);
    EXPECT_EQ(kit::TextFileState(f), 1);
    runtime::Append(f);  // appending is writing once positioned
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(kit::TextFileState(f), 3);
    runtime::Close(f);
    runtime::Rewrite(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(kit::TextFileState(f), 3);
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(kit::TextFileState(f), 1);
}

TEST_F(SharedFile, ReadsLinesAcrossBuffersUpToCtrlZ) {
    std::string text;
    // Ten lines of 8 bytes and thirty of 9 make 350 bytes. With a 128-byte buffer the refills come
    // at bytes 128 and 256, both inside a line, so ReadLn must join the pieces.
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\r\n";  // > 2 buffers
    dir.Write("NEWS.ASC", text + "\x1a" + "hidden\r\n");
    TextRec f;
    kit::SharedTextFile(f, Path("NEWS.ASC"), true, true);
    runtime::Reset(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    // The sharing bits come from the two flags, while Reset itself narrows the access to reading.
    EXPECT_EQ(f.OpenMode, pc::dos::SHARE_DENY_NONE | pc::dos::ACCESS_READ);
    std::string got;
    base::Text line;
    while (!runtime::Eof(f)) {
        runtime::ReadLn(f, line);
        got += line.Str() + "\r\n";
    }
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(got, text);
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
}

TEST_F(SharedFile, WritingTruncatesAnExistingFile) {
    // Longer than the new text, so old bytes left by a missing truncation would show at the end.
    dir.Write("OUT.TXT", std::string(500, 'o'));
    TextRec f;
    kit::AssignShared(f, Path("OUT.TXT"), false, false);
    runtime::Rewrite(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(f.OpenMode, pc::dos::SHARE_DENY_ALL | pc::dos::ACCESS_WRITE);
    runtime::WriteLn(f, "new");
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("OUT.TXT"), "new\r\n");
}

TEST_F(SharedFile, AppendCreatesOrWritesAfterTheLastByte) {
    TextRec f;
    kit::AssignShared(f, Path("LOG.TXT"), true, false);
    runtime::Append(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(f.OpenMode, pc::dos::SHARE_DENY_WRITE | pc::dos::ACCESS_READ_WRITE);
    runtime::WriteLn(f, "first");
    runtime::Close(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("LOG.TXT"), "first\r\n");

    runtime::Append(f);
    runtime::Write(f, std::string(200, 's'));  // more than one buffer
    runtime::Close(f);
    ASSERT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("LOG.TXT"), "first\r\n" + std::string(200, 's'));
}

TEST_F(SharedFile, FailedOpensReportTheDosErrorAndLeaveTheFileClosed) {
    struct Row {
        const char* name;
        char how;  // R reset, W rewrite, A append
        int error;
    };
    // DOS codes: 2 is file not found, 3 path not found, 5 access denied, here for opening a
    // directory as a file.
    const Row rows[] = {
        {"MISSING.TXT", 'R', 2},   {"NOWHERE/A.TXT", 'R', 3}, {"NOWHERE/A.TXT", 'W', 3},
        {"NOWHERE/A.TXT", 'A', 3}, {"FOLDER", 'R', 5},
    };
    ASSERT_EQ(mkdir(Path("FOLDER").c_str(), 0755), 0);
    for (const Row& row : rows) {
        TextRec f;
        kit::AssignShared(f, Path(row.name), true, true);
        if (row.how == 'R') runtime::Reset(f);
        if (row.how == 'W') runtime::Rewrite(f);
        if (row.how == 'A') runtime::Append(f);
        EXPECT_EQ(runtime::IOResult(), row.error) << row.name << " " << row.how;
        EXPECT_EQ(kit::TextFileState(f), kit::TFS_CLOSED) << row.name << " " << row.how;
    }
    EXPECT_FALSE(testing_support::FileExists(Path("NOWHERE")));
}

// A second process holding the file open with a DOS mode until told to let
// go, as another node or the host would.
class Holder {
public:
    // The child opens the file, reports y or n through one pipe, then blocks on the other until
    // the parent closes it. The constructor waits for that byte, so the file is held before a test
    // tries its own open. A failed pipe or fork leaves Opened() false.
    Holder(const std::string& path, uint8_t mode) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read below would not see
            // the pipe end.
            close(release[1]);
            uint16_t handle = 0;
            const char opened = pc::dos::Open(path, mode, handle) == pc::dos::Error::None ? 'y' : 'n';
            ssize_t ignored = write(ready[1], &opened, 1);
            char c;
            ignored = read(release[0], &c, 1);  // returns when the parent closes its end
            (void)ignored;
            // Skips the test program's exit handlers in the copied process; ending it also closes
            // the held file.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before reporting ends the read with 0
        // bytes instead of blocking it.
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = 'n';
        opened_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Holder() {
        // Closing comes first because the child waits for it; waitpid first would hang. After the
        // wait the file is free for the next row.
        if (releaseFd_ >= 0) close(releaseFd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool Opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool opened_ = false;
};

TEST_F(SharedFile, SharingWithAnotherProcess) {
    using namespace pc::dos;
    struct Row {
        const char* what;
        uint8_t holderMode;
        bool othersMayRead, othersMayWrite;
        char how;  // R reset, A append
        int error;
    };
    // 32 is the sharing violation. An open fails when either side uses an access the other denies:
    // in the fourth row the holder denies nothing, but it may write, and the new reader denies
    // writing. In the fifth both deny writing and both just read, so they fit together.
    const Row rows[] = {
        {"display file beside a deny-write writer", SHARE_DENY_WRITE | ACCESS_READ_WRITE, true, true, 'R', 0},
        {"display file beside an exclusive writer", SHARE_DENY_ALL | ACCESS_READ_WRITE, true, true, 'R', 32},
        {"display file beside a deny-none writer", SHARE_DENY_NONE | ACCESS_READ_WRITE, true, true, 'R', 0},
        {"deny-write reader beside a deny-none writer", SHARE_DENY_NONE | ACCESS_READ_WRITE, true, false, 'R',
         32},
        {"deny-write reader beside a deny-write reader", SHARE_DENY_WRITE | ACCESS_READ, true, false, 'R', 0},
        {"exclusive append beside a deny-none reader", SHARE_DENY_NONE | ACCESS_READ, false, false, 'A', 32},
    };
    dir.Write("SHARED.TXT", "held\r\n");
    for (const Row& row : rows) {
        Holder holder(Path("SHARED.TXT"), row.holderMode);
        ASSERT_TRUE(holder.Opened()) << row.what;
        TextRec f;
        kit::AssignShared(f, Path("SHARED.TXT"), row.othersMayRead, row.othersMayWrite);
        if (row.how == 'R') runtime::Reset(f);
        if (row.how == 'A') runtime::Append(f);
        EXPECT_EQ(runtime::IOResult(), row.error) << row.what;
        if (kit::TextFileState(f) != kit::TFS_CLOSED) runtime::Close(f);
        EXPECT_EQ(runtime::IOResult(), 0) << row.what;
    }
    // A refused append must not have created or truncated anything.
    EXPECT_EQ(dir.Read("SHARED.TXT"), "held\r\n");
}

// Write calls that store at most a budget of bytes in all, then nothing, as
// a disk that fills up does; each call also stores at most a few bytes.
struct ShortWrites {
    std::size_t budget = 0;
    uint16_t perCall = 0;
    int calls = 0;
};
// The write call is a plain function with nowhere to keep state, so a test sets the limits here
// before installing BudgetWrite.
ShortWrites g_short;

pc::dos::Error BudgetWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    ++g_short.calls;
    // Takes the smallest of the request, the call limit and the budget. With 12 bytes asked, 128
    // per call and 4 left, it stores 4, and the next call has 0 to store.
    uint16_t n = count < g_short.perCall ? count : g_short.perCall;
    if (n > g_short.budget) n = static_cast<uint16_t>(g_short.budget);
    g_short.budget -= n;
    return pc::dos::Write(handle, buffer, n, done);
}

pc::dos::Error FailingWrite(uint16_t, const void*, uint16_t, uint16_t& done) {
    done = 0;
    return pc::dos::Error::AccessDenied;
}

TEST_F(SharedFile, ShortWritesAreRetriedInOrder) {
    g_short = {1000, 3, 0};
    kit::SetSharedWriteCall(BudgetWrite);
    TextRec f;
    kit::AssignShared(f, Path("SHORT.TXT"), true, false);
    runtime::Rewrite(f);
    runtime::WriteLn(f, "0123456789abcdefghij");
    EXPECT_EQ(runtime::IOResult(), 0);
    // Seven calls of 3 bytes and one of 1. They are counted before Close, so WriteLn itself has to
    // empty the buffer.
    EXPECT_EQ(g_short.calls, 8);  // 22 bytes, 3 at a time
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("SHORT.TXT"), "0123456789abcdefghij\r\n");
}

TEST_F(SharedFile, AFullDiskIsAWriteErrorAndKeepsTheRestInOrder) {
    g_short = {4, 128, 0};
    kit::SetSharedWriteCall(BudgetWrite);
    TextRec f;
    kit::AssignShared(f, Path("FULL.TXT"), true, false);
    runtime::Rewrite(f);
    runtime::WriteLn(f, "0123456789");
    // 101 is the run time's disk write error: a call that stores nothing must end the retries, or
    // they would go on forever.
    EXPECT_EQ(runtime::IOResult(), 101);
    EXPECT_EQ(dir.Read("FULL.TXT"), "0123");
    // 12 bytes less the 4 stored leaves 8, now at the front of the buffer with BufPos at 8, so a
    // later flush does not repeat 0123.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.BufPtr), f.BufPos), "456789\r\n");

    // Room again: the bytes still waiting go out after the ones stored.
    g_short.budget = 1000;
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("FULL.TXT"), "0123456789\r\n");
}

TEST_F(SharedFile, AWriteErrorFromDosIsReported) {
    kit::SetSharedWriteCall(FailingWrite);
    TextRec f;
    kit::AssignShared(f, Path("DENIED.TXT"), true, false);
    runtime::Rewrite(f);
    runtime::Write(f, "abc");
    EXPECT_EQ(runtime::IOResult(), 5);
    // The three characters stay in the buffer, which lets Close deliver them once the normal write
    // is back.
    EXPECT_EQ(f.BufPos, 3);
    kit::SetSharedWriteCall(nullptr);
    runtime::Close(f);
    EXPECT_EQ(runtime::IOResult(), 0);
    EXPECT_EQ(dir.Read("DENIED.TXT"), "abc");
}

}  // namespace
