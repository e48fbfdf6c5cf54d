/*
 * Checks untyped and typed record files against real files in the fixture's folder. A test assigns
 * a name to a record, opens it with Reset or Rewrite and a record size, moves data, and compares
 * sizes and positions, counted in records, with the bytes on disk. Failures are read through
 * IOResult, which gives the waiting error number and clears it, so where it is called matters as
 * much as its value. Some tests go below the runtime, to the DOS layer or to host calls, to act as
 * a second user of the same file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/runtime/files_support.h"

namespace {

using namespace runtime;
using files_test::RuntimeFiles;

// Reads the global without setting it first, so it also fails if an earlier test in the process
// leaves its own mode behind.
TEST_F(RuntimeFiles, FileModeStartsAsReadWriteCompatibility) {
    EXPECT_EQ(FileMode, 2);
}

TEST_F(RuntimeFiles, RecordsAreWrittenReadAndCounted) {
    FileRec f;
    Assign(f, dir.File("RECORDS.DAT"));
    // With records of 4 bytes, the 12 bytes written next count as 3 records.
    Rewrite(f, 4);
    BlockWrite(f, "AAAABBBBCCCC", 3);
    ASSERT_EQ(IOResult(), 0);
    EXPECT_EQ(FileSize(f), 3);
    EXPECT_EQ(FilePos(f), 3);
    EXPECT_TRUE(Eof(f));
    // Record 1 starts at byte 4. The read below moves on to record 2, which leaves one record for
    // the block read that asks for five.
    Seek(f, 1);
    EXPECT_EQ(FilePos(f), 1);
    EXPECT_FALSE(Eof(f));
    char record[4];
    Read(f, record);
    EXPECT_EQ(std::string(record, 4), "BBBB");
    char block[20] = {};
    // Starts at a value no read here can give, so a count that was not stored would show.
    uint16_t result = 99;
    BlockRead(f, block, 5, &result);
    EXPECT_EQ(result, 1); // a short count with a result is no error
    EXPECT_EQ(std::string(block, 4), "CCCC");
    EXPECT_EQ(IOResult(), 0);
    Close(f);
    EXPECT_EQ(f.Mode, fmClosed);
    EXPECT_EQ(dir.Read("RECORDS.DAT"), "AAAABBBBCCCC");

    // A trailing part record is not counted.
    dir.Write("ODD.DAT", "0123456789");
    // The file was written as ODD.DAT; opening it in lower case expects names to match regardless
    // of case.
    Assign(f, dir.File("odd.dat"));
    Reset(f, 4);
    // 10 bytes hold two records of 4, with 2 bytes left over.
    EXPECT_EQ(FileSize(f), 2);
    BlockRead(f, block, 3, &result);
    EXPECT_EQ(result, 2);
    Close(f);
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, ShortTransfersWithoutAResultAreFaults) {
    IoCheckOff off;
    dir.Write("SHORT.DAT", "12345");
    FileRec f;
    Assign(f, dir.File("SHORT.DAT"));
    // Five bytes make one whole record and one stray byte, so the first read succeeds and the
    // second has no full record to take.
    Reset(f, 4);
    char record[4];
    Read(f, record);
    EXPECT_EQ(IOResult(), 0);
    Read(f, record);
    EXPECT_EQ(IOResult(), 100); // past the end of a typed file
    EXPECT_EQ(IOResult(), 0);   // reading the result clears it
    Close(f);

    // A full device takes nothing: a write error without a result, a count
    // of 0 with one.
    Assign(f, "/dev/full");
    Rewrite(f, 1);
    ASSERT_EQ(IOResult(), 0);
    Write(f, "x");
    // The error must show right after the write, not only once the file is closed.
    EXPECT_EQ(IOResult(), 101);
    uint16_t result = 99;
    BlockWrite(f, "xyz", 3, &result);
    EXPECT_EQ(IOResult(), 0);
    EXPECT_EQ(result, 0);
    Close(f);
}

TEST_F(RuntimeFiles, FailuresGiveTheirNumbers) {
    IoCheckOff off;
    dir.Write("RO.DAT", "r");
    chmod(dir.File("RO.DAT").c_str(), 0444);
    struct Row {
        const char* what;
        std::string name;
        void (*run)(FileRec& f);
        int expected;
    };
    // Rows that reopen RO.DAT rely on the default read/write mode, which is why a plain Reset is
    // refused. The rows expecting 103 use a record that has a name but was not opened.
    const std::vector<Row> rows = {
        {"reset a missing file", dir.File("MISSING.DAT"), [](FileRec& f) { Reset(f); }, 2},
        {"reset in a missing folder", dir.File("NONE/X.DAT"), [](FileRec& f) { Reset(f); }, 3},
        {"reset a folder", dir.Path(), [](FileRec& f) { Reset(f); }, 5},
        {"reset a read-only file for writing", dir.File("RO.DAT"), [](FileRec& f) { Reset(f); }, 5},
        {"rewrite a read-only file", dir.File("RO.DAT"), [](FileRec& f) { Rewrite(f); }, 5},
        {"record size 0", dir.File("RO.DAT"), [](FileRec& f) { Reset(f, 0); }, 12},
        {"close a closed file", dir.File("RO.DAT"), [](FileRec& f) { Close(f); }, 103},
        {"read a closed file", dir.File("RO.DAT"),
         [](FileRec& f) {
             char c;
             BlockRead(f, &c, 1);
         },
         103},
        {"size of a closed file", dir.File("RO.DAT"), [](FileRec& f) { FileSize(f); }, 103},
        {"erase a missing file", dir.File("MISSING.DAT"), [](FileRec& f) { Erase(f); }, 2},
    };
    for (const Row& row : rows) {
        // Each row gets a new record, and reading the result clears the error so it cannot stop
        // the next row.
        FileRec f;
        Assign(f, row.name);
        row.run(f);
        EXPECT_EQ(IOResult(), row.expected) << row.what;
    }

    // No name was assigned, which gives 102, unlike the 103 of a named but closed file.
    FileRec never;
    Reset(never);
    EXPECT_EQ(IOResult(), 102);

    // A handle that went away under the record.
    FileRec f;
    Assign(f, dir.File("GONE.DAT"));
    Rewrite(f, 1);
    ASSERT_EQ(IOResult(), 0);
    // Closes the handle without going through the record's own Close, so the write must fail on
    // the handle with 6 and not on the record's state with 103.
    pc::dos::Close(f.Handle);
    Write(f, "x");
    EXPECT_EQ(IOResult(), 6);
}

TEST_F(RuntimeFiles, TooManyOpenFiles) {
    IoCheckOff off;
    dir.Write("MANY.DAT", "");
    std::vector<FileRec> files(16);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Assign(files[i], dir.File("MANY.DAT"));
        Reset(files[i]);
        // Fifteen opens of the same file succeed; the sixteenth, index 15, runs out of handles and
        // gives 4.
        EXPECT_EQ(IOResult(), i < 15 ? 0 : 4) << "file " << i;
    }
    for (FileRec& f : files)
        Close(f);
    EXPECT_EQ(IOResult(), 103); // the one that never opened
}

TEST_F(RuntimeFiles, APendingErrorStopsLaterOperations) {
    IoCheckOff off;
    FileRec missing, fresh;
    Assign(missing, dir.File("MISSING.DAT"));
    Assign(fresh, dir.File("FRESH.DAT"));
    Reset(missing);
    Rewrite(fresh); // does nothing: 2 is still waiting
    EXPECT_FALSE(testing_support::FileExists(dir.File("FRESH.DAT")));
    EXPECT_EQ(fresh.Mode, fmClosed);
    // Taking the 2 clears it, so the same Rewrite that did nothing above now creates the file.
    EXPECT_EQ(IOResult(), 2);
    Rewrite(fresh);
    EXPECT_EQ(IOResult(), 0);
    EXPECT_TRUE(testing_support::FileExists(dir.File("FRESH.DAT")));
    Close(fresh);
}

TEST_F(RuntimeFiles, FileModeSetsAccessAndSharing) {
    IoCheckOff off;
    dir.Write("HOST.DAT", "host record");
    FileRec f;
    Assign(f, dir.File("HOST.DAT"));
    uint16_t h = 0;

    FileMode = 0x12; // read/write, deny all
    Reset(f, 1);
    ASSERT_EQ(IOResult(), 0);
    // The second open itself denies nothing and only wants to read, so the refusal can come only
    // from the first open's deny all.
    EXPECT_EQ(pc::dos::Open(dir.File("HOST.DAT"), pc::dos::SHARE_DENY_NONE | pc::dos::ACCESS_READ, h),
              pc::dos::Error::SharingViolation);
    Close(f);

    FileMode = 0x40; // read only, deny none
    // Opening succeeds under read-only access; the refusal comes at the write.
    Reset(f, 1);
    Write(f, "x");
    EXPECT_EQ(IOResult(), 5);
    Close(f);

    // Rewrite applies the sharing of FileMode to the new file.
    FileMode = 0x22; // read/write, deny write
    Rewrite(f, 1);
    BlockWrite(f, "new", 3);
    ASSERT_EQ(IOResult(), 0);
    // Deny write turns away a second writer but lets the reader below in.
    EXPECT_EQ(pc::dos::Open(dir.File("HOST.DAT"), pc::dos::SHARE_DENY_NONE | pc::dos::ACCESS_WRITE, h),
              pc::dos::Error::SharingViolation);
    ASSERT_EQ(pc::dos::Open(dir.File("HOST.DAT"), pc::dos::SHARE_DENY_NONE | pc::dos::ACCESS_READ, h),
              pc::dos::Error::None);
    pc::dos::Close(h);
    Close(f);
    // The old text was 11 bytes long; only the three new ones may remain after Rewrite.
    EXPECT_EQ(dir.Read("HOST.DAT"), "new");
}

TEST_F(RuntimeFiles, APartRecordAtTheEndIsNotOneToRead) {
    // A host that was still writing, or a copy cut short, leaves part of a
    // record at the end: the reading loop takes the whole ones and stops.
    IoCheckOff off;
    // No tail is the plain case; 1 and 3 are the shortest and longest part of a 4-byte record.
    for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("bytes of a fourth record: " + std::to_string(tail));
        dir.Write("TORN.DAT", "AAAABBBBCCCC" + std::string(tail, 'D'));
        FileRec f;
        Assign(f, dir.File("TORN.DAT"));
        Reset(f, 4);
        EXPECT_EQ(FileSize(f), 3);
        std::string read;
        // Eof has to turn true while stray bytes remain, or one more read would fail with 100.
        while (!Eof(f)) {
            char record[4];
            Read(f, record);
            ASSERT_EQ(IOResult(), 0) << "after " << read;
            read.append(record, 4);
        }
        EXPECT_EQ(read, "AAAABBBBCCCC");
        EXPECT_EQ(FilePos(f), 3);
        Close(f);
        EXPECT_EQ(IOResult(), 0);
    }
}

TEST_F(RuntimeFiles, AnotherProcessesAppendShowsAtTheNextOpen) {
    dir.Write("LOG.DAT", "AAAABBBB");
    FileRec f;
    Assign(f, dir.File("LOG.DAT"));
    FileMode = pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_NONE;
    Reset(f, 4);
    char record[4];
    // One record is read before the file grows, so the open is already in use when the append
    // happens.
    Read(f, record);

    // A host process logs two calls while the file is open here.
    const pid_t writer = fork();
    // The child writes with host calls and leaves through _exit, so it does not go on to run the
    // rest of the test or the fixture's cleanup. Its status is 0 only if all 8 bytes went out.
    if (writer == 0) {
        const int fd = open(dir.File("LOG.DAT").c_str(), O_WRONLY | O_APPEND);
        _exit(fd >= 0 && write(fd, "CCCCDDDD", 8) == 8 ? 0 : 1);
    }
    int status = 0;
    // Waiting here makes sure the append is finished before the size is checked.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // This open keeps the size it had, as a DOS open file does...
    EXPECT_EQ(FileSize(f), 2);
    Read(f, record);
    EXPECT_EQ(std::string(record, 4), "BBBB");
    EXPECT_TRUE(Eof(f));
    Close(f);

    // ...and the next open reads the calls logged meanwhile.
    Reset(f, 4);
    EXPECT_EQ(FileSize(f), 4);
    std::string read;
    while (!Eof(f)) {
        Read(f, record);
        read.append(record, 4);
    }
    EXPECT_EQ(read, "AAAABBBBCCCCDDDD");
    Close(f);
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, BufferedTransfersAgreeWithTheFile) {
    // Random seeks, reads, writes and cuts over a file larger than the read
    // buffer, each checked against a plain copy of what the file must hold.
    // Records of 1000 bytes, so a block of 40 or more goes past a buffer.
    constexpr uint16_t SIZE = 1000;
    // The fixed seed repeats the same steps on every run, so a step number in a failure can be
    // reached again.
    std::mt19937 rng(11);
    std::string model;
    for (int i = 0; i < 150 * SIZE; ++i)
        model += static_cast<char>('a' + rng() % 26);
    dir.Write("MIXED.DAT", model);
    FileRec f;
    Assign(f, dir.File("MIXED.DAT"));
    Reset(f, SIZE);
    std::size_t at = 0;  // in bytes, as the model counts
    // Holds the largest transfer below, a read of 80 records; writes stop at 50.
    std::vector<char> block(80 * SIZE);
    for (int step = 0; step < 400; ++step) {
        const int records = static_cast<int>(model.size() / SIZE);
        // Actions 0 to 2 seek, 3 to 6 read, 7 and 8 write, and 9 truncates; 6 and 8 are the ones
        // that may move large blocks.
        const int action = static_cast<int>(rng() % 10);
        SCOPED_TRACE("step " + std::to_string(step) + ", action " + std::to_string(action) + ", record " +
                     std::to_string(at / SIZE));
        if (action < 3) {
            // Targets run from 0 to one record past the end: with 150 records, 0 to 151. Adding 2
            // also keeps the divisor above zero when the file has been cut to nothing.
            const auto target = static_cast<int32_t>(rng() % (records + 2));
            Seek(f, target);
            at = static_cast<std::size_t>(target) * SIZE;
        } else if (action < 7) {
            const auto count = static_cast<uint16_t>(1 + rng() % (action == 6 ? 80 : 3));
            uint16_t got = 0;
            BlockRead(f, block.data(), count, &got);
            // A position at or past the end leaves nothing to read, and the test avoids an
            // unsigned subtraction below zero.
            const std::size_t avail = at < model.size() ? (model.size() - at) / SIZE : 0;
            ASSERT_EQ(got, std::min<std::size_t>(count, avail));
            // substr throws when its start lies past the end, so the start is held to the model's
            // size.
            ASSERT_EQ(std::string(block.data(), got * SIZE), model.substr(std::min(at, model.size()), got * SIZE));
            at += got * SIZE;
        } else if (action < 9) {
            const auto count = static_cast<uint16_t>(1 + rng() % (action == 8 ? 50 : 2));
            // Capitals stand out from the lower-case starting text, so old bytes served after a
            // write are noticed.
            for (std::size_t i = 0; i < count * SIZE; ++i)
                block[i] = static_cast<char>('A' + rng() % 26);
            BlockWrite(f, block.data(), count);
            // Writing past the end must fill the gap with zero bytes. At size 150000 and position
            // 151000, 1000 zeros come first.
            if (model.size() < at) model.resize(at, '\0');
            // Replaces what exists and appends the rest. At byte 149000 of 150000, writing two
            // records replaces 1000 bytes with 2000 and the size becomes 151000.
            model.replace(at, std::min<std::size_t>(count * SIZE, model.size() - at), block.data(), count * SIZE);
            at += count * SIZE;
        } else {
            // The file must end at the current position, which cuts it or, one record past the
            // end, extends it with zeros.
            Truncate(f);
            model.resize(std::min(model.size(), at));
            if (model.size() < at) model.resize(at, '\0');
        }
        ASSERT_EQ(IOResult(), 0);
        // Position, size and end are compared after every step, so a mismatch is reported at the
        // step that caused it.
        ASSERT_EQ(FilePos(f), static_cast<int32_t>(at / SIZE));
        ASSERT_EQ(FileSize(f), static_cast<int32_t>(model.size() / SIZE));
        ASSERT_EQ(Eof(f), at / SIZE >= model.size() / SIZE);
    }
    Close(f);
    // Compared as a bool so that a failure does not print both long strings.
    EXPECT_EQ(dir.Read("MIXED.DAT") == model, true) << "the file differs from the model";
}

TEST_F(RuntimeFiles, TruncateAndErase) {
    FileRec f;
    Assign(f, dir.File("CUT.DAT"));
    Rewrite(f, 1);
    BlockWrite(f, "abcdef", 6);
    Seek(f, 2);
    // The cut falls at the current position, 2, so only "ab" stays.
    Truncate(f);
    EXPECT_EQ(FileSize(f), 2);
    Close(f);
    EXPECT_EQ(dir.Read("CUT.DAT"), "ab");
    Erase(f);
    EXPECT_FALSE(testing_support::FileExists(dir.File("CUT.DAT")));
    // The first error stays until it is read, so this single check covers the operations above.
    EXPECT_EQ(IOResult(), 0);
}

} // namespace
