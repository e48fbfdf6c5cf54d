// The protocol layer: its record, the figures a display reads, the status
// calls, the files of a mask, the read window, the file CRC, file times and
// the receive-side file hooks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "transfer_fixture.h"

namespace transfer_testing {
namespace {

using namespace transfer;

// A machine whose drive D: is a temporary folder, and a port record that is
// only ever used to report errors through.
class ProtocolFiles : public testing_support::SimulatedMachine {
protected:
    // Drive D:, index 3, is mapped before the machine is rebooted. blocks_ is read after
    // ProtocolInit, so it includes the blocks that t_ holds, and the tests compare with it to find
    // memory left behind.
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.drives['D' - 'A'] = dir_.Path();
        Reboot();
        port_.Baud = 2400;
        port_.ErrorHook = &RecordError;
        port_.ErrorHookData = &errors_;
        InitProtocolLayer();
        ProtocolInit(t_, port_, 0);
        ASSERT_NE(t_, nullptr);
        blocks_ = comm::AllocatedBlocks();
    }
    // This also runs after DoneClosesAFileLeftOpen, which has already released the record, so
    // ProtocolDone has to accept the null pointer left there.
    void TearDown() override {
        ProtocolDone(t_);
        SimulatedMachine::TearDown();
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        dir_.Write(name, bytes);
        return dir_.File(name);
    }
    // Every name the mask gives, and the status the last search left.
    std::vector<std::string> Names(const std::string& mask) {
        // Setting FindFirstPending makes the next call start a new search with this mask; the
        // calls after it carry on with that search. The loop stops when NextFileFromMask returns
        // false, which must also empty the name.
        SetFileMask(*t_, base::Text(mask));
        t_->FindFirstPending = true;
        std::vector<std::string> names;
        base::Text name;
        while (NextFileFromMask(*t_, name))
            names.push_back(name.Str());
        EXPECT_TRUE(name.Empty()) << "the name is emptied at the end";
        return names;
    }
    // Opens a file and puts the position at its start, ready for ReadFileBlock, which reads at
    // FilePosition. A failed ASSERT leaves only this helper, and the calling test goes on.
    void OpenForSend(const std::string& name) {
        t_->FileName = base::Text(name);
        OpenFileForSend(*t_);
        ASSERT_EQ(comm::CommStatus, comm::ST_OK);
        t_->FilePosition = 0;
    }

