// The sender against a scripted receiver on a loopback line: what goes on
// the line for each kind of receiver, and how the sender answers what the
// receiver does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "transfer_fixture.h"

namespace transfer_testing {
namespace {

using namespace transfer;
using zmodem_testing::Event;
using zmodem_testing::Header;
using zmodem_testing::Kind;
using zmodem_testing::ScriptedReceiver;
using zmodem_testing::Subpacket;

// What the hooks saw.
struct HookLog {
    std::vector<uint8_t> events;
    int starts = 0;
    int ends = 0;
    int refreshes = 0;
    std::vector<uint16_t> statusesSeen;
};

void RecordLog(TransferState& t, uint8_t event) {
    static_cast<HookLog*>(t.HookData)->events.push_back(event);
}

void RecordStatus(TransferState& t, bool starting, bool ending) {
    HookLog& log = *static_cast<HookLog*>(t.HookData);
    if (starting) ++log.starts;
    if (ending) ++log.ends;
    if (!starting && !ending) ++log.refreshes;
    log.statusesSeen.push_back(comm::CommStatus);
    // A hook that meddles with the status must not change what the sender
    // sees.
    comm::CommStatus = 4242;
}

// The abort key: pressed after a number of polls, or when a test says so.
struct AbortKey {
    int pollsLeft = -1;
    bool pressed = false;
};
AbortKey g_abort;
bool AbortAfterPolls() {
    if (g_abort.pressed) {
        g_abort.pressed = false;
        return true;
    }
    return g_abort.pollsLeft >= 0 && g_abort.pollsLeft-- == 0;
}

class ZmodemSender : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        g_abort = {};
    }
    void TearDown() override {
        comm::SetAbortCheck(Port(), nullptr);
        TransferTest::TearDown();
    }

    ZmodemState& BuildWithHooks(uint16_t options = 0) {
        ZmodemState& z = Build(options);
        z.Protocol->HookData = &hooks_;
        z.Protocol->LogHook = &RecordLog;
        SetStatusHook(*z.Protocol, &RecordStatus);
        return z;
    }

    // Sizes of the data subpackets that came after the n-th ZDATA header.
    std::vector<std::size_t> SizesAfterData(std::size_t n) {
        std::vector<std::size_t> sizes;
        std::size_t seen = 0;
        for (const Event& e : Receiver().events) {
            if (e.isHeader && e.header.crcGood) {
                if (seen == n + 1) break;
                if (e.header.type == ZDATA) ++seen;
            }
            if (!e.isHeader && seen == n + 1) sizes.push_back(e.subpacket.data.size());
        }
        return sizes;
    }
    // The same from the (n+1)-th ZDATA header on, across the frames after it.
    std::vector<std::size_t> SizesFromData(std::size_t n) {
        std::vector<std::size_t> sizes;
        std::size_t seen = 0;
        for (const Event& e : Receiver().events) {
            if (e.isHeader && e.header.crcGood && e.header.type == ZDATA) ++seen;
            if (e.isHeader && e.header.crcGood && e.header.type == ZEOF) break;
            if (!e.isHeader && seen >= n + 1) sizes.push_back(e.subpacket.data.size());
        }
        return sizes;
    }

    HookLog hooks_;
};

std::vector<uint8_t> EndTypes(const std::vector<Subpacket>& subpackets) {
    std::vector<uint8_t> ends;
    for (const auto& s : subpackets)
        ends.push_back(s.end);
    return ends;
}

std::string CancelSequence() {
    return std::string(8, '\x18') + std::string(10, '\x08');
}

// --- A whole batch ----------------------------------------------------------

