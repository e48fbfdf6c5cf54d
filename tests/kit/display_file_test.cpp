// Display files as the caller receives them: which variant of a name is
// sent, line ends and Ctrl-Z, codes in a file passing unchanged, the More
// prompt after each page and its answers, and files that cannot be opened.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/port_io.h"
#include "kit/core/kit_state.h"
#include "kit/output/display.h"
#include "kit/screen/shared_file.h"
#include "pc/dos/dos.h"
#include "tests/kit/keys_fixture.h"

namespace {

using kit::KitState;
using kit_testing::Escaped;

const std::string SAVE = "\x1b[s";
const std::string RESTORE = "\x1b[u";
const std::string MORE = "More [Y/n] >";
// 600 characters without a line end, every value from space up.
const std::string LONG_LINE = [] {
    std::string s;
    for (int i = 0; i < 600; ++i)
        s += static_cast<char>(' ' + i % 95);
    return s;
}();
// A pipe code, an @X code and a macro where a line longer than a text is
// read in two pieces (after its 255th character).
const std::string CODES_AT_255 = std::string(252, '-') + "|07@X0F@USERNAME@" + std::string(100, '=');

// "L001\r\n" ... as the caller receives them.
std::string Lines(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "L%03d\r\n", i);
        out += line;
    }
    return out;
}

class DisplayFiles : public kit_testing::CallTest {
protected:
    std::string Show(const std::string& name, bool morePrompt = false) {
        kit::DisplayFile(base::Text(files.File(name)), morePrompt);
        return Sent();
    }
    testing_support::TempDir files;
};

TEST_F(DisplayFiles, PicksTheNameAsGivenThenTheVariantForTheCaller) {
    struct Row {
        std::vector<std::string> present;
        bool ansi;
        std::string name;
        std::string shown;  // the file whose text arrives; empty for none
    };
    const Row rows[] = {
        {{"NEWS.ASC"}, true, "NEWS", "NEWS.ASC"},
        {{"NEWS.ANS"}, false, "NEWS", ""},
        {{"NEWS.ANS", "NEWS.ASC"}, true, "NEWS", "NEWS.ANS"},
        {{"NEWS.ANS", "NEWS.ASC"}, false, "NEWS", "NEWS.ASC"},
        {{"NEWS.TXT"}, true, "NEWS.TXT", "NEWS.TXT"},
        {{"NEWS.TXT"}, false, "NEWS.TXT", "NEWS.TXT"},
        {{"NEWS", "NEWS.ANS"}, true, "NEWS", "NEWS"},
        {{"news.ans"}, true, "NEWS", "news.ans"},
        {{}, true, "NEWS", ""},
    };
    for (const Row& row : rows) {
        testing_support::TempDir dir;
        for (const std::string& f : row.present)
            dir.Write(f, "this is " + f + "\r\n");
        KitState.AnsiCaller = row.ansi;
        kit::DisplayFile(base::Text(dir.File(row.name)), false);
        const std::string expected = row.shown.empty() ? "" : "this is " + row.shown + "\r\n";
        EXPECT_EQ(Sent(), expected) << row.name << (row.ansi ? " ANSI" : " plain") << " with "
                                    << row.present.size() << " files";
    }
}