    testing_support::TempDir dir_;
    comm::SerialPort port_;
    ErrorLog errors_;
    TransferState* t_ = nullptr;
    std::size_t blocks_ = 0;
};

// --- The record -------------------------------------------------------------

TEST_F(ProtocolFiles, RecordStartsWithItsDefaults) {
    const TransferState& t = *t_;
    EXPECT_EQ(comm::CommStatus, comm::ST_OK);
    EXPECT_EQ(t.Port, &port_);
    EXPECT_EQ(t.HandshakeWait, 182);
    EXPECT_EQ(t.RetryLimit, 10);
    EXPECT_EQ(t.BlockSize, 128);
    EXPECT_EQ(t.ReplyTimeout, 1092);
    EXPECT_EQ(t.StatusInterval, 91);
    EXPECT_EQ(t.CharsPerSecond, 240) << "2400 baud";
    EXPECT_EQ(t.NextFileHook, &NextFileFromMask);
    EXPECT_EQ(t.PrepareReadHook, &OpenFileForSend);
    EXPECT_EQ(t.ReadBlockHook, &ReadFileBlock);
    EXPECT_EQ(t.PrepareWriteHook, &CreateReceiveFile);
    EXPECT_NE(t.FileBuffer, nullptr);
    EXPECT_FALSE(t.FileOpen);
}

// ProtocolInit makes two allocations, and each is made to fail in turn: FailAllocationAfter(n)
// fails the nth, and 0 switches this off. With n = 2 the first block is already there and must be
// released again, which the block count shows. The local pointer keeps t_ whole for TearDown.
TEST_F(ProtocolFiles, FailedAllocationReportsAndLeavesNothing) {
    for (unsigned n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        errors_.codes.clear();
        TransferState* t = nullptr;
        comm::FailAllocationAfter(n);
        ProtocolInit(t, port_, 0);
        comm::FailAllocationAfter(0);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(comm::CommStatus, ST_NO_MEMORY);
        EXPECT_EQ(errors_.codes, (std::vector<uint16_t>{ST_NO_MEMORY}));
        EXPECT_EQ(comm::AllocatedBlocks(), blocks_);
    }
}

TEST_F(ProtocolFiles, DoneClosesAFileLeftOpen) {
    Put("OPEN.TXT", "x");
    OpenForSend("D:OPEN.TXT");
    ProtocolDone(t_);
    EXPECT_EQ(t_, nullptr);
    EXPECT_EQ(comm::AllocatedBlocks(), blocks_ - 2);
    // The handle went back: the file can be deleted and opened for writing
    // with deny-all sharing.
    uint16_t handle = 0;
    EXPECT_EQ(pc::dos::Open("D:OPEN.TXT", pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_ALL, handle),
              pc::dos::Error::None);
    pc::dos::Close(handle);
}

// --- Figures ----------------------------------------------------------------

struct EstimateRow {
    uint16_t cps, block, overhead, turnaroundMs;
    int32_t bytes, seconds;
};

TEST_F(ProtocolFiles, EstimatesTransferTimes) {
    // The result is bytes / (cps * efficiency / 100), each step cut to a whole number; efficiency
    // is the block's percentage of block, overhead and turnaround characters together. Row four:
    // 240 * 500 / 1000 = 120, 1024 * 100 / 1164 = 87, 240 * 87 / 100 = 208, 100000 / 208 = 480.
    // With no speed or no block size the answer is 0, not a division by zero.
    const EstimateRow rows[] = {
        {240, 1024, 20, 0, 100000, 425},  // efficiency 98, 235 characters a second
        {240, 1024, 20, 0, 0, 0},
        {0, 1024, 20, 0, 100000, 0},
        {240, 1024, 20, 500, 100000, 480},        // 120 characters of turnaround: efficiency 87
        {11520, 8192, 20, 65535, 1000000, 8695},  // efficiency 1: the turnaround dominates
        {240, 0, 0, 0, 1000, 0},
    };
    for (const EstimateRow& row : rows) {
        t_->CharsPerSecond = row.cps;
        t_->BlockSize = row.block;
        t_->BlockOverhead = row.overhead;
        t_->TurnaroundMs = row.turnaroundMs;
        EXPECT_EQ(EstimateTransferTime(*t_, row.bytes), row.seconds)
            << "cps=" << row.cps << " block=" << row.block << " turnaround=" << row.turnaroundMs
            << " bytes=" << row.bytes;
    }
}

// What is still in the port's transmit ring has not reached the caller: the
// count on the line leaves it out, less the framing estimated in it.
class ProtocolOnALine : public TransferTest {};

TEST_F(ProtocolOnALine, BytesOnTheLineLeaveOutWhatIsStillQueued) {
    Far().SetWindow(0);  // the far end takes nothing, so output stays queued
    ProtocolInit(t_, Port(), 0);
    ASSERT_NE(t_, nullptr);
    t_->BlockSize = 1024;
    t_->BlockOverhead = 20;
    t_->FileSize = 12000;
    t_->BytesTransferred = 10000;
    const std::string bytes(3000, 'q');
    uint16_t written = 0;
    comm::TxPutBlock(Port(), reinterpret_cast<const uint8_t*>(bytes.data()), 100, written);
    for (int i = 0; i < 50; ++i)
        pc::Idle();
    const uint16_t held = comm::TxPending(Port());
    ASSERT_LT(held, 100) << "the UART took some";
    EXPECT_EQ(GetBytesTransferred(*t_), 10000) << "less than a block queued counts as sent";
    comm::TxPutBlock(Port(), reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint16_t>(3000 - held), written);
    ASSERT_EQ(comm::TxPending(Port()), 3000);
    // The 3000 queued bytes hold two whole blocks of 1024, each with 20 bytes of overhead, so 3000
    // - 2 * 20 = 2960 bytes of file data have not left. That makes 10000 - 2960 = 7040 sent and
    // 12000 - 7040 = 4960 to go.
    EXPECT_EQ(GetBytesTransferred(*t_), 10000 - 2960);
    EXPECT_EQ(GetBytesRemaining(*t_), 12000 - (10000 - 2960));
    // With more queued than counted, 1000 - 2960 would be negative; the sent count stops at 0 and
    // the remaining count at the file size.
    t_->BytesTransferred = 1000;
    EXPECT_EQ(GetBytesTransferred(*t_), 0);
    EXPECT_EQ(GetBytesRemaining(*t_), 12000);
    comm::TxDiscard(Port());
}

TEST_F(ProtocolFiles, OnlyTheOutermostStatusPairOpensAndCloses) {
    struct Calls {
        std::vector<std::pair<bool, bool>> seen;
        std::vector<uint16_t> statuses;
    } calls;
    t_->HookData = &calls;
    SetStatusHook(*t_, [](TransferState& t, bool starting, bool ending) {
        auto& c = *static_cast<Calls*>(t.HookData);
        c.seen.emplace_back(starting, ending);
        c.statuses.push_back(comm::CommStatus);
        comm::CommStatus = 1;
    });
    ShowFirstStatus(*t_);
    ShowFirstStatus(*t_);
    comm::CommStatus = ST_HEADER_RECEIVED;
    CallStatusHook(*t_, false, false);
    EXPECT_EQ(comm::CommStatus, ST_HEADER_RECEIVED) << "the hook cannot change the status";
    comm::CommStatus = ST_FILE_SKIPPED;
    CallStatusHook(*t_, false, false);
    // The nesting stands at 2 here. The first call lowers it to 1 in silence, the second to 0 with
    // the ending call, and the third has no partner: it calls nothing and must not take the count
    // below 0.
    ShowLastStatus(*t_);
    ShowLastStatus(*t_);
    ShowLastStatus(*t_);
    const std::vector<std::pair<bool, bool>> expected = {
        {true, false}, {false, false}, {false, false}, {false, true}};
    EXPECT_EQ(calls.seen, expected);
    EXPECT_EQ(calls.statuses[1], comm::ST_OK) << "header codes are hidden from the hook";
    EXPECT_EQ(calls.statuses[2], ST_FILE_SKIPPED) << "other codes are shown";
    EXPECT_EQ(t_->StatusNesting, 0);
}

// While StatusNesting is above 0 the reset clears the transferred bytes and the errors but keeps
// FileSize, which the open display still needs. After the closing call the same reset clears
// FileSize and BytesRemaining too.
TEST_F(ProtocolFiles, ResetKeepsTheSizeWhileTheDisplayIsOpen) {
    t_->FileSize = 500;
    t_->BytesRemaining = 400;
    t_->BytesTransferred = 100;
    t_->TotalErrors = 3;
    ShowFirstStatus(*t_);
    ResetFileCounters(*t_);
    EXPECT_EQ(t_->FileSize, 500);
    EXPECT_EQ(t_->BytesTransferred, 0);
    EXPECT_EQ(t_->TotalErrors, 0);
    ShowLastStatus(*t_);
    ResetFileCounters(*t_);
    EXPECT_EQ(t_->FileSize, 0);
    EXPECT_EQ(t_->BytesRemaining, 0);
}

// --- Files of a mask --------------------------------------------------------

class ProtocolMasks : public ProtocolFiles {
protected:
    void SetUp() override {
        ProtocolFiles::SetUp();
        Put("A.TXT", "a");
        Put("B.TXT", "bb");
        Put("C.DOC", "ccc");
        ASSERT_EQ(mkdir(dir_.File("DL").c_str(), 0755), 0);
        // A directory whose name fits *.TXT, which the search must pass over.
        ASSERT_EQ(mkdir(dir_.File("SUB.TXT").c_str(), 0755), 0);
        Put("DL/D.TXT", "dddd");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
    }
    void TearDown() override {
        // The tests change the current drive and directory, so the process goes back to where
        // SetUp found it before the next test runs.
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
        ProtocolFiles::TearDown();
    }
    std::string cwd_;
};

TEST_F(ProtocolMasks, NamesCarryTheMasksDirectory) {
    EXPECT_EQ(Names("D:*.TXT"), (std::vector<std::string>{"D:A.TXT", "D:B.TXT"}))
        << "no backslash after a drive colon, and no directory";
    EXPECT_EQ(Names("D:\\DL\\*.*"), (std::vector<std::string>{"D:\\DL\\D.TXT"}));
    // A host path with forward slashes and a lower-case pattern works too; the name comes back
    // with a backslash before it and in the file's own upper case.
    EXPECT_EQ(Names(dir_.Path() + "/*.doc"), (std::vector<std::string>{dir_.Path() + "\\C.DOC"}));
    ASSERT_EQ(pc::dos::SetCurrentDrive(3), pc::dos::Error::None);
    ASSERT_EQ(pc::dos::ChangeDirectory("D:\\"), pc::dos::Error::None);
    EXPECT_EQ(Names("*.TXT"), (std::vector<std::string>{"A.TXT", "B.TXT"}))
        << "a bare name without a directory";
    EXPECT_EQ(Names("\\DL\\*.*"), (std::vector<std::string>{"\\DL\\D.TXT"})) << "from the drive's root";
    EXPECT_EQ(comm::CommStatus, comm::ST_OK) << "the end of a search that found files is no error";
    EXPECT_TRUE(errors_.codes.empty());
    // Each name opens as it is given.
    for (const std::string& name : {std::string("D:\\DL\\D.TXT"), dir_.Path() + "\\C.DOC"}) {
        t_->FileName = base::Text(name);
        OpenFileForSend(*t_);
        EXPECT_EQ(comm::CommStatus, comm::ST_OK) << name;
        CloseSendFile(*t_);
    }
}

TEST_F(ProtocolMasks, MasksThatFindNothing) {
    struct Row {
        const char* mask;
        uint16_t reported;
    };
    const Row rows[] = {
        {"", ST_NO_MASK},
        {"D:*.ZIP", ST_NO_FILES},
        {"D:NONE.TXT", ST_NO_FILES},
        {"D:\\NODIR\\*.*", ST_MASK_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        errors_.codes.clear();
        EXPECT_TRUE(Names(row.mask).empty());
        ASSERT_EQ(errors_.codes.size(), 1u);
        EXPECT_EQ(errors_.codes[0], comm::Reported(row.reported));
        if (row.reported == ST_NO_MASK) {
            EXPECT_EQ(comm::CommStatus, ST_NO_MASK) << "an empty mask also leaves its code";
        }
    }
}

// --- Opening and reading ----------------------------------------------------

TEST_F(ProtocolFiles, OpensForSendingWithItsSizeAndTime) {
    const std::string path = Put("T.BIN", std::string(777, 'x'));
    std::tm when{};
    // tm counts years from 1900 and months from 0, so this is 31 December 1999, 23:59:58; -1
    // leaves the question of summer time to mktime. The seconds are even because DOS keeps them in
    // steps of two: 58 / 2 = 29 in the packed time.
    when.tm_year = 99;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    int calls = 0;
    t_->HookData = &calls;
    SetStatusHook(*t_, [](TransferState& t, bool, bool) { ++*static_cast<int*>(t.HookData); });
    runtime::FileMode = 2;
    OpenForSend("D:T.BIN");
    EXPECT_EQ(t_->FileSize, 777);
    EXPECT_EQ(t_->BytesRemaining, 777);
    EXPECT_EQ(t_->FileTime, (((1999u - 1980) << 9 | 12 << 5 | 31) << 16) | (23u << 11 | 59 << 5 | 29));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(runtime::FileMode, 2) << "the run time's file mode is put back";
    OpenFileForSend(*t_);
    EXPECT_EQ(calls, 1) << "an open file is not opened again";
}

TEST_F(ProtocolFiles, OpenFailuresReportTheirCode) {
    t_->FileName = base::Text();
    OpenFileForSend(*t_);
    EXPECT_EQ(comm::CommStatus, ST_FILE_NOT_FOUND);
    t_->FileName = base::Text("D:MISSING.BIN");
    OpenFileForSend(*t_);
    EXPECT_EQ(comm::CommStatus, static_cast<uint16_t>(pc::dos::Error::FileNotFound));
    EXPECT_EQ(errors_.codes, (std::vector<uint16_t>{ST_FILE_NOT_FOUND, 2}));
    EXPECT_FALSE(t_->FileOpen);
}

// Reads one block at the file position, as the sender does.
struct Read {
    int32_t position;
    uint16_t length;
};

// The sender's pattern and its detours (a receiver going back, or forward,
// block sizes changing) against files around the window's size: every block
// holds the file's bytes, the end of the file is never padded with filler,
// and the end is always reported by the time the position reaches it.
TEST_F(ProtocolFiles, ReadsTheFileThroughItsWindowWhateverTheOrder) {
    std::mt19937 rng(21);
    const int32_t sizes[] = {0, 1, 1023, 8191, 8192, 8193, 8100, 20000, 30001};
    for (const int32_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(static_cast<std::size_t>(size), static_cast<uint32_t>(size));
        Put("W.BIN", bytes);
        for (int run = 0; run < 20; ++run) {
            OpenForSend("D:W.BIN");
            int32_t position = 0;
            uint16_t blockSize = 1024;
            std::vector<uint8_t> block(8192);
            for (int step = 0; step < 400; ++step) {
                if (rng() % 8 == 0) blockSize = static_cast<uint16_t>(256u << (rng() % 4));  // 256 to 2048
                if (rng() % 16 == 0) blockSize = 8192;
                // Jumps to a position from 0 to size + 1, so one place beyond the end of the file
                // is tried too; there ReadFileBlock must report the end and give no bytes.
                if (rng() % 12 == 0) position = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 2));
                t_->FilePosition = position;
                uint16_t length = blockSize;
                const bool end = ReadFileBlock(*t_, block.data(), length);
                ASSERT_EQ(comm::CommStatus, comm::ST_OK);
                const int32_t available = std::max<int32_t>(size - position, 0);
                // A short block is allowed only when the end is reported with it. A full block may
                // carry the end as well, for instance when it stops exactly at the last byte of
                // the file.
                if (end) {
                    ASSERT_EQ(length, std::min<int32_t>(blockSize, available)) << "at " << position;
                } else {
                    ASSERT_EQ(length, blockSize) << "at " << position;
                    ASSERT_LE(position + length, size) << "the end must be reported at " << position;
                }
                // min keeps substr inside the string: starting at size + 1 it would throw, while
                // starting at size it gives an empty text.
                ASSERT_EQ(std::string(reinterpret_cast<char*>(block.data()), length),
                          bytes.substr(static_cast<std::size_t>(std::min(position, size)), length))
                    << "run " << run << " step " << step << " at " << position << " length " << blockSize;
                if (end) break;
                position += length;
            }
            CloseSendFile(*t_);
        }
    }
}