// The receiver's CRC choice decides the header kind and the subpacket CRCs;
// the data arrive whole either way, with nothing bare that must be escaped.
TEST_F(ZmodemSender, SendsOneFileInTheCrcModeTheReceiverTakes) {
    for (const bool crc32 : {true, false}) {
        SCOPED_TRACE(crc32 ? "CANFC32" : "16-bit");
        const std::string bytes = RandomBytes(5000, crc32 ? 1 : 2);
        Put("ONE.BIN", bytes);
        ScriptedReceiver& r = Receiver();
        r.flags = crc32 ? CANFC32 : 0;
        ASSERT_EQ(SendBatch(Mask("ONE.BIN")), comm::ST_OK);
        ASSERT_EQ(r.files.count("one.bin"), 1u);
        EXPECT_EQ(r.files["one.bin"], bytes);
        for (const Event& e : r.events) {
            if (e.isHeader && e.header.kind != Kind::Hex) {
                EXPECT_EQ(e.header.kind, crc32 ? Kind::Binary32 : Kind::Binary16) << int(e.header.type);
                EXPECT_TRUE(e.header.crcGood);
            }
            if (!e.isHeader) {
                EXPECT_EQ(e.subpacket.crc32, crc32);
                EXPECT_TRUE(e.subpacket.crcGood);
            }
        }
        EXPECT_EQ(r.BareSpecials(), 0u);
        EXPECT_FALSE(Port().StripReportMarker) << "put back after the batch";
        receiver_.reset();
        ZmodemDone(z_);
    }
}

// The whole conversation for one small file: the receiver is started, the
// file offered with its name, size and time, the data streamed, the file
// closed at its size and the batch ended with ZFIN and "OO".
TEST_F(ZmodemSender, ConversationForOneFile) {
    const std::string bytes = RandomBytes(2500, 3);
    const std::string path = Put("Readme.Txt", bytes);
    std::tm when{};
    when.tm_year = 96;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 6;
    when.tm_isdst = -1;
    std::tm local = when;
    const std::time_t stamp = std::mktime(&local);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // File times are taken as UTC: the local time of the file, as numbers.
    const long long unixTime = static_cast<long long>(timegm(&when));

    ScriptedReceiver& r = Receiver();
    BuildWithHooks();
    ASSERT_EQ(SendBatch(Mask("*.TXT")), comm::ST_OK);

    EXPECT_EQ(r.stream.substr(0, 3), "rz\r") << "the receiver is started first";
    EXPECT_EQ(r.stream.substr(3, 21), zmodem_testing::HexHeader(ZRQINIT));
    ASSERT_EQ(r.fileInfos.size(), 1u);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%012llo", unixTime);
    EXPECT_EQ(r.fileInfos[0], std::string("readme.txt") + '\0' + "2500 " + octal + '\0');
    EXPECT_EQ(r.files["readme.txt"], bytes);

    const auto files = r.HeadersOfType(ZFILE);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data[ZF1], ZMNEW);
    EXPECT_EQ(files[0].data[ZF0], 0);
    const auto eofs = r.HeadersOfType(ZEOF);
    ASSERT_EQ(eofs.size(), 1u);
    EXPECT_EQ(eofs[0].Position(), 2500u);
    const auto subpackets = r.Subpackets();
    EXPECT_EQ(EndTypes(subpackets), (std::vector<uint8_t>{ZCRCW, ZCRCG, ZCRCG, ZCRCE}))
        << "file information, then the data";
    const auto fins = r.HeadersOfType(ZFIN);
    ASSERT_EQ(fins.size(), 1u);
    EXPECT_EQ(fins[0].kind, Kind::Hex);
    EXPECT_EQ(r.stream.substr(r.stream.size() - 2), "OO") << "the two bytes end the stream";
    EXPECT_EQ(r.stream.substr(r.stream.size() - 22, 20).substr(0, 4), "**\x18"
                                                                      "B")
        << "and come right after the ZFIN";

    EXPECT_EQ(hooks_.events, (std::vector<uint8_t>{LOG_FILE_START, LOG_FILE_SENT}));
    EXPECT_EQ(hooks_.starts, 1);
    EXPECT_EQ(hooks_.ends, 1);
    EXPECT_GT(hooks_.refreshes, 2);
    for (uint16_t seen : hooks_.statusesSeen) {
        EXPECT_NE(seen, ST_HEADER_RECEIVED);
        EXPECT_NE(seen, ST_NO_HEADER);
    }
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 0);
}