TEST_F(DisplayFiles, SendsTheFileAsStoredWithEveryLineEndAsCrLf) {
    struct Row {
        const char* what;
        std::string stored;
        std::string sent;
    };
    const Row rows[] = {
        {"CR LF lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"LF lines, no end on the last", "one\ntwo", "one\r\ntwo\r\n"},
        {"CR lines", "one\rtwo\r", "one\r\ntwo\r\n"},
        {"empty lines", "\r\n\r\nx\r\n\n", "\r\n\r\nx\r\n\r\n"},
        {"empty file", "", ""},
        {"Ctrl-Z ends the text",
         "AB\x1a"
         "CD\r\n",
         "AB\r\n"},
        {"Ctrl-Z first",
         "\x1a"
         "CD\r\n",
         ""},
        {"codes pass unchanged", "|07|14 @USERNAME@ @X0F @CLS@\r\n", "|07|14 @USERNAME@ @X0F @CLS@\r\n"},
        {"ANSI passes unchanged", "\x1b[1;33mhi\x1b[0m\r\n", "\x1b[1;33mhi\x1b[0m\r\n"},
        {"code page 437", "\xc9\xcd\xbb\r\n", "\xc9\xcd\xbb\r\n"},
        {"a line longer than a text", LONG_LINE + "\r\nend", LONG_LINE + "\r\nend\r\n"},
        {"codes across a long line's pieces", CODES_AT_255 + "\r\n", CODES_AT_255 + "\r\n"},
    };
    KitState.PipeCodesOn = true;
    KitState.MacrosOn = true;
    KitState.AtXCodesOn = true;
    for (const Row& row : rows) {
        files.Write("SCREEN.ANS", row.stored);
        EXPECT_EQ(Escaped(Show("SCREEN")), Escaped(row.sent)) << row.what;
    }
}

TEST_F(DisplayFiles, QuietModeTakesOutEveryBell) {
    files.Write("BELLS.ASC", "ring\a the\a\r\n\abell\r\n");
    KitState.QuietMode = true;
    EXPECT_EQ(Escaped(Show("BELLS")), Escaped("ring the\r\nbell\r\n"));
    KitState.QuietMode = false;
    EXPECT_EQ(Escaped(Show("BELLS")), Escaped("ring\a the\a\r\n\abell\r\n"));
}

TEST_F(DisplayFiles, MorePromptAfterEveryPageLengthLessOneLines) {
    files.Write("LIST.ASC", Lines(1, 50));
    // Enter and any other key but n go on; the prompt stays, the text
    // after it starts from the saved place.
    Caller("\ry");
    const std::string expected =
        Lines(1, 23) + SAVE + MORE + RESTORE + Lines(24, 46) + SAVE + MORE + RESTORE + Lines(47, 50);
    EXPECT_EQ(Escaped(Show("LIST", true)), Escaped(expected));
    EXPECT_EQ(comm::RxPending(Port()), 0u);
}

TEST_F(DisplayFiles, NoPromptWithoutMoreOrWithPageLengthZero) {
    // 300 lines: more than the line counter's 8 bits.
    files.Write("LONG.ASC", Lines(1, 300));
    struct Row {
        uint16_t pageLength;
        bool morePrompt;
    };
    for (const Row row : {Row{24, false}, Row{0, true}}) {
        KitState.DropFile.SetScreenLength(row.pageLength);
        EXPECT_EQ(Show("LONG", row.morePrompt), Lines(1, 300))
            << "page length " << row.pageLength << " more " << row.morePrompt;
    }
}

TEST_F(DisplayFiles, AnsweringNoStopsTheDisplayAndEmptiesBothWays) {
    files.Write("LIST.ASC", Lines(1, 50));
    for (const char* answer : {"n", "N"}) {
        CallerAfterMs(1000, std::string(answer) + "typed ahead");
        const std::string sent = Show("LIST", true);
        EXPECT_EQ(Escaped(sent.substr(0, 23 * 6 + SAVE.size() + MORE.size())),
                  Escaped(Lines(1, 23) + SAVE + MORE))
            << answer;
        EXPECT_EQ(sent.find("L024"), std::string::npos) << answer;
        EXPECT_EQ(comm::RxPending(Port()), 0u) << answer << ": the caller's type-ahead was kept";
    }
}

TEST_F(DisplayFiles, AnsweringNoDropsOutputTheCallerHasNotTakenYet) {
    files.Write("LIST.ASC", Lines(1, 50));
    // The caller takes nothing: the page waits in the port's output ring.
    Far().SetWindow(0);
    CallerAfterMs(1000, "n");
    kit::DisplayFile(base::Text(files.File("LIST")), true);
    EXPECT_EQ(comm::TxPending(Port()), 0u);
    Far().SetWindow(4096);
    const std::string sent = Sent();
    EXPECT_EQ(sent.find(MORE), std::string::npos) << Escaped(sent);
    EXPECT_EQ(sent.find("L023"), std::string::npos) << Escaped(sent);
}

// A second process holding a file with exclusive sharing until released, as
// another node or the host would.
class Holder {
public:
    explicit Holder(const std::string& path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            uint16_t handle = 0;
            const uint8_t exclusiveRead = kit::SHARE_MODE_EXCLUSIVE & 0xF0;
            const char opened =
                pc::dos::Open(path, exclusiveRead, handle) == pc::dos::Error::None ? 'y' : 'n';
            ssize_t ignored = write(ready[1], &opened, 1);
            char c;
            ignored = read(release[0], &c, 1);  // returns when the parent closes its end
            (void)ignored;
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = 'n';
        opened_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Holder() {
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

TEST_F(DisplayFiles, FileThatWillNotOpenShowsNothingAndIsNoFault) {
    files.Write("BUSY.ASC", "busy\r\n");
    {
        Holder holder(files.File("BUSY.ASC"));
        ASSERT_TRUE(holder.Opened());
        EXPECT_EQ(Show("BUSY"), "");
        kit::SendTextFile(base::Text(files.File("NOWHERE.ASC")), false);
        EXPECT_EQ(Sent(), "");
    }
    EXPECT_EQ(Show("BUSY"), "busy\r\n");
}

}  // namespace
