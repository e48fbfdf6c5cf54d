#include <cstring>
#include <string>
#include <vector>

#include "runtime/textfile.h"
#include "tests/runtime/files_support.h"

namespace {

using namespace runtime;
using files_test::RuntimeFiles;

std::vector<std::string> ReadAllLines(TextRec& f) {
    std::vector<std::string> lines;
    base::Text line;
    while (!Eof(f)) {
        ReadLn(f, line);
        lines.push_back(line.Str());
    }
    return lines;
}

TEST_F(RuntimeFiles, TextLinesRoundTrip) {
    TextRec f;
    Assign(f, dir.File("LINES.TXT"));
    Rewrite(f);
    WriteLn(f, "first line");
    Write(f, "second");
    Write(f, ' ');
    Write(f, base::Text("line"));
    WriteLn(f);
    Close(f);
    ASSERT_EQ(IOResult(), 0);
    EXPECT_EQ(dir.Read("LINES.TXT"), "first line\r\nsecond line\r\n");
    Reset(f);
    EXPECT_EQ(f.Mode, fmInput);
    EXPECT_EQ(ReadAllLines(f), (std::vector<std::string>{"first line", "second line"}));
    Close(f);
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, LineEndsAndCtrlZ) {
    struct Row {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\n\x1a"
         "b\r\n",
         {"a"}}, // Ctrl-Z ends the text
        {"a\x1a\r\n", {"a"}},
        {"\x1a", {}},
        {"", {}},
        {"last", {"last"}},
        // A CR LF split by the 128-byte buffer is still one line end.
        {std::string(127, 'x') + "\r\nz", {std::string(127, 'x'), "z"}},
    };
    for (const Row& row : rows) {
        dir.Write("ENDS.TXT", row.content);
        TextRec f;
        Assign(f, dir.File("ENDS.TXT"));
        Reset(f);
        EXPECT_EQ(ReadAllLines(f), row.lines) << testing::PrintToString(row.content);
        Close(f);
    }
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, CharactersEolnAndEof) {
    dir.Write("CHARS.TXT", "ab\r\nc\x1a"
                           "d");
    TextRec f;
    Assign(f, dir.File("CHARS.TXT"));
    Reset(f);
    char c = 0;
    Read(f, c);
    EXPECT_EQ(c, 'a');
    EXPECT_FALSE(Eoln(f));
    Read(f, c);
    EXPECT_EQ(c, 'b');
    EXPECT_TRUE(Eoln(f));
    EXPECT_FALSE(Eof(f));
    ReadLn(f);
    Read(f, c);
    EXPECT_EQ(c, 'c');
    EXPECT_TRUE(Eof(f));
    EXPECT_TRUE(Eoln(f));
    // At the end, Ctrl-Z, and the end stays where it is.
    Read(f, c);
    EXPECT_EQ(c, '\x1a');
    Read(f, c);
    EXPECT_EQ(c, '\x1a');
    Close(f);
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, LinesLongerThanATextAreCut) {
    dir.Write("LONG.TXT", std::string(300, 'x') + "\r\nnext\r\n");
    TextRec f;
    Assign(f, dir.File("LONG.TXT"));
    Reset(f);
    base::Text line;
    ReadLn(f, line);
    EXPECT_EQ(line.Str(), std::string(255, 'x'));
    ReadLn(f, line);
    EXPECT_EQ(line.Str(), "next");
    // Read without Ln leaves the line end for the next read.
    Close(f);
    dir.Write("LONG.TXT", "one\r\ntwo");
    Reset(f);
    Read(f, line);
    EXPECT_EQ(line.Str(), "one");
    Read(f, line);
    EXPECT_EQ(line.Str(), "");
    EXPECT_TRUE(Eoln(f));
    Close(f);
}