// Several files, an empty one among them, in one batch.
TEST_F(ZmodemSender, SendsABatchWithAnEmptyFile) {
    Put("A.DAT", RandomBytes(3000, 4));
    Put("B.DAT", "");
    Put("C.DAT", RandomBytes(1024, 5));
    ScriptedReceiver& r = Receiver();
    BuildWithHooks();
    ASSERT_EQ(SendBatch(Mask("*.DAT")), comm::ST_OK);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files["a.dat"], RandomBytes(3000, 4));
    EXPECT_EQ(r.files["b.dat"], "");
    EXPECT_EQ(r.files["c.dat"], RandomBytes(1024, 5));
    EXPECT_EQ(hooks_.events.size(), 6u);
    // The empty file: its ZDATA is followed by one empty ZCRCE subpacket and
    // a ZEOF at 0.
    const std::vector<std::size_t> sizes = SizesAfterData(1);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0}));
    const auto eofs = r.HeadersOfType(ZEOF);
    ASSERT_EQ(eofs.size(), 3u);
    EXPECT_EQ(eofs[1].Position(), 0u);
    EXPECT_EQ(eofs[2].Position(), 1024u);
    EXPECT_EQ(hooks_.starts, 1) << "one display for the whole batch";
    EXPECT_EQ(hooks_.ends, 1);
}

// --- Flow control -----------------------------------------------------------

TEST_F(ZmodemSender, StreamsWithoutAcknowledgementsToAnEndlessReceiver) {
    Put("S.BIN", RandomBytes(6000, 6));
    ScriptedReceiver& r = Receiver();
    r.bufferLength = 0;
    ASSERT_EQ(SendBatch(Mask("S.BIN")), comm::ST_OK);
    EXPECT_EQ(EndTypes(r.Subpackets()),
              (std::vector<uint8_t>{ZCRCW, ZCRCG, ZCRCG, ZCRCG, ZCRCG, ZCRCG, ZCRCE}));
    EXPECT_EQ(r.HeadersOfType(ZDATA).size(), 1u);
}

// A receiver with a 2048-byte buffer gets every second block as ZCRCW and a
// new data frame after each ZACK.
TEST_F(ZmodemSender, WaitsForAcknowledgementEveryReceiverBuffer) {
    const std::string bytes = RandomBytes(6000, 7);
    Put("W.BIN", bytes);
    ScriptedReceiver& r = Receiver();
    r.bufferLength = 2048;
    ASSERT_EQ(SendBatch(Mask("W.BIN")), comm::ST_OK);
    EXPECT_EQ(r.files["w.bin"], bytes);
    EXPECT_EQ(EndTypes(r.Subpackets()),
              (std::vector<uint8_t>{ZCRCW, ZCRCG, ZCRCW, ZCRCG, ZCRCW, ZCRCG, ZCRCE}));
    const auto frames = r.HeadersOfType(ZDATA);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Position(), 0u);
    EXPECT_EQ(frames[1].Position(), 2048u);
    EXPECT_EQ(frames[2].Position(), 4096u);
    // Nothing follows a ZCRCW before the receiver's ZACK: each new ZDATA
    // comes after the acknowledgement the receiver sent.
    std::size_t zcrcw = 0;
    for (const Event& e : r.events) {
        if (!e.isHeader && e.subpacket.end == ZCRCW) zcrcw = e.offset;
        if (e.isHeader && e.header.type == ZDATA && zcrcw != 0) {
            EXPECT_GT(e.offset, zcrcw + 1);
        }
    }
}

// --- Going back -------------------------------------------------------------

// A ZRPOS while the data stream: the output queue is thrown away, data start
// again with ZDATA at the position asked for in 512-byte blocks, and the
// fifth block read after that is full size again. The first block after
// going back asks for ZACK, and the stream goes on in a new frame once the
// receiver has it: nothing more piles up behind a request to go back until
// the receiver is known to be back in step.
TEST_F(ZmodemSender, FallsBackToHalfBlocksAfterAZrposAndRecovers) {
    const std::string bytes = RandomBytes(20000, 8);
    Put("R.BIN", bytes);
    ScriptedReceiver& r = Receiver();
    bool asked = false;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        if (!asked && !e.isHeader && rx.position >= 3072) {
            asked = true;
            rx.Reposition(1024);
            return true;
        }
        return false;
    };
    BuildWithHooks();
    ASSERT_EQ(SendBatch(Mask("R.BIN")), comm::ST_OK);
    EXPECT_EQ(r.files["r.bin"], bytes);
    const auto frames = r.HeadersOfType(ZDATA);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].Position(), 1024u);
    EXPECT_EQ(SizesAfterData(1), (std::vector<std::size_t>{512}));
    EXPECT_EQ(frames[2].Position(), 1536u) << "after the ZACK, where it left off";
    const std::vector<std::size_t> sizes = SizesFromData(1);
    ASSERT_GE(sizes.size(), 6u);
    EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.begin() + 6),
              (std::vector<std::size_t>{512, 512, 512, 512, 1024, 1024}));
    const std::vector<Subpacket> subpackets = r.Subpackets();
    std::size_t afterGoingBack = 0;
    for (const Event& e : r.events) {
        if (e.isHeader && e.header.crcGood && e.header.type == ZDATA && e.header.Position() == 1024) break;
        if (!e.isHeader) ++afterGoingBack;
    }
    ASSERT_LT(afterGoingBack, subpackets.size());
    EXPECT_EQ(subpackets[afterGoingBack].end, ZCRCW);
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 1);
}