// The window edge with the end of the file in it: a block that runs past
// the window after a smaller block size keeps only the file's bytes.
TEST_F(ProtocolFiles, ReloadAcrossTheWindowEdgeDropsTheFiller) {
    const std::string bytes = RandomBytes(8100, 3);
    Put("F.BIN", bytes);
    OpenForSend("D:F.BIN");
    std::vector<uint8_t> block(1024);
    // The file fills all but 8192 - 8100 = 92 bytes of the window. Changing to blocks of 512 puts
    // the last read at 7936, so it would run to 8448, past the window's edge, and forces a reload
    // with the file's tail still wanted. Only 8100 - 7936 = 164 bytes may come back; end and
    // length keep the result of this last read.
    const Read reads[] = {{0, 1024}, {1024, 1024}, {7680, 512}, {7936, 512}};
    bool end = false;
    uint16_t length = 0;
    for (const Read& r : reads) {
        t_->FilePosition = r.position;
        length = r.length;
        end = ReadFileBlock(*t_, block.data(), length);
    }
    EXPECT_TRUE(end);
    EXPECT_EQ(length, 8100 - 7936);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), length), bytes.substr(7936));
}

// A read that fills the window does not tell whether the file is finished. The eight blocks use up
// the window and none reports the end; the read at 8192 has to reload, finds nothing and returns
// true with length 0. A sender must therefore be ready for an empty last block.
TEST_F(ProtocolFiles, ExactWindowSizedFileEndsOnTheNextReload) {
    const std::string bytes = RandomBytes(8192, 4);
    Put("E.BIN", bytes);
    OpenForSend("D:E.BIN");
    std::vector<uint8_t> block(1024);
    for (int32_t position = 0; position < 8192; position += 1024) {
        t_->FilePosition = position;
        uint16_t length = 1024;
        EXPECT_FALSE(ReadFileBlock(*t_, block.data(), length)) << position;
        EXPECT_EQ(length, 1024);
    }
    EXPECT_FALSE(t_->EofInWindow) << "all 8192 bytes came in the first read";
    t_->FilePosition = 8192;
    uint16_t length = 1024;
    EXPECT_TRUE(ReadFileBlock(*t_, block.data(), length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(t_->DataEnd, 8192);
}

TEST_F(ProtocolFiles, EmptyFileEndsAtOnce) {
    Put("Z.BIN", "");
    OpenForSend("D:Z.BIN");
    uint8_t block[16];
    uint16_t length = 16;
    EXPECT_TRUE(ReadFileBlock(*t_, block, length));
    EXPECT_EQ(length, 0);
}

// --- File CRC ---------------------------------------------------------------

TEST_F(ProtocolFiles, FileCrcIsTheRegisterOverTheBytesAsked) {
    const std::string bytes = RandomBytes(20000, 5);
    Put("C.BIN", bytes);
    struct Row {
        int32_t limit;
        std::size_t covered;
    };
    // A limit of 0 means the whole file, and a limit beyond the file, 50000, also stops after its
    // 20000 bytes. The rows between stop early, at 8192 bytes and one byte beyond it among others.
    for (const Row row :
         {Row{0, 20000}, Row{100, 100}, Row{8192, 8192}, Row{8193, 8193}, Row{50000, 20000}}) {
        // FileCrc32 returns the register without a final inversion, the complement of the
        // reference CRC, so code that compares it with a finished CRC-32 has to invert one side.
        EXPECT_EQ(FileCrc32(*t_, base::Text("D:C.BIN"), row.limit),
                  ~zmodem_testing::ReferenceCrc32(std::string_view(bytes).substr(0, row.covered)))
            << "limit " << row.limit;
        EXPECT_EQ(comm::CommStatus, comm::ST_OK);
    }
    EXPECT_EQ(comm::AllocatedBlocks(), blocks_) << "the CRC buffer is released";
}

TEST_F(ProtocolFiles, FileCrcFailuresCarryTheMarker) {
    // Errors of the file CRC are DOS error numbers plus 10000: 2, file not found, becomes 10002,
    // and 8, not enough memory, becomes 10008. In the second half the file exists, so the failed
    // allocation alone is the cause.
    FileCrc32(*t_, base::Text("D:NONE.BIN"), 0);
    EXPECT_EQ(comm::CommStatus, 10002);
    Put("C.BIN", "abc");
    comm::FailAllocationAfter(1);
    FileCrc32(*t_, base::Text("D:C.BIN"), 0);
    comm::FailAllocationAfter(0);
    EXPECT_EQ(comm::CommStatus, 10008);
    EXPECT_EQ(errors_.codes, (std::vector<uint16_t>{10002, 10008}));
    EXPECT_EQ(comm::AllocatedBlocks(), blocks_);
}

// --- File times -------------------------------------------------------------

uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
    const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

TEST_F(ProtocolFiles, ConvertsDosTimesAndBack) {
    struct Row {
        uint32_t packed;
        uint32_t unix;
    };
    // The times are converted as they stand, with no time zone, and the seconds are even so that
    // they survive both ways. The last row lies beyond 2147483647, so Unix times have to stay
    // unsigned.
    const Row rows[] = {
        {Packed(1980, 1, 1, 0, 0, 0), 315532800},        {Packed(1996, 3, 5, 9, 5, 6), 826016706},
        {Packed(2000, 2, 29, 12, 0, 0), 951825600},      {Packed(2038, 1, 19, 3, 14, 6), 2147483646},
        {Packed(2078, 12, 31, 23, 59, 58), 3439756798u},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DosTimeToUnix(row.packed), row.unix) << std::hex << row.packed;
        EXPECT_EQ(UnixToDosTime(row.unix), row.packed) << row.unix;
    }
    // Values that cannot be converted give fixed answers: Unix time 0 becomes the first DOS date,
    // while month 13 and the year 2090 give 0. The year is refused although 2090 - 1980 = 110
    // would fit the seven bits it has.
    EXPECT_EQ(UnixToDosTime(0), Packed(1980, 1, 1, 0, 0, 0)) << "before DOS dates: the first one";
    EXPECT_EQ(DosTimeToUnix(Packed(1990, 13, 1, 0, 0, 0)), 0u) << "no such month";
    EXPECT_EQ(DosTimeToUnix(Packed(2090, 1, 1, 0, 0, 0)), 0u) << "past the calendar";
}

// --- Receive side -----------------------------------------------------------

TEST_F(ProtocolFiles, ReceivedFileIsRefusedRenamedOrReplaced) {
    struct Row {
        uint8_t policy;
        uint16_t reported;    // 0: none
        const char* written;  // the name that holds the new data
    };
    const Row rows[] = {
        {EXISTING_REFUSE, ST_FILE_EXISTS, nullptr},
        {EXISTING_RENAME, ST_FILE_NEW_NAME, "$LD.TXT"},
        {2, 0, "OLD.TXT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.policy));
        errors_.codes.clear();
        Put("OLD.TXT", "old");
        // $LD.TXT is there, empty, before each row, so the rename row also shows that a file
        // already using the new name is written over.
        dir_.Write("$LD.TXT", "");
        t_->ExistingFilePolicy = row.policy;
        t_->FileName = base::Text("D:OLD.TXT");
        CreateReceiveFile(*t_);
        if (row.reported != 0) {
            ASSERT_EQ(errors_.codes.size(), 1u);
            EXPECT_EQ(errors_.codes[0], comm::Reported(row.reported));
        } else {
            EXPECT_TRUE(errors_.codes.empty());
        }
        if (row.written == nullptr) {
            EXPECT_FALSE(t_->FileOpen);
            EXPECT_EQ(dir_.Read("OLD.TXT"), "old") << "a refused file is left alone";
            continue;
        }
        ASSERT_TRUE(t_->FileOpen);
        // The test moves FilePosition as a receiver would: for the write it is the start of the
        // block, for closing it is the end of the data. WriteFileBlock returns true when it fails,
        // hence EXPECT_FALSE.
        t_->FilePosition = 0;
        EXPECT_FALSE(WriteFileBlock(*t_, reinterpret_cast<const uint8_t*>("new"), 3));
        t_->FilePosition = 3;
        CloseReceiveFile(*t_);
        EXPECT_EQ(dir_.Read(row.written), "new");
    }
}

// Blocks written in order, with the receiver going back twice (once within
// the window, once behind it), end up as the file the sender has.
TEST_F(ProtocolFiles, WritesBlocksThroughTheWindowWithRewinds) {
    const std::string bytes = RandomBytes(30000, 6);
    t_->ExistingFilePolicy = 2;
    t_->FileName = base::Text("D:OUT.BIN");
    CreateReceiveFile(*t_);
    ASSERT_TRUE(t_->FileOpen);
    auto write = [&](int32_t from, int32_t to) {
        for (int32_t p = from; p < to; p += 1000) {
            t_->FilePosition = p;
            const auto n = static_cast<uint16_t>(std::min<int32_t>(1000, to - p));
            ASSERT_FALSE(WriteFileBlock(*t_, reinterpret_cast<const uint8_t*>(bytes.data()) + p, n)) << p;
        }
        t_->FilePosition = to;
    };
    write(0, 12000);
    write(11000, 20000);  // back within the window
    // This jump goes from 20000 back to 3000, more than twice the 8192 bytes of the window. The
    // repeated ranges carry the same bytes as before, so the final comparison finds data that was
    // lost or put in the wrong place.
    write(3000, 30000);   // back behind it
    CloseReceiveFile(*t_);
    EXPECT_EQ(dir_.Read("OUT.BIN"), bytes);
    EXPECT_FALSE(t_->FileOpen);
    EXPECT_TRUE(WriteFileBlock(*t_, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(comm::CommStatus, ST_FILE_NOT_OPEN);
}

// The Z-modem object's receive hooks: what each file management option does
// with the file already there, resuming, and the sender's time on close.
class ZmodemReceiveFiles : public ProtocolFiles {
protected:
    void SetUp() override {
        ProtocolFiles::SetUp();
        ZmodemInit(z_, port_, 0);
        ASSERT_NE(z_, nullptr);
    }
    void TearDown() override {
        ZmodemDone(z_);
        ProtocolFiles::TearDown();
    }
    // EX.BIN: 100 bytes, dated 1 June 2001 12:00:00; its time as the sender
    // gives times.
    uint32_t PutExisting() {
        const std::string path = Put("EX.BIN", std::string(100, 'o'));
        std::tm when{};
        when.tm_year = 101;
        when.tm_mon = 5;
        when.tm_mday = 1;
        when.tm_hour = 12;
        when.tm_isdst = -1;
        // mktime may change the struct it is given, so it gets a copy. The file is stamped with
        // noon in local time, while timegm below reads the same noon as UTC. DOS times hold the
        // local clock and the conversions here know no time zone, so the returned value matches
        // the file whatever zone the test runs in.
        std::tm local = when;
        const std::time_t stamp = std::mktime(&local);
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return static_cast<uint32_t>(timegm(&when));
    }
    ZmodemState* z_ = nullptr;
};

TEST_F(ZmodemReceiveFiles, FileManagementOptions) {
    struct Row {
        const char* name;
        uint8_t management;
        bool exists;
        int32_t size;       // of the incoming file
        int32_t timeDelta;  // incoming time minus the existing file's
        uint16_t skip;      // 0: the file is taken
        int32_t start;      // where writing begins
    };
    // Sizes are to be read against the 100 bytes already there. With option 1 one reason is
    // enough: 200 bytes are taken though 100 seconds older, and 50 bytes are taken because they
    // are newer; equal size and time mean a skip. Append starts writing at 100, the other files
    // taken start at 0.
    const Row rows[] = {
        {"newer or longer: neither", 1, true, 100, 0, ST_SKIP_BY_OPTION, 0},
        {"newer or longer: longer", 1, true, 200, -100, 0, 0},
        {"newer or longer: newer", 1, true, 50, 100, 0, 0},
        {"newer: older", ZMNEW, true, 200, -100, ST_SKIP_BY_OPTION, 0},
        {"newer: newer", ZMNEW, true, 50, 100, 0, 0},
        {"option 2: same time", 2, true, 200, 0, ST_SKIP_BY_OPTION, 0},
        {"append", 3, true, 50, 0, 0, 100},
        {"replace", 4, true, 50, -100, 0, 0},
        {"different: same", 6, true, 100, 0, ST_SKIP_BY_OPTION, 0},
        {"different: size", 6, true, 101, 0, 0, 0},
        {"protect", 7, true, 500, 100, ST_SKIP_BY_OPTION, 0},
        {"no option", 0, true, 50, -100, 0, 0},
        {"skip if absent", ZMNEW | ZMSKNOSS, false, 50, 0, ST_SKIP_ABSENT, 0},
        {"absent", ZMNEW, false, 50, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows may have replaced or extended the file, so it is made anew for each. Where
        // none should exist, 1000000000 is merely a time for the incoming file to carry.
        std::remove(dir_.File("EX.BIN").c_str());
        const uint32_t existing = row.exists ? PutExisting() : 1000000000u;
        errors_.codes.clear();
        z_->FileManagement = row.management;
        TransferState& t = *z_->Protocol;
        t.FileName = base::Text("D:EX.BIN");
        t.FileSize = row.size;
        t.FileTime = existing + static_cast<uint32_t>(row.timeDelta);
        t.PrepareWriteHook(t);
        if (row.skip != 0) {
            EXPECT_EQ(errors_.codes, (std::vector<uint16_t>{comm::Reported(row.skip)}));
            EXPECT_FALSE(t.FileOpen);
            continue;
        }
        EXPECT_TRUE(errors_.codes.empty());
        ASSERT_TRUE(t.FileOpen);
        EXPECT_EQ(t.BufferStart, row.start);
        t.FilePosition = row.start;
        EXPECT_FALSE(t.WriteBlockHook(t, reinterpret_cast<const uint8_t*>("new"), 3));
        t.FilePosition = row.start + 3;
        t.FinishWriteHook(t);
        // A file taken from the start loses its 100 old bytes and ends as the three new ones;
        // append keeps them in front, 103 bytes in all.
        EXPECT_EQ(dir_.Read("EX.BIN"), row.start == 0 ? "new" : std::string(100, 'o') + "new");
    }
}

TEST_F(ZmodemReceiveFiles, ResumesALongerFileAndStampsItsTime) {
    const uint32_t existing = PutExisting();
    // The incoming file has 103 bytes against the 100 already there. With Resume set, opening puts
    // InitialOffset and FilePosition at 100, so only the last 3 bytes have to be written.
    z_->Resume = true;
    TransferState& t = *z_->Protocol;
    t.FileName = base::Text("D:EX.BIN");
    t.FileSize = 103;
    t.FileTime = existing - 3600;
    t.PrepareWriteHook(t);
    ASSERT_TRUE(t.FileOpen);
    EXPECT_EQ(t.InitialOffset, 100);
    EXPECT_EQ(t.FilePosition, 100);
    EXPECT_FALSE(t.WriteBlockHook(t, reinterpret_cast<const uint8_t*>("end"), 3));
    t.FilePosition = 103;
    t.FinishWriteHook(t);
    EXPECT_EQ(dir_.Read("EX.BIN"), std::string(100, 'o') + "end");
    pc::dos::FindData found;
    ASSERT_EQ(pc::dos::FindFirst("D:EX.BIN", 0, found), pc::dos::Error::None);
    // Closing must have put the sender's time on the file. It lies an hour before the file's
    // earlier time, so neither that one nor the moment of writing could pass here.
    EXPECT_EQ(DosTimeToUnix(static_cast<uint32_t>(found.date) << 16 | found.time), existing - 3600);
}

}  // namespace
}  // namespace transfer_testing
