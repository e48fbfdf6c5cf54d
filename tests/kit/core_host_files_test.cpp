// The host's files on a simulated machine: the conference lookup and the
// write-back of both records by the exit procedure.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core_fixture.h"
#include "kit/core/host_files.h"
#include "kit/core/termination.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/dos/dos.h"
#include "runtime/files.h"
#include "runtime/io.h"

namespace {

using core_testing::KitCore;
using core_testing::SetParameters;
using kit::KitState;

class HostFiles : public KitCore {
protected:
    void SetUp() override {
        KitCore::SetUp();
        node.MakeLocalCall();
    }
    void StartNodeOne(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> parameters = {"-N1"};
        parameters.insert(parameters.end(), extra.begin(), extra.end());
        SetParameters(parameters);
        kit::KitStartUp();
    }
};

struct ConferenceCase {
    uint8_t number;
    const char* name;            // the record in memory afterwards
    const char* messageBaseDir;  // afterwards
};

// The sample list: Main Hall, Harbour Talk, File Vault (no message base),
// Tide Tables (no directory), Lantern Room. Each row starts from a record and
// a directory left by an earlier lookup, so "unchanged" shows.
const ConferenceCase CONFERENCE_CASES[] = {
    {0, "Main Hall", "CONF\\MAIN\\MSGBASE\\"},
    {1, "Main Hall", "CONF\\MAIN\\MSGBASE\\"},
    {2, "Harbour Talk", "CONF\\HARBOUR\\MSGBASE\\"},
    {3, "File Vault", "NODIR"},
    {4, "Tide Tables", "NODIR"},
    {5, "Lantern Room", "CONF\\SYSOP\\MSGBASE\\"},
    // Past the end of the list: nothing read, no message base.
    {6, "Earlier", "NODIR"},
    {200, "Earlier", "NODIR"},
    // Above 200: nothing at all happens.
    {201, "Earlier", "EARLIER\\"},
    {255, "Earlier", "EARLIER\\"},
};

TEST_F(HostFiles, ConferenceLookUpReadsRecordNMinusOne) {
    StartNodeOne();
    for (const ConferenceCase& c : CONFERENCE_CASES) {
        SCOPED_TRACE("conference " + std::to_string(c.number));
        KitState.Conference.SetName("Earlier");
        KitState.MessageBaseDir = "EARLIER\\";
        kit::LookUpConference(c.number);
        EXPECT_EQ(KitState.Conference.Name().Str(), c.name);
        EXPECT_EQ(KitState.MessageBaseDir.Str(), c.messageBaseDir);
    }
}

TEST_F(HostFiles, ConferenceListThatCannotBeOpenedGivesNoDirAndKeepsTheRecord) {
    node.Remove("CONFER.CFG");
    StartNodeOne();
    KitState.Conference.SetName("Earlier");
    kit::LookUpConference(2);
    EXPECT_EQ(KitState.Conference.Name().Str(), "Earlier");
    EXPECT_EQ(KitState.MessageBaseDir.Str(), "NODIR");
}

// Another program holding the list with no sharing at all: all 21 opens are
// refused, which is the same as no list.
TEST_F(HostFiles, ConferenceListHeldExclusivelyGivesNoDir) {
    StartNodeOne();
    uint16_t handle = 0;
    ASSERT_EQ(
        pc::dos::Open(node.File("CONFER.CFG"), pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_ALL, handle),
        pc::dos::Error::None);
    kit::LookUpConference(1);
    pc::dos::Close(handle);
    EXPECT_EQ(KitState.MessageBaseDir.Str(), "NODIR");
    EXPECT_EQ(runtime::IOResult(), 0);
}

// The host reads the files while the door runs, but may not write them.
TEST_F(HostFiles, RecordsAreReadWithOthersAllowedToReadOnly) {
    uint16_t reader = 0;
    ASSERT_EQ(
        pc::dos::Open(node.File("VLMDOOR.DA1"), pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_NONE, reader),
        pc::dos::Error::None);
    StartNodeOne();
    pc::dos::Close(reader);
    EXPECT_TRUE(KitState.DropFileLoaded);
    EXPECT_TRUE(KitState.HostConfigLoaded);

    Restart();
    uint16_t writer = 0;
    ASSERT_EQ(pc::dos::Open(node.File("VELMORA.CF1"), pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_NONE,
                            writer),
              pc::dos::Error::None);
    StartNodeOne();
    pc::dos::Close(writer);
    EXPECT_TRUE(KitState.DropFileLoaded);
    EXPECT_FALSE(KitState.HostConfigLoaded);
}

// --- Files every node reads ------------------------------------------------------

namespace dos = pc::dos;

constexpr uint8_t HOST_WRITES = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_WRITE;
constexpr uint8_t HOST_WRITES_ALONE = dos::ACCESS_READ_WRITE | dos::SHARE_DENY_ALL;

// Lets go of a handle once the machine's clock has reached a time, as a host
// that finishes a write does.
class ReleaseAt : public pc::Device {
public:
    ReleaseAt(uint16_t handle, int64_t atUs) : handle_(handle), atUs_(atUs) { pc::AttachDevice(this); }
    ~ReleaseAt() override { pc::DetachDevice(this); }
    void Pump() override {
        if (released_ || pc::MachineClock().MonotonicUs() < atUs_) return;
        dos::Close(handle_);
        released_ = true;
    }
    bool Released() const { return released_; }

private:
    uint16_t handle_;
    int64_t atUs_;
    bool released_ = false;
};

// Refused opens of a file, counted in the DOS trace of what `run` did.
int RefusedOpens(const std::string& path, const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    pc::EnableTrace(pc::TraceCategory::Dos, true);
    run();
    pc::EnableTrace(pc::TraceCategory::Dos, false);
    const std::string trace = testing::internal::GetCapturedStderr();
    const std::string refused = "open " + path + ": error 32";
    int count = 0;
    for (std::size_t at = trace.find(refused); at != std::string::npos; at = trace.find(refused, at + 1))
        ++count;
    return count;
}

TEST_F(HostFiles, NodesReadASharedFileTogetherAndAWriterIsKeptOut) {
    const kit::Text name(node.File("LASTCALL.DAT"));
    runtime::IoCheckOff unchecked;
    runtime::FileRec first, second;
    runtime::FileMode = 0x42;
    ASSERT_EQ(kit::OpenSharedReadOnly(first, name, kit::LAST_CALL_SIZE), 0);
    EXPECT_EQ(kit::OpenSharedReadOnly(second, name, kit::LAST_CALL_SIZE), 0) << "a second node reads too";
    EXPECT_EQ(runtime::FileMode, 0x42) << "the process-wide mode is left as it was";
    uint16_t host = 0;
    for (const uint8_t mode : {HOST_WRITES, HOST_WRITES_ALONE})
        EXPECT_EQ(dos::Open(name.View(), mode, host), dos::Error::SharingViolation)
            << "host mode " << int{mode};
    uint8_t record[kit::LAST_CALL_SIZE];
    runtime::Read(second, record);
    EXPECT_EQ(runtime::IOResult(), 0);
    runtime::Close(first);
    runtime::Close(second);
    ASSERT_EQ(dos::Open(name.View(), HOST_WRITES, host), dos::Error::None) << "free again once they are done";
    dos::Close(host);

    // A file the host made read-only is read all the same.
    std::filesystem::permissions(node.File("BBS.DAT"), std::filesystem::perms::owner_read);
    EXPECT_EQ(kit::OpenSharedReadOnly(first, kit::Text(node.File("BBS.DAT")), kit::BOARD_STATS_SIZE), 0);
    runtime::Close(first);
}

// A host writing the file: the reader tries again a tick later, 21 times in
// all, so a write that ends within the tries lets it in, and one that does
// not is a sharing refusal, not a missing file.
TEST_F(HostFiles, ReaderWaitsForTheHostToFinishWriting) {
    const std::string path = node.File("LASTCALL.DAT");
    runtime::IoCheckOff unchecked;
    runtime::FileRec file;
    uint16_t host = 0;

    ASSERT_EQ(dos::Open(path, HOST_WRITES, host), dos::Error::None);
    const int64_t startUs = Clock().MonotonicUs();
    int error = -1;
    EXPECT_EQ(RefusedOpens(path, [&] { error = kit::OpenSharedReadOnly(file, kit::Text(path), 124); }), 21);
    EXPECT_EQ(error, 32);
    EXPECT_TRUE(kit::IsSharingRefusal(error));
    // Twenty pauses of a tick (1/18.2 s) between the 21 tries.
    EXPECT_GE(Clock().MonotonicUs() - startUs, 20 * 1000000LL * 10 / 182);

    {
        const ReleaseAt done(host, Clock().MonotonicUs() + 500000);
        EXPECT_EQ(kit::OpenSharedReadOnly(file, kit::Text(path), 124), 0);
        EXPECT_TRUE(done.Released());
    }
    runtime::Close(file);

    // A missing file is not tried again.
    node.Remove("LASTCALL.DAT");
    EXPECT_EQ(kit::OpenSharedReadOnly(file, kit::Text(path), 124), 2);
    EXPECT_FALSE(kit::IsSharingRefusal(2));
}

// The node's own records are opened 21 times in a row, without a pause: a
// dropfile another program holds alone is tried that often, then taken as
// missing.
TEST_F(HostFiles, HeldDropfileIsTriedTwentyOneTimes) {
    uint16_t holder = 0;
    ASSERT_EQ(dos::Open(node.File("VLMDOOR.DA1"), HOST_WRITES_ALONE, holder), dos::Error::None);
    EXPECT_EQ(RefusedOpens(node.File("VLMDOOR.DA1"), [&] { StartNodeOne(); }), 21);
    EXPECT_FALSE(KitState.DropFileLoaded);
    dos::Close(holder);
}

// --- Write-back ---------------------------------------------------------------

constexpr std::size_t MINUTES_LEFT_OFFSET = 1317;

// Every byte but the two of the minutes left, as read.
void ExpectOnlyMinutesChanged(const std::string& before, const std::string& after) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == MINUTES_LEFT_OFFSET || i == MINUTES_LEFT_OFFSET + 1) continue;
        ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
}

