// The hostfiles program itself, and the sample node built with it.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "tests/support/support.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SourcePath;
using testing_support::TempDir;

// True when some line of `text`, split at blanks, is exactly these words.
bool HasLineOfWords(const std::string& text, const std::vector<std::string>& words) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> got;
        // Reading with >> skips runs of blanks, so the callers need not know how wide the tool
        // pads its columns. Word order and count still have to match, and punctuation stays with
        // its word, as in "15,".
        for (std::string w; in >> w;)
            got.push_back(w);
        if (got == words) return true;
    }
    return false;
}

// Runs the built program as a separate process, with `input` as its standard input, and hands back
// its exit code and output for the caller to judge.
ProcessResult Tool(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{BinaryPath("hostfiles")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, {}, input);
}

struct SampleSource {
    std::string fileName; // VLMDOOR.DA1
    // Empty when no layout matches the file name.
    std::string kind;
};

std::vector<SampleSource> SampleSources() {
    std::vector<SampleSource> found;
    DIR* dir = opendir(SourcePath("samples/host/src").c_str());
    // An empty list does not let the round trip pass unnoticed, because the test first compares
    // the kinds found with the five it expects.
    if (!dir) return found;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The length test comes first so that size() - 4 cannot wrap around. It also drops ".",
        // ".." and a file called just ".txt".
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".txt") continue;
        const std::string fileName = name.substr(0, name.size() - 4);
        const kit::RecordLayout* layout = kit::LayoutForFileName(fileName);
        found.push_back({fileName, layout ? std::string(layout->kind) : ""});
    }
    closedir(dir);
    // readdir promises no order; sorting makes the samples run in the same order everywhere.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.fileName < b.fileName; });
    return found;
}

TEST(HostFilesTool, SampleSourcesRoundTripAndMatchTheCommittedFiles) {
    const std::vector<SampleSource> sources = SampleSources();
    std::vector<std::string> kinds;
    for (const SampleSource& s : sources)
        kinds.push_back(s.kind);
    std::sort(kinds.begin(), kinds.end());
    // Exactly one source for each kind. A missing sample, a second one of a kind or a name that
    // matches no layout changes this list and fails.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"boardstats", "conference", "config", "dropfile", "lastcall"}));

    TempDir tmp;
    for (const SampleSource& s : sources) {
        SCOPED_TRACE(s.fileName);
        const std::string source = SourcePath("samples/host/src/" + s.fileName + ".txt");
        // Keeps the sample's own name, because `show` below is given no kind and has to tell it
        // from the name.
        const std::string first = tmp.File(s.fileName);
        const ProcessResult w1 = Tool({"write", s.kind, first, source});
        ASSERT_EQ(w1.exitCode, 0) << w1.err;
        EXPECT_EQ(ReadFile(first), ReadFile(SourcePath("samples/host/" + s.fileName)))
            << "the committed file is not what its source builds";

        const ProcessResult shown = Tool({"show", first});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        const std::string second = tmp.File(s.fileName + ".again");
        // "-" makes the tool read standard input, which here is what `show` printed. Equal files
        // at the end mean the printed form is valid input and loses no byte.
        const ProcessResult w2 = Tool({"write", s.kind, second, "-"}, shown.out);
        ASSERT_EQ(w2.exitCode, 0) << w2.err;
        EXPECT_EQ(ReadFile(second), ReadFile(first));
    }
}