TEST_F(ZmodemSender, BlockSizeStopsHalvingAt256) {
    const std::string bytes = RandomBytes(12000, 9);
    Put("H.BIN", bytes);
    ScriptedReceiver& r = Receiver();
    int asks = 0;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        // The block at 1024 is refused four times.
        if (asks < 4 && !e.isHeader && rx.position == 1024) {
            ++asks;
            rx.Reposition(1024);
            return true;
        }
        return false;
    };
    Build();
    ASSERT_EQ(SendBatch(Mask("H.BIN")), comm::ST_OK);
    EXPECT_EQ(r.files["h.bin"], bytes);
    EXPECT_EQ(SizesAfterData(1).front(), 512u);
    EXPECT_EQ(SizesAfterData(2).front(), 256u);
    EXPECT_EQ(SizesAfterData(3).front(), 256u);
    EXPECT_EQ(SizesAfterData(4).front(), 256u) << "a fourth ZRPOS keeps 256";
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 4);
}

// A ZRPOS in answer to ZEOF sends the rest again without counting an error.
TEST_F(ZmodemSender, ZrposAfterZeofResendsUncounted) {
    const std::string bytes = RandomBytes(3000, 10);
    Put("E.BIN", bytes);
    ScriptedReceiver& r = Receiver();
    bool asked = false;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        if (!asked && e.isHeader && e.header.type == ZEOF) {
            asked = true;
            rx.Reposition(1000);
            return true;
        }
        return false;
    };
    Build();
    ASSERT_EQ(SendBatch(Mask("E.BIN")), comm::ST_OK);
    EXPECT_EQ(r.files["e.bin"], bytes);
    EXPECT_EQ(r.HeadersOfType(ZEOF).size(), 2u);
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 0);
}

// Damaged data: the receiver asks for the rest again, as a receiver whose
// subpacket CRC failed does.
TEST_F(ZmodemSender, RecoversFromDamageOnTheLine) {
    const std::string bytes = RandomBytes(9000, 11);
    Put("D.BIN", bytes);
    ScriptedReceiver& r = Receiver();
    int damaged = 0;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        if (damaged < 3 && !e.isHeader && e.subpacket.end == ZCRCG && rx.position % 2048 == 0) {
            ++damaged;
            rx.Reposition(rx.position);
            return true;
        }
        return false;
    };
    Build();
    ASSERT_EQ(SendBatch(Mask("D.BIN")), comm::ST_OK);
    EXPECT_EQ(r.files["d.bin"], bytes);
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 3);
}

// --- The receiver's decisions -----------------------------------------------

TEST_F(ZmodemSender, SkippedFileIsClosedAndTheNextOffered) {
    Put("A.TXT", "first");
    Put("B.TXT", "second");
    ScriptedReceiver& r = Receiver();
    r.Script = [](ScriptedReceiver& rx, const Event& e) {
        if (!e.isHeader && rx.fileInfos.empty()) {
            rx.TakeOffer(e.subpacket);
            rx.SendHex(ZSKIP);
            return true;
        }
        return false;
    };
    BuildWithHooks();
    ASSERT_EQ(SendBatch(Mask("*.TXT")), comm::ST_OK);
    EXPECT_EQ(r.files.count("a.txt"), 0u);
    EXPECT_EQ(r.files["b.txt"], "second");
    EXPECT_EQ(hooks_.events,
              (std::vector<uint8_t>{LOG_FILE_START, LOG_FILE_SKIPPED, LOG_FILE_START, LOG_FILE_SENT}));
    EXPECT_NE(std::find(hooks_.statusesSeen.begin(), hooks_.statusesSeen.end(), ST_FILE_SKIPPED),
              hooks_.statusesSeen.end())
        << "the display hears of the skip";
    EXPECT_FALSE(z_->Protocol->FileOpen);
}

