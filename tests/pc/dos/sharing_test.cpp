/*
 * Checks which opens of one file may live together, between processes and within one. A Holder
 * forks a child that opens the file in a given mode, reports the result over one pipe and keeps
 * the file until a second pipe closes; the test process meanwhile makes its own opens, often
 * through TryOpen, and compares the errors. The last test sets several children racing instead.
 * Because the pipes order the steps, no test has to sleep or guess when an open has happened.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;
using testing_support::TempDir;

constexpr uint8_t SHARES[] = {SHARE_COMPATIBILITY, SHARE_DENY_ALL, SHARE_DENY_WRITE, SHARE_DENY_READ,
                              SHARE_DENY_NONE};
constexpr uint8_t ACCESSES[] = {ACCESS_READ, ACCESS_WRITE, ACCESS_READ_WRITE};

// Sharing sits in bits 4 to 6 and access in bits 0 to 2: 0x42 gives index 4 and index 2, so
// "deny-none read/write". Modes must come from the two lists, as a larger index would run past
// them.
std::string ModeName(uint8_t mode) {
    static const char* const shares[] = {"compat", "deny-all", "deny-write", "deny-read", "deny-none"};
    static const char* const accesses[] = {"read", "write", "read/write"};
    return std::string(shares[(mode >> 4) & 7]) + " " + accesses[mode & 7];
}

// Another process that opens the file in a mode and keeps it open until the
// test lets it go. It reports the result of its own open first.
class Holder {
public:
    // `asNobody`: drop root first, so the holder cannot write a read-only file.
    Holder(const std::string& path, uint8_t mode, bool asNobody = false) {
        // The report pipe carries one byte, the child's open result; nothing is written to the
        // hold pipe, whose closing is the signal to leave.
        int report[2], hold[2];
        if (pipe(report) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            // The child must drop its copy of the writing end, or its read below would never see
            // the end of the pipe.
            close(hold[1]);
            // The group goes first, since after setuid the process may no longer change it.
            // Exiting here sends no byte, and the parent keeps GeneralFailure.
            if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            uint16_t h = 0;
            const uint8_t result = static_cast<uint8_t>(Open(path, mode, h));
            if (write(report[1], &result, 1) != 1) _exit(4);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            // _exit skips the exit handlers and the buffered output that fork copied from the test
            // process.
            _exit(0);
        }
        // With its own writing end closed, the parent's read ends even if the child dies before
        // reporting.
        close(report[1]);
        close(hold[0]);
        holdFd_ = hold[1];
        uint8_t result = 0xFF;
        if (read(report[0], &result, 1) == 1) result_ = static_cast<Error>(result);
        close(report[0]);
    }
    ~Holder() {
        // Closing must come before waiting, or both processes would wait for each other. After
        // waitpid the child is gone, and its open with it.
        if (holdFd_ >= 0) close(holdFd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Error result() const { return result_; }

private:
    pid_t pid_ = -1;
    int holdFd_ = -1;
    Error result_ = Error::GeneralFailure;
};

// A successful open is closed at once, so one probe cannot get in the way of the next.
Error TryOpen(const std::string& path, uint8_t mode) {
    uint16_t h = 0;
    const Error e = Open(path, mode, h);
    if (e == Error::None) Close(h);
    return e;
}

class DosSharing : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        testing_support::SimulatedMachine::SetUp();
        path = dir.File("SHARED.DAT");
        dir.Write("SHARED.DAT", "data");
    }
    TempDir dir;
    std::string path;
};

// Rows: the mode another process holds the file in. Columns: the mode of the
// second open, by sharing (compatibility, deny all, deny write, deny read,
// deny none) and within each by access (read, write, read/write); Y where it
// is allowed. The table is the one DOS's sharing rules give.
TEST_F(DosSharing, ConflictsBetweenProcessesFollowTheSharingTable) {
    struct Row {
        uint8_t held;
        const char* allowed;
    };
    const Row rows[] = {
        {SHARE_COMPATIBILITY | ACCESS_READ, "YYY NNN NNN NNN NNN"},
        {SHARE_COMPATIBILITY | ACCESS_WRITE, "YYY NNN NNN NNN NNN"},
        {SHARE_COMPATIBILITY | ACCESS_READ_WRITE, "YYY NNN NNN NNN NNN"},
        {SHARE_DENY_ALL | ACCESS_READ, "NNN NNN NNN NNN NNN"},
        {SHARE_DENY_ALL | ACCESS_WRITE, "NNN NNN NNN NNN NNN"},
        {SHARE_DENY_ALL | ACCESS_READ_WRITE, "NNN NNN NNN NNN NNN"},
        {SHARE_DENY_WRITE | ACCESS_READ, "NNN NNN YNN NNN YNN"},
        {SHARE_DENY_WRITE | ACCESS_WRITE, "NNN NNN NNN YNN YNN"},
        {SHARE_DENY_WRITE | ACCESS_READ_WRITE, "NNN NNN NNN NNN YNN"},
        {SHARE_DENY_READ | ACCESS_READ, "NNN NNN NYN NNN NYN"},
        {SHARE_DENY_READ | ACCESS_WRITE, "NNN NNN NNN NYN NYN"},
        {SHARE_DENY_READ | ACCESS_READ_WRITE, "NNN NNN NNN NNN NYN"},
        {SHARE_DENY_NONE | ACCESS_READ, "NNN NNN YYY NNN YYY"},
        {SHARE_DENY_NONE | ACCESS_WRITE, "NNN NNN NNN YYY YYY"},
        {SHARE_DENY_NONE | ACCESS_READ_WRITE, "NNN NNN NNN NNN YYY"},
    };
    for (const Row& row : rows) {
        // Made anew for each row: its destructor ends the previous child before the next row opens
        // the file.
        Holder holder(path, row.held);
        ASSERT_EQ(holder.result(), Error::None) << "held " << ModeName(row.held);
        int column = 0;
        for (uint8_t share : SHARES) {
            for (uint8_t access : ACCESSES) {
                const uint8_t mode = share | access;
                // column / 3 skips the blanks between groups: column 6, deny write with read, is
                // character 8, the Y in "NNN NNN YNN".
                const bool allowed = row.allowed[column + column / 3] == 'Y';
                EXPECT_EQ(TryOpen(path, mode), allowed ? Error::None : Error::SharingViolation)
                    << "held " << ModeName(row.held) << ", then " << ModeName(mode);
                ++column;
            }
        }
    }
}

TEST_F(DosSharing, OpensOfOneProcessAreCheckedAgainstEachOther) {
    uint16_t first = 0, second = 0;
    ASSERT_EQ(Open(path, SHARE_DENY_WRITE | ACCESS_READ_WRITE, first), Error::None);
    // The second open wants to write, which the first denies; the next one only reads and denies
    // nothing, so it fits.
    EXPECT_EQ(Open(path, SHARE_DENY_WRITE | ACCESS_READ_WRITE, second), Error::SharingViolation);
    EXPECT_EQ(Open(path, SHARE_DENY_NONE | ACCESS_READ, second), Error::None);
    Close(second);
    // Closing gives the file back.
    Close(first);
    EXPECT_EQ(Open(path, SHARE_DENY_ALL | ACCESS_READ_WRITE, first), Error::None);
    Close(first);
    // Compatibility opens live together in one process as between processes.
    ASSERT_EQ(Open(path, ACCESS_READ_WRITE, first), Error::None);
    EXPECT_EQ(Open(path, ACCESS_READ, second), Error::None);
    Close(second);
    Close(first);
}

TEST_F(DosSharing, ARefusedCreateLeavesTheHeldFileAlone) {
    Holder holder(path, SHARE_DENY_WRITE | ACCESS_READ);
    ASSERT_EQ(holder.result(), Error::None);
    uint16_t h = 0;
    // Create would empty the file, so the refusal has to come before any truncation, which the
    // unchanged contents show.
    EXPECT_EQ(Create(path, 0, h), Error::SharingViolation);
    EXPECT_EQ(dir.Read("SHARED.DAT"), "data");
    EXPECT_EQ(Delete(path), Error::SharingViolation);
    EXPECT_TRUE(testing_support::FileExists(path));
}

TEST_F(DosSharing, TheHolderGoingAwayReleasesTheFile) {
    {
        Holder holder(path, SHARE_DENY_ALL | ACCESS_READ);
        ASSERT_EQ(TryOpen(path, SHARE_DENY_NONE | ACCESS_READ), Error::SharingViolation);
    }
    EXPECT_EQ(TryOpen(path, SHARE_DENY_NONE | ACCESS_READ), Error::None);
    EXPECT_EQ(Delete(path), Error::None);
}

// Processes that may not write the file take their locks without the gate;
// they must still be checked both ways against those that use it.
TEST_F(DosSharing, AProcessThatCannotWriteTheFileStillShares) {
    chmod(dir.Path().c_str(), 0755);
    chmod(path.c_str(), 0444);
    {
        Holder holder(path, SHARE_DENY_WRITE | ACCESS_READ, true);
        ASSERT_EQ(holder.result(), Error::None);
        EXPECT_EQ(TryOpen(path, SHARE_DENY_ALL | ACCESS_READ), Error::SharingViolation);
        EXPECT_EQ(TryOpen(path, SHARE_DENY_NONE | ACCESS_READ), Error::None);
    }
    uint16_t h = 0;
    // Now the test process holds the file first and the child comes second, the other direction of
    // the check.
    ASSERT_EQ(Open(path, SHARE_DENY_READ | ACCESS_READ, h), Error::None);
    {
        Holder refused(path, SHARE_DENY_NONE | ACCESS_READ, true);
        EXPECT_EQ(refused.result(), Error::SharingViolation);
    }
    Close(h);
    // The same request succeeds once the handle is closed, so the refusal above came from sharing
    // and not from file permissions.
    Holder allowed(path, SHARE_DENY_NONE | ACCESS_READ, true);
    EXPECT_EQ(allowed.result(), Error::None);
}

// Many processes asking for the file exclusively at the same moment: the gate
// lets exactly one through each time, never none and never two.
TEST_F(DosSharing, OnlyOneOfManyRacingExclusiveOpensWins) {
    constexpr int ROUNDS = 20;
    constexpr int RACERS = 6;
    for (int round = 0; round < ROUNDS; ++round) {
        int go[2], results[2], hold[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(hold), 0);
        std::vector<pid_t> racers;
        for (int r = 0; r < RACERS; ++r) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Each child closes its copy, so the parent's close of go[1] is the last one and
                // ends all the waiting reads together.
                close(go[1]);
                close(results[0]);
                close(hold[1]);
                char c;
                (void)!read(go[0], &c, 1);
                uint16_t h = 0;
                const uint8_t result =
                    static_cast<uint8_t>(Open(path, SHARE_DENY_ALL | ACCESS_READ_WRITE, h));
                if (write(results[1], &result, 1) != 1) _exit(4);
                // The file stays open after the report; a winner leaving early would let a later
                // racer in as well.
                while (read(hold[0], &c, 1) > 0) {
                }
                _exit(0);
            }
            racers.push_back(pid);
        }
        close(go[0]);
        close(results[1]);
        close(hold[0]);
        close(go[1]); // all start together
        int winners = 0, refused = 0;
        for (int r = 0; r < RACERS; ++r) {
            uint8_t result = 0xFF;
            ASSERT_EQ(read(results[0], &result, 1), 1);
            // Any other error counts as neither, so both totals are needed to account for all six.
            if (result == static_cast<uint8_t>(Error::None)) ++winners;
            if (result == static_cast<uint8_t>(Error::SharingViolation)) ++refused;
        }
        close(results[0]);
        close(hold[1]);
        for (pid_t pid : racers)
            waitpid(pid, nullptr, 0);
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(refused, RACERS - 1) << "round " << round;
    }
}

} // namespace
