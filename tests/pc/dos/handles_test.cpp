/*
 * Checks the DOS handle services against real files in a temporary directory: open, create, read,
 * write, seek, duplicate, close and delete, along with attributes, the NUL device, version and
 * process exit. Paths from the fixture's directory go both to DOS calls and to host calls such as
 * chmod, so a test can prepare a file on one side and look at it from the other. Services return
 * an Error and hand results back through reference arguments. File contents are compared after the
 * handles are closed.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;
using testing_support::TempDir;

class DosHandles : public testing_support::SimulatedMachine {
protected:
    TempDir dir;
};

// Fifteen opens of one file fill handles 5 to 19, and the sixteenth fails. Handle 3 is not open
// either, as Close(3) shows, yet opens do not hand it out.
TEST_F(DosHandles, FilesGetTheLowestFreeHandleFromFiveUpToTwenty) {
    dir.Write("A.TXT", "a");
    std::vector<uint16_t> handles;
    uint16_t h = 0;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(Open(dir.File("a.txt"), ACCESS_READ, h), Error::None) << "open " << i;
        handles.push_back(h);
    }
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    EXPECT_EQ(Open(dir.File("a.txt"), ACCESS_READ, h), Error::TooManyOpenFiles);
    EXPECT_EQ(Create(dir.File("B.TXT"), 0, h), Error::TooManyOpenFiles);
    // A create refused for want of a handle must not leave an empty file behind.
    EXPECT_FALSE(testing_support::FileExists(dir.File("B.TXT")));
    // Freeing a handle in the middle shows that the next open takes the gap.
    ASSERT_EQ(Close(8), Error::None);
    ASSERT_EQ(Open(dir.File("a.txt"), ACCESS_READ, h), Error::None);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(Close(8), Error::None);
    EXPECT_EQ(Close(8), Error::InvalidHandle);
    EXPECT_EQ(Close(3), Error::InvalidHandle);
    for (uint16_t x : handles) {
        if (x == 8) continue;
        EXPECT_EQ(Close(x), Error::None);
    }
}

TEST_F(DosHandles, ReadWriteSeekAndTruncate) {
    uint16_t h = 0;
    ASSERT_EQ(Create(dir.File("DATA.BIN"), 0, h), Error::None);
    uint16_t done = 0;
    ASSERT_EQ(Write(h, "hello world", 11, done), Error::None);
    EXPECT_EQ(done, 11);
    uint32_t position = 0;
    // Five back from the end of 11 bytes is position 6, the "w" of "world".
    ASSERT_EQ(Seek(h, -5, SEEK_FROM_END, position), Error::None);
    EXPECT_EQ(position, 6u);
    char buf[16] = {};
    ASSERT_EQ(Read(h, buf, sizeof buf, done), Error::None);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(std::string(buf, done), "world");
    // At the end a read gives 0 bytes and no error.
    ASSERT_EQ(Read(h, buf, sizeof buf, done), Error::None);
    EXPECT_EQ(done, 0);
    // A write of nothing cuts the file at the pointer.
    ASSERT_EQ(Seek(h, 5, SEEK_FROM_START, position), Error::None);
    ASSERT_EQ(Write(h, "", 0, done), Error::None);
    // There is no seek origin 7. The refusal comes while the handle is still open, so it concerns
    // the origin and not the handle.
    EXPECT_EQ(Seek(h, 0, 7, position), Error::InvalidFunction);
    ASSERT_EQ(Close(h), Error::None);
    EXPECT_EQ(dir.Read("DATA.BIN"), "hello");

    // Create truncates an existing file.
    ASSERT_EQ(Create(dir.File("data.bin"), 0, h), Error::None);
    Close(h);
    // The lower-case name must have reached the existing DATA.BIN; a second file beside it would
    // have left "hello" here.
    EXPECT_EQ(dir.Read("DATA.BIN"), "");
}

TEST_F(DosHandles, AccessIsCheckedAgainstTheOpenMode) {
    dir.Write("F.TXT", "abc");
    uint16_t r = 0, w = 0, done = 0;
    char c;
    ASSERT_EQ(Open(dir.File("F.TXT"), ACCESS_READ, r), Error::None);
    EXPECT_EQ(Write(r, "x", 1, done), Error::AccessDenied);
    ASSERT_EQ(Open(dir.File("F.TXT"), ACCESS_WRITE, w), Error::None);
    EXPECT_EQ(Read(w, &c, 1, done), Error::AccessDenied);
    Close(r);
    Close(w);
    EXPECT_EQ(Read(r, &c, 1, done), Error::InvalidHandle);
    // DOS has access codes 0 to 2, so 3 is refused. In 50h the access code is valid, but the
    // sharing bits above it hold 5, and DOS defines 0 to 4.
    EXPECT_EQ(Open(dir.File("F.TXT"), 0x03, r), Error::InvalidAccessCode);
    EXPECT_EQ(Open(dir.File("F.TXT"), 0x50, r), Error::InvalidAccessCode);
}

TEST_F(DosHandles, OpenErrors) {
    dir.Write("RO.TXT", "r");
    chmod(dir.File("RO.TXT").c_str(), 0444);
    uint16_t h = 0;
    struct Row {
        std::string path;
        uint8_t mode;
        Error error;
    };
    // A missing file and a missing directory on the way to it are told apart, as programs act on
    // the difference.
    const std::vector<Row> rows = {
        {dir.File("MISSING.TXT"), ACCESS_READ, Error::FileNotFound},
        {dir.File("NODIR/X.TXT"), ACCESS_READ, Error::PathNotFound},
        {dir.Path(), ACCESS_READ, Error::AccessDenied}, // a directory
        {dir.File("RO.TXT"), ACCESS_WRITE, Error::AccessDenied},
        {dir.File("RO.TXT"), ACCESS_READ_WRITE, Error::AccessDenied},
        {"Q:\\X.TXT", ACCESS_READ, Error::InvalidDrive},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Open(row.path, row.mode, h), row.error) << row.path;
    ASSERT_EQ(Open(dir.File("RO.TXT"), ACCESS_READ, h), Error::None);
    Close(h);
    EXPECT_EQ(Create(dir.File("RO.TXT"), 0, h), Error::AccessDenied);
    // On a Unix host, deleting a file depends on the permissions of its directory, not its own, so
    // this refusal has to come from the DOS side.
    EXPECT_EQ(Delete(dir.File("RO.TXT")), Error::AccessDenied);
    EXPECT_EQ(Delete(dir.File("MISSING.TXT")), Error::FileNotFound);
    EXPECT_EQ(Delete(dir.Path()), Error::AccessDenied);
    EXPECT_EQ(Create(dir.File("*.TXT"), 0, h), Error::PathNotFound);
    EXPECT_EQ(Create(dir.Path() + "\\", 0, h), Error::PathNotFound);
    // The host would accept an asterisk in a file name, so this makes sure that none was created.
    EXPECT_FALSE(testing_support::FileExists(dir.File("*.TXT")));
}

TEST_F(DosHandles, AttributesOfHostFiles) {
    dir.Write("PLAIN.TXT", "p");
    dir.Write("RO.TXT", "r");
    dir.Write(".hidden", "h");
    chmod(dir.File("RO.TXT").c_str(), 0444);
    uint16_t a = 0;
    ASSERT_EQ(GetAttributes(dir.File("plain.txt"), a), Error::None);
    EXPECT_EQ(a, ATTR_ARCHIVE);
    ASSERT_EQ(GetAttributes(dir.File("RO.TXT"), a), Error::None);
    EXPECT_EQ(a, ATTR_ARCHIVE | ATTR_READ_ONLY);
    // The leading dot makes a host file hidden, and the lookup ignores case here too.
    ASSERT_EQ(GetAttributes(dir.File(".HIDDEN"), a), Error::None);
    EXPECT_EQ(a, ATTR_ARCHIVE | ATTR_HIDDEN);
    // A directory carries its own bit alone, without the archive bit that files have.
    ASSERT_EQ(GetAttributes(dir.Path(), a), Error::None);
    EXPECT_EQ(a, ATTR_DIRECTORY);
    EXPECT_EQ(GetAttributes(dir.File("NONE"), a), Error::FileNotFound);

    // A read-only create gives a file DOS then refuses to write.
    uint16_t h = 0;
    ASSERT_EQ(Create(dir.File("MADE.RO"), ATTR_READ_ONLY, h), Error::None);
    Close(h);
    ASSERT_EQ(GetAttributes(dir.File("MADE.RO"), a), Error::None);
    EXPECT_EQ(a & ATTR_READ_ONLY, ATTR_READ_ONLY);
    EXPECT_EQ(Open(dir.File("MADE.RO"), ACCESS_WRITE, h), Error::AccessDenied);
}

// The shared pointer moves 0, 2, 4, 6, 8 over four writes through three handles, which is why the
// file ends as "abcdefgh" without a gap or an overwrite.
TEST_F(DosHandles, DuplicateAndForceShareOneFilePointer) {
    uint16_t h = 0, d = 0, done = 0;
    ASSERT_EQ(Create(dir.File("DUP.TXT"), 0, h), Error::None);
    ASSERT_EQ(Duplicate(h, d), Error::None);
    EXPECT_NE(d, h);
    ASSERT_EQ(Write(h, "ab", 2, done), Error::None);
    ASSERT_EQ(Write(d, "cd", 2, done), Error::None); // continues where h left off
    // Closing one handle keeps the file open for the other.
    ASSERT_EQ(Close(h), Error::None);
    ASSERT_EQ(Write(d, "ef", 2, done), Error::None);

    // Force makes a handle name the same open file, closing what it named.
    uint16_t other = 0;
    dir.Write("OTHER.TXT", "");
    ASSERT_EQ(Open(dir.File("OTHER.TXT"), ACCESS_READ_WRITE, other), Error::None);
    // From here "other" no longer names OTHER.TXT, which therefore stays empty.
    ASSERT_EQ(ForceDuplicate(d, other), Error::None);
    ASSERT_EQ(Write(other, "gh", 2, done), Error::None);
    EXPECT_EQ(HostDescriptor(other), HostDescriptor(d));
    Close(d);
    Close(other);
    EXPECT_EQ(dir.Read("DUP.TXT"), "abcdefgh");
    EXPECT_EQ(dir.Read("OTHER.TXT"), "");
    EXPECT_EQ(Duplicate(3, d), Error::InvalidHandle);
}

TEST_F(DosHandles, CreateNewAndCreateUnique) {
    uint16_t h = 0;
    ASSERT_EQ(CreateNew(dir.File("NEW.TXT"), 0, h), Error::None);
    Close(h);
    EXPECT_EQ(CreateNew(dir.File("new.txt"), 0, h), Error::FileExists);

    std::string first, second;
    ASSERT_EQ(CreateUnique(dir.Path(), 0, first, h), Error::None);
    Close(h);
    // The directory may be given with or without a trailing backslash. The earlier call had none,
    // so the service has to add the separator itself.
    ASSERT_EQ(CreateUnique(dir.Path() + "\\", 0, second, h), Error::None);
    Close(h);
    EXPECT_NE(first, second);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind(dir.Path() + "\\", 0), 0u) << first;
    Error e;
    const auto host = HostPath(first, e);
    ASSERT_TRUE(host);
    EXPECT_TRUE(testing_support::FileExists(*host));
    EXPECT_EQ(CreateUnique(dir.File("NODIR"), 0, first, h), Error::PathNotFound);
}

TEST_F(DosHandles, TheNullDeviceSwallowsWrites) {
    uint16_t h = 0, done = 0;
    ASSERT_EQ(Open("NUL", ACCESS_READ_WRITE, h), Error::None);
    EXPECT_EQ(Write(h, "gone", 4, done), Error::None);
    EXPECT_EQ(done, 4);
    char c;
    // NUL reads as a file already at its end: no bytes and no error.
    EXPECT_EQ(Read(h, &c, 1, done), Error::None);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Write(h, "", 0, done), Error::None);
    Close(h);
}

TEST_F(DosHandles, VersionAndRemoteTest) {
    EXPECT_EQ(GetVersion().major, 5);
    EXPECT_EQ(GetVersion().minor, 0);
    // Starting from true shows that the call really stores its answer.
    bool remote = true;
    // Drive 0 means the current drive here and A: is 1, unlike the drive settings, where D: is
    // index 3.
    EXPECT_EQ(IoctlIsRemoteDrive(0, remote), Error::None);
    EXPECT_FALSE(remote);
    EXPECT_EQ(IoctlIsRemoteDrive(1, remote), Error::InvalidDrive); // A: is not mapped
}

TEST_F(DosHandles, TerminateEndsTheProcessWithItsCode) {
    // The exit check runs its statement in a child process, so Terminate does not end the test
    // program itself.
    EXPECT_EXIT(Terminate(42), testing::ExitedWithCode(42), "");
}

} // namespace