// A receiver may ask for the file's CRC before it decides: the answer is the
// CRC-32 register (not complemented), least significant byte first, over the
// whole file or over the count the request gives.
TEST_F(ZmodemSender, AnswersACrcRequest) {
    const std::string bytes = RandomBytes(20000, 12);
    Put("C.BIN", bytes);
    struct Row {
        uint32_t count;
        std::size_t covered;
    };
    for (const Row row : {Row{0, bytes.size()}, Row{100, 100}}) {
        SCOPED_TRACE(row.count);
        ScriptedReceiver& r = Receiver();
        bool asked = false;
        r.Script = [&](ScriptedReceiver& rx, const Event& e) {
            if (!asked && !e.isHeader) {
                asked = true;
                rx.TakeOffer(e.subpacket);
                rx.SendPosition(ZCRC, row.count);
                return true;
            }
            if (e.isHeader && e.header.type == ZCRC) {
                rx.SendPosition(ZRPOS, 0);
                return true;
            }
            return false;
        };
        ASSERT_EQ(SendBatch(Mask("C.BIN")), comm::ST_OK);
        const auto answers = r.HeadersOfType(ZCRC);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].kind, Kind::Hex);
        EXPECT_EQ(answers[0].Position(),
                  ~zmodem_testing::ReferenceCrc32(std::string_view(bytes).substr(0, row.covered)));
        EXPECT_EQ(r.files["c.bin"], bytes);
        receiver_.reset();
        ZmodemDone(z_);
    }
}

// While the sender waits for ZRINIT: a challenge is echoed in a ZACK, a
// command is refused with ZNAK.
TEST_F(ZmodemSender, AnswersChallengeAndRefusesCommands) {
    Put("X.TXT", "x");
    ScriptedReceiver& r = Receiver();
    bool challenged = false;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        if (!challenged && e.isHeader && e.header.type == ZRQINIT) {
            challenged = true;
            rx.SendHex(ZCHALLENGE, {1, 2, 3, 4});
            rx.SendHex(ZCOMMAND);
            return true;
        }
        if (e.isHeader && e.header.type == ZNAK) {
            rx.SendHex(ZRINIT, {0, 0, 0, CANFC32});
            return true;
        }
        return false;
    };
    Build();
    ASSERT_EQ(SendBatch(Mask("X.TXT")), comm::ST_OK);
    const auto acks = r.HeadersOfType(ZACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].data, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(acks[0].xonAfter);
    EXPECT_EQ(r.HeadersOfType(ZNAK).size(), 1u);
    EXPECT_EQ(r.files["x.txt"], "x");
}

// --- No files ---------------------------------------------------------------

struct MaskRow {
    const char* name;
    std::string mask;  // relative to the temporary folder; "" for no mask
    uint16_t reported;
};

TEST_F(ZmodemSender, MasksThatFindNothingEndTheBatchWithZfin) {
    Put("ONLY.TXT", "x");
    const MaskRow rows[] = {
        {"empty mask", "", ST_NO_MASK},
        {"nothing matches", "*.ZIP", ST_NO_FILES},
        {"no such file", "NONE.TXT", ST_NO_FILES},
        {"directory missing", "NODIR/*.*", ST_MASK_PATH_NOT_FOUND},
    };
    for (const MaskRow& row : rows) {
        SCOPED_TRACE(row.name);
        errors_.codes.clear();
        ScriptedReceiver& r = Receiver();
        EXPECT_EQ(SendBatch(row.mask.empty() ? "" : Mask(row.mask)), ST_NO_FILES);
        EXPECT_TRUE(errors_.Saw(row.reported)) << "the port's error handler hears of it";
        EXPECT_EQ(r.HeadersOfType(ZFIN).size(), 1u);
        EXPECT_EQ(r.HeadersOfType(ZFILE).size(), 0u);
        receiver_.reset();
        ZmodemDone(z_);
    }
}

// --- Failures ---------------------------------------------------------------