TEST(HostFilesTool, RefusedInputWritesNothingAndNamesTheLine) {
    TempDir tmp;
    tmp.Write("in.txt", "# caller\nUserName = \"Mira\"\nSecurityLevel = 70000\n");
    const ProcessResult fresh = Tool({"write", "dropfile", tmp.File("VLMDOOR.DA1"), tmp.File("in.txt")});
    EXPECT_EQ(fresh.exitCode, 1);
    EXPECT_NE(fresh.err.find(tmp.File("in.txt") + ":3: SecurityLevel"), std::string::npos) << fresh.err;
    EXPECT_FALSE(testing_support::FileExists(tmp.File("VLMDOOR.DA1")));

    // An existing file stays as it was.
    tmp.Write("VLMDOOR.DA2", "old bytes");
    // With no source argument the tool reads standard input, and its message uses those words
    // where a path would stand.
    const ProcessResult old = Tool({"write", "dropfile", tmp.File("VLMDOOR.DA2")}, "Bogus = 1\n");
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_NE(old.err.find("standard input:1:"), std::string::npos) << old.err;
    EXPECT_EQ(tmp.Read("VLMDOOR.DA2"), "old bytes");
}

TEST(HostFilesTool, ShowTellsTheKindFromTheNameOrIsTold) {
    TempDir tmp;
    ASSERT_EQ(Tool({"write", "lastcall", tmp.File("lastcall.dat")}, "Node = 4\nSpeed = \"Local\"\n").exitCode,
              0);
    const ProcessResult byName = Tool({"show", tmp.File("lastcall.dat")});
    EXPECT_EQ(byName.exitCode, 0);
    // Names are padded to the longest in the record, CallNumber with 10 characters, so Speed is
    // followed by six blanks before the equals sign.
    EXPECT_NE(byName.out.find("Speed      = \"Local\""), std::string::npos) << byName.out;

    // The same bytes under a name that matches no layout: `show` refuses until it is told the
    // kind, then prints exactly what it printed before.
    tmp.Write("callers.bin", ReadFile(tmp.File("lastcall.dat")));
    EXPECT_EQ(Tool({"show", tmp.File("callers.bin")}).exitCode, 2);
    EXPECT_EQ(Tool({"show", tmp.File("callers.bin"), "lastcall"}).out, byName.out);

    // One byte more than a single 139-byte record.
    tmp.Write("BBS.DAT", std::string(140, '\0'));
    const ProcessResult bad = Tool({"show", tmp.File("BBS.DAT")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("not a whole number of 139-byte"), std::string::npos) << bad.err;
    // The kind is given, so the exit code of 1 comes from the file that is not there and not from
    // an unknown name, which would give 2.
    EXPECT_EQ(Tool({"show", tmp.File("missing.dat"), "boardstats"}).exitCode, 1);
}

TEST(HostFilesTool, HelpAndFieldListsAndUsageErrors) {
    const ProcessResult help = Tool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const kit::RecordLayout& layout : kit::HOST_RECORD_LAYOUTS)
        EXPECT_NE(help.out.find(std::string(layout.kind)), std::string::npos) << layout.kind;
    EXPECT_NE(help.out.find("raw OFFSET"), std::string::npos);

    const ProcessResult fields = Tool({"fields", "config"});
    EXPECT_EQ(fields.exitCode, 0);
    // Offset, size, type, width and name. A text of 79 takes 80 bytes because of its length byte.
    EXPECT_TRUE(HasLineOfWords(fields.out, {"1798", "80", "text", "79", "TextDirectory"})) << fields.out;
    // These rows join up: 35 names of 16 bytes make 560, so the array ends at 1232 + 560 = 1792,
    // where the reserved bytes begin, and those six lead to TextDirectory at 1798.
    EXPECT_TRUE(HasLineOfWords(fields.out, {"1232", "560", "35", "x", "text", "15,", "every", "16", "bytes",
                                            "ComputerTypeName[0..34]"}));
    EXPECT_TRUE(HasLineOfWords(fields.out, {"1792", "6", "reserved", "(raw)"}));

    // A wrong command line exits with 2, while refused contents or an unreadable file exit with 1,
    // so a script can tell the two apart.
    EXPECT_EQ(Tool({}).exitCode, 2);
    EXPECT_EQ(Tool({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(Tool({"fields", "nosuchkind"}).exitCode, 2);
    EXPECT_EQ(Tool({"write", "dropfile"}).exitCode, 2);
}

} // namespace