TEST_F(RuntimeFiles, AppendWritesAfterTheText) {
    TextRec f;
    dir.Write("LOG.TXT", "one\r\n\x1a");
    Assign(f, dir.File("log.txt"));
    Append(f);
    EXPECT_EQ(f.Mode, fmOutput);
    WriteLn(f, "two");
    Close(f);
    EXPECT_EQ(dir.Read("LOG.TXT"), "one\r\ntwo\r\n");
    Append(f);
    WriteLn(f, "three");
    Close(f);
    EXPECT_EQ(dir.Read("LOG.TXT"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(IOResult(), 0);

    IoCheckOff off;
    Assign(f, dir.File("NEW.TXT"));
    Append(f);
    EXPECT_EQ(IOResult(), 2);
    EXPECT_EQ(f.Mode, fmClosed);
}

TEST_F(RuntimeFiles, RewriteTruncatesAndOutputIsBuffered) {
    dir.Write("OUT.TXT", "old contents that are long");
    TextRec f;
    Assign(f, dir.File("OUT.TXT"));
    Rewrite(f);
    EXPECT_EQ(dir.Read("OUT.TXT"), "");
    WriteLn(f, "short");
    EXPECT_EQ(dir.Read("OUT.TXT"), ""); // still in the buffer
    Flush(f);
    EXPECT_EQ(dir.Read("OUT.TXT"), "short\r\n");
    // A full buffer goes to DOS by itself.
    const std::string big(200, 'b');
    Write(f, big);
    EXPECT_EQ(dir.Read("OUT.TXT").size(), 7u + TEXT_BUFFER_SIZE);
    Close(f);
    EXPECT_EQ(dir.Read("OUT.TXT"), "short\r\n" + big);
    EXPECT_EQ(IOResult(), 0);
}

TEST_F(RuntimeFiles, TextFailuresGiveTheirNumbers) {
    IoCheckOff off;
    dir.Write("IN.TXT", "x");
    TextRec in, out, closed, never;
    Assign(in, dir.File("IN.TXT"));
    Reset(in);
    Assign(out, dir.File("OUT.TXT"));
    Rewrite(out);
    Assign(closed, dir.File("IN.TXT"));
    ASSERT_EQ(IOResult(), 0);
    char c;
    base::Text line;
    Write(in, "x");
    EXPECT_EQ(IOResult(), 105);
    Read(out, c);
    EXPECT_EQ(IOResult(), 104);
    EXPECT_TRUE(Eof(out));
    EXPECT_EQ(IOResult(), 104);
    ReadLn(closed, line);
    EXPECT_EQ(IOResult(), 103);
    WriteLn(closed, "x");
    EXPECT_EQ(IOResult(), 103);
    Close(closed);
    EXPECT_EQ(IOResult(), 103);
    Reset(never);
    EXPECT_EQ(IOResult(), 102);
    Assign(closed, dir.File("NONE/IN.TXT"));
    Reset(closed);
    EXPECT_EQ(IOResult(), 3);
    // While a failure waits, nothing happens and Eof ends reading loops.
    Reset(closed);
    EXPECT_TRUE(Eof(in));
    WriteLn(out, "lost");
    EXPECT_EQ(IOResult(), 3);
    Close(out);
    EXPECT_EQ(dir.Read("OUT.TXT"), "");

    // A full disk: the bytes that did not fit are a write error.
    TextRec full;
    Assign(full, "/dev/full");
    Rewrite(full);
    WriteLn(full, "nowhere");
    Close(full);
    EXPECT_EQ(IOResult(), 101);
    Close(in);
}

// A device that keeps its output in memory, as a device built on the record
// would: it sets its own routines at open and is called through them.
struct MemoryDevice {
    std::string written;
    int flushes = 0;
    int openResult = 0;
};

// The record's user data is bytes with no alignment of their own, so the
// pointer is copied in and out rather than read in place.
MemoryDevice* DeviceOf(const TextRec& f) {
    MemoryDevice* device = nullptr;
    std::memcpy(&device, f.UserData, sizeof device);
    return device;
}

void SetDevice(TextRec& f, MemoryDevice* device) {
    std::memcpy(f.UserData, &device, sizeof device);
}

int DeviceWrite(TextRec& f) {
    DeviceOf(f)->written.append(reinterpret_cast<const char*>(f.BufPtr), f.BufPos);
    f.BufPos = 0;
    return 0;
}

int DeviceFlush(TextRec& f) {
    ++DeviceOf(f)->flushes;
    return DeviceWrite(f);
}

int DeviceClose(TextRec& f) {
    f.Mode = fmClosed;
    return 0;
}

int DeviceOpen(TextRec& f) {
    if (DeviceOf(f)->openResult != 0) return DeviceOf(f)->openResult;
    f.InOutFunc = DeviceWrite;
    f.FlushFunc = DeviceFlush;
    f.CloseFunc = DeviceClose;
    return 0;
}

TEST_F(RuntimeFiles, ADeviceReplacesTheRoutines) {
    MemoryDevice device;
    TextRec f;
    Assign(f, "memory");
    f.OpenFunc = DeviceOpen;
    SetDevice(f, &device);
    Rewrite(f);
    WriteLn(f, "hello");
    Write(f, "world");
    Close(f);
    EXPECT_EQ(device.written, "hello\r\nworld");
    EXPECT_EQ(device.flushes, 2); // once for each write operation
    EXPECT_EQ(f.Mode, fmClosed);

    IoCheckOff off;
    device.openResult = 32;
    Reset(f);
    EXPECT_EQ(IOResult(), 32);
    EXPECT_EQ(f.Mode, fmClosed);
}

} // namespace