TEST_F(ZmodemSender, AbortKeyWhileWaitingForTheReceiver) {
    Put("A.TXT", "a");
    ScriptedReceiver& r = Receiver();
    r.silent = true;
    g_abort.pollsLeft = 50;
    comm::SetAbortCheck(Port(), &AbortAfterPolls);
    BuildWithHooks();
    EXPECT_EQ(SendBatch(Mask("A.TXT")), ST_CANCELLED);
    EXPECT_NE(r.stream.find(zmodem_testing::HexHeader(ZRQINIT) + CancelSequence()), std::string::npos)
        << "the cancel sequence follows the ZRQINIT";
    EXPECT_TRUE(errors_.Saw(ST_CANCELLED));
    EXPECT_EQ(hooks_.ends, 1) << "the display is closed";
    EXPECT_TRUE(hooks_.events.empty()) << "no file was started";
}

TEST_F(ZmodemSender, AbortKeyWhileStreaming) {
    Put("B.BIN", RandomBytes(50000, 13));
    ScriptedReceiver& r = Receiver();
    r.Script = [](ScriptedReceiver& rx, const Event&) {
        if (rx.position >= 10000 && rx.position < 11000) g_abort.pressed = true;
        return false;
    };
    comm::SetAbortCheck(Port(), &AbortAfterPolls);
    BuildWithHooks();
    EXPECT_EQ(SendBatch(Mask("B.BIN")), ST_CANCELLED);
    EXPECT_NE(r.stream.find(CancelSequence()), std::string::npos);
    EXPECT_EQ(r.stream.substr(r.stream.size() - CancelSequence().size()), CancelSequence())
        << "nothing after the cancel sequence";
    EXPECT_EQ(hooks_.events, (std::vector<uint8_t>{LOG_FILE_START, LOG_BATCH_FAILED}));
    EXPECT_FALSE(z_->Protocol->FileOpen);
}

TEST_F(ZmodemSender, ReceiverCancels) {
    struct Row {
        const char* name;
        std::string cancel;
    };
    const Row rows[] = {
        {"a run of CANs", std::string(8, '\x18') + std::string(8, '\x08')},
        {"ZCAN", zmodem_testing::HexHeader(ZCAN)},
        {"ZABORT", zmodem_testing::HexHeader(ZABORT)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Put("C.BIN", RandomBytes(40000, 14));
        ScriptedReceiver& r = Receiver();
        bool cancelled = false;
        r.Script = [&](ScriptedReceiver& rx, const Event& e) {
            if (!cancelled && !e.isHeader && rx.position >= 4096) {
                cancelled = true;
                rx.Send(row.cancel);
                rx.silent = true;
                return true;
            }
            return false;
        };
        BuildWithHooks();
        EXPECT_EQ(SendBatch(Mask("C.BIN")), ST_CANCELLED);
        EXPECT_EQ(r.stream.find(std::string(8, '\x18')), std::string::npos) << "no cancel sequence back";
        EXPECT_EQ(hooks_.events.back(), LOG_BATCH_FAILED);
        hooks_ = {};
        receiver_.reset();
        ZmodemDone(z_);
    }
}

TEST_F(ZmodemSender, GivesUpWithoutAReceiver) {
    Put("A.TXT", "a");
    Clock().SetIdleStep(20000);
    ScriptedReceiver& r = Receiver();
    r.silent = true;
    EXPECT_EQ(SendBatch(Mask("A.TXT")), ST_NO_ZRINIT);
    EXPECT_EQ(r.HeadersOfType(ZRQINIT).size(), 11u) << "the first and ten more";
    EXPECT_EQ(r.stream.find("rz\r", 1), std::string::npos) << "the receiver is started only once";
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 11);
}

TEST_F(ZmodemSender, GivesUpWhenTheFileOfferIsNeverAnswered) {
    Put("A.TXT", "a");
    Clock().SetIdleStep(20000);
    ScriptedReceiver& r = Receiver();
    r.Script = [](ScriptedReceiver&, const Event& e) { return !e.isHeader; };  // offers go unanswered
    EXPECT_EQ(SendBatch(Mask("A.TXT")), comm::ST_TIMEOUT);
    // The first, ten more after as many handshake waits, and the two the
    // sender makes while the line is quiet (it has heard the receiver).
    EXPECT_EQ(r.HeadersOfType(ZFILE).size(), 13u);
    EXPECT_EQ(r.Subpackets().size(), 13u) << "each offer with its information";
    EXPECT_EQ(GetTotalErrors(*z_->Protocol), 11) << "the repeats in the quiet are not counted";
}