TEST_F(HostFiles, WriteBackChangesOnlyTheMinutesLeft) {
    const std::string dropBefore = node.Read("VLMDOOR.DA1");
    const std::string configBefore = node.Read("VELMORA.CF1");
    StartNodeOne();
    // 12 minutes and some seconds in: the seconds do not count.
    Clock().Advance((12 * 60 + 50) * 1000000LL);
    kit::KitExit();
    const std::string dropAfter = node.Read("VLMDOOR.DA1");
    ExpectOnlyMinutesChanged(dropBefore, dropAfter);
    EXPECT_EQ(node.DropFile().MinutesLeft(), 45 - 12);
    EXPECT_EQ(node.Read("VELMORA.CF1"), configBefore);
}

TEST_F(HostFiles, WriteBackWithoutTimeLimitIsByteForByte) {
    const std::string dropBefore = node.Read("VLMDOOR.DA1");
    StartNodeOne({"-T"});
    Clock().Advance(20 * 60 * 1000000LL);
    kit::KitExit();
    EXPECT_EQ(node.Read("VLMDOOR.DA1"), dropBefore);
}

// A time limit the sysop raised during the call counts at exit.
TEST_F(HostFiles, WriteBackUsesTheLimitAsItStandsAtExit) {
    StartNodeOne();
    KitState.TimeLimit = static_cast<int16_t>(KitState.TimeLimit + 5);
    Clock().Advance(3 * 60 * 1000000LL);
    kit::KitExit();
    EXPECT_EQ(node.DropFile().MinutesLeft(), 45 + 5 - 3);
}