TEST_F(ZmodemSender, GivesUpAfterTwentyUnansweredZeofs) {
    Put("A.TXT", "abc");
    Clock().SetIdleStep(20000);
    ScriptedReceiver& r = Receiver();
    r.Script = [](ScriptedReceiver&, const Event& e) { return e.isHeader && e.header.type == ZEOF; };
    BuildWithHooks();
    EXPECT_EQ(SendBatch(Mask("A.TXT")), comm::ST_TIMEOUT);
    // Twenty after as many finish waits. Before them, while the receiver
    // still answered data headers: the first, then twice a repeat in the
    // quiet and the end of the data sent again from where it last was.
    EXPECT_EQ(r.HeadersOfType(ZEOF).size(), 25u);
    EXPECT_EQ(hooks_.events.back(), LOG_BATCH_FAILED);
}

TEST_F(ZmodemSender, UnansweredZfinStillEndsWell) {
    Put("A.TXT", "abc");
    Clock().SetIdleStep(20000);
    ScriptedReceiver& r = Receiver();
    r.Script = [](ScriptedReceiver&, const Event& e) { return e.isHeader && e.header.type == ZFIN; };
    EXPECT_EQ(SendBatch(Mask("A.TXT")), comm::ST_OK);
    EXPECT_EQ(r.files["a.txt"], "abc");
    EXPECT_EQ(r.stream.find("OO"), std::string::npos) << "no ZFIN came back, so no OO";
}

// A file that cannot be opened: the cancel sequence goes out and the batch
// ends with the open's own error.
TEST_F(ZmodemSender, FileThatCannotBeOpenedCancelsWithItsError) {
    ScriptedReceiver& r = Receiver();
    BuildWithHooks();
    static std::string missing;
    missing = Mask("GONE.TXT");
    z_->Protocol->NextFileHook = [](TransferState&, base::Text& name) {
        name = base::Text(missing);
        return true;
    };
    EXPECT_EQ(SendBatch(Mask("*")), static_cast<uint16_t>(pc::dos::Error::FileNotFound));
    EXPECT_NE(r.stream.find(CancelSequence()), std::string::npos);
    EXPECT_EQ(hooks_.events, (std::vector<uint8_t>{LOG_FILE_START, LOG_BATCH_FAILED}));
}

// --- Construction -----------------------------------------------------------

TEST_F(ZmodemSender, RefusesAPortWhoseRingCannotHoldASubpacket) {
    comm::SerialPort* small = Open(comm::uart_testing::COM2, 1024, 2048 + 29);
    ZmodemState* z = nullptr;
    const std::size_t before = comm::AllocatedBlocks();
    ZmodemInit(z, *small, 0);
    EXPECT_EQ(comm::CommStatus, comm::Reported(ST_PORT_BUFFER_SMALL));
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(comm::AllocatedBlocks(), before);
    // One more byte is enough.
    comm::DriverTable.ClosePort(small);
    comm::SerialPort* enough = Open(comm::uart_testing::COM2, 1024, 2048 + 30);
    ASSERT_NE(enough, nullptr);
    ZmodemInit(z, *enough, 0);
    EXPECT_EQ(comm::CommStatus, comm::ST_OK);
    ZmodemDone(z);
    // Large blocks need a ring for a 16 KB work buffer.
    ZmodemInit(z, Port(), PROTO_LARGE_BLOCKS);
    EXPECT_EQ(comm::CommStatus, comm::Reported(ST_PORT_BUFFER_SMALL));
}

TEST_F(ZmodemSender, FailedAllocationLeavesNothingBehind) {
    const std::size_t before = comm::AllocatedBlocks();
    for (unsigned n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        ZmodemState* z = nullptr;
        comm::FailAllocationAfter(n);
        ZmodemInit(z, Port(), 0);
        comm::FailAllocationAfter(0);
        if (n <= 5) {
            EXPECT_EQ(comm::CommStatus, ST_NO_MEMORY);
            EXPECT_TRUE(errors_.Saw(ST_NO_MEMORY));
            EXPECT_EQ(z, nullptr);
            EXPECT_EQ(comm::AllocatedBlocks(), before);
        } else {
            EXPECT_EQ(comm::CommStatus, comm::ST_OK) << "five blocks are all it takes";
            ZmodemDone(z);
            EXPECT_EQ(z, nullptr);
        }
    }
    EXPECT_EQ(comm::AllocatedBlocks(), before);
}

}  // namespace
}  // namespace transfer_testing