// Only records that were read go back; the defaults filled into a missing
// configuration never become a file.
TEST_F(HostFiles, MissingConfigurationIsNotCreatedAtExit) {
    node.Remove("VELMORA.CF1");
    StartNodeOne();
    kit::KitExit();
    EXPECT_FALSE(testing_support::FileExists(node.File("VELMORA.CF1")));
    EXPECT_TRUE(testing_support::FileExists(node.File("VLMDOOR.DA1")));
}

// A fault can end the program with its I/O error still pending, and every
// file operation does nothing while one is: the write-back clears it first.
TEST_F(HostFiles, WriteBackHappensWithAnIoErrorPending) {
    StartNodeOne();
    Clock().Advance(7 * 60 * 1000000LL);
    runtime::InOutRes = 103;
    kit::KitExit();
    EXPECT_EQ(node.DropFile().MinutesLeft(), 45 - 7);
}

// Someone else holding the dropfile through all 21 attempts: it is not
// written back, nothing is reported and the rest of the exit goes on.
TEST_F(HostFiles, DropfileHeldByAnotherProgramIsNotWrittenBack) {
    const std::string before = node.Read("VLMDOOR.DA1");
    StartNodeOne();
    Clock().Advance(5 * 60 * 1000000LL);
    uint16_t handle = 0;
    ASSERT_EQ(
        pc::dos::Open(node.File("VLMDOOR.DA1"), pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_NONE, handle),
        pc::dos::Error::None);
    runtime::FileMode = 0x22;
    kit::KitExit();
    pc::dos::Close(handle);
    EXPECT_EQ(node.Read("VLMDOOR.DA1"), before);
    EXPECT_EQ(runtime::FileMode, 2);
}

}  // namespace
