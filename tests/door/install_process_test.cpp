// The installed tree used as a board uses it: installed into a fresh PREFIX,
// then the wrapper started in one line on a DOOR32.SYS the test writes, with
// the test as the caller on the socket the dropfile names. The door runs
// from a folder of its own, so its screens come from the installed tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "process_support.h"
#include "support.h"

namespace {

using door_testing::CallerRun;
using door_testing::DOOR_CLOCK;
using door_testing::RunWithCaller;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr uint8_t IAC = 0xFF;

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        const ProcessResult install = testing_support::RunProcess(
            {ZARNEX_CMAKE_COMMAND, "--install", ZARNEX_BINARY_DIR, "--prefix", prefix.Path()},
            {{"DESTDIR", ""}});
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
        for (const char* file : {"BBS.DAT", "LASTCALL.DAT"})
            node.Write(file, testing_support::ReadFile(
                                 testing_support::SourcePath(std::string("samples/host/") + file)));
    }

    // The wrapper on the node's DOOR32.SYS, written with the descriptor the
    // door inherits as its socket handle, after its `options`; the caller
    // types `key` at the prompt.
    CallerRun Call(const std::string& key, const std::map<std::string, std::string>& extra = {},
                   const std::vector<std::string>& options = {}) {
        std::map<std::string, std::string> env = {
            {"PC_SCREEN", "off"},     {"PC_SCREEN_DUMP", node.File("SCREEN")},
            {"PC_CLOCK", DOOR_CLOCK}, {"PC_KEYS", ""},
            {"PC_COM1", ""},          {"PC_COM2", ""},
            {"VELMORA", ""},
        };
        for (const auto& [name, value] : extra)
            env[name] = value;
        std::vector<std::string> argv = {prefix.File("bin/lastcall-board")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(node.File("DOOR32.SYS"));
        return RunWithCaller(
            argv, env, elsewhere.Path(), key,
            [&](int doorEnd, std::vector<std::string>&, std::map<std::string, std::string>&) {
                node.Write("DOOR32.SYS", "2\r\n" + std::to_string(doorEnd) +
                                             "\r\n38400\r\nHarbourlight BBS 2.1\r\n17\r\n"
                                             "Mira Ostrander\r\nMira Ostrander\r\n50\r\n45\r\n1\r\n1\r\n");
            });
    }

    TempDir prefix;
    TempDir node;
    TempDir elsewhere;
};

TEST_F(Installed, TheProgramsManualPagesAndScreensAreInPlace) {
    for (const char* file :
         {"bin/lastcall", "bin/hostfiles", "bin/lastcall-board", "share/man/man1/lastcall.1",
          "share/man/man1/hostfiles.1", "share/man/man1/lastcall-board.1", "share/lastcall/QRB_SCN1.ANS",
          "share/lastcall/QRB_SCN1.ASC", "share/lastcall/TEXT/CHATSTART.ANS",
          "share/lastcall/TEXT/TIMEOUT.ASC"})
        EXPECT_TRUE(testing_support::FileExists(prefix.File(file))) << file;
}

// The caller on the board's telnet socket sees the installed opening screen
// and the list, the door speaks telnet on it, and the board gets the door's
// exit code.
TEST_F(Installed, WrapperServesTheDoor32CallerAndEndsWithTheDoorsCode) {
    const CallerRun run = Call("x");
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    ASSERT_FALSE(run.callerBytes.empty());
    EXPECT_EQ(static_cast<uint8_t>(run.callerBytes[0]), IAC) << "telnet is spoken on a DOOR32.SYS socket";
    EXPECT_NE(run.callerBytes.find("a light on the"), std::string::npos) << "the installed opening screen";
    EXPECT_NE(run.callerBytes.find("Ottilie Brask"), std::string::npos) << "the caller list";
    EXPECT_NE(run.callerBytes.find("SMASH A KEY!"), std::string::npos);

    // The node's records were written by the import and handed back by the
    // door, and the new configuration names the installed toolkit screens.
    kit::DropFileRecord drop;
    const std::string bytes = node.Read("VLMDOOR.DA1");
    ASSERT_EQ(bytes.size(), kit::DROPFILE_SIZE);
    std::copy(bytes.begin(), bytes.end(), drop.bytes.begin());
    EXPECT_EQ(drop.UserName().Str(), "Mira Ostrander");
    EXPECT_EQ(drop.MinutesLeft(), 45);
    kit::HostConfigRecord config;
    const std::string configBytes = node.Read("VELMORA.CF1");
    ASSERT_EQ(configBytes.size(), kit::HOST_CONFIG_SIZE);
    std::copy(configBytes.begin(), configBytes.end(), config.bytes.begin());
    EXPECT_EQ(config.TextDirectory().Str(), prefix.Path() + "/share/lastcall/TEXT/");

    // The sysop throws the caller out: the board sees 1.
    const CallerRun thrown = Call("", {{"PC_KEYS", "{Alt-Q}"}});
    EXPECT_EQ(thrown.process.exitCode, 1) << thrown.process.err;
    EXPECT_NE(thrown.callerBytes.find("The Sysop is throwing you out of the door!"), std::string::npos);
}

// A board whose caller has an ordinary UTF-8 terminal says so: the telnet
// line gets the ,utf8 option.
TEST_F(Installed, WrapperGivesAUtf8CallerAUtf8Line) {
    const CallerRun run = Call("x", {}, {"--utf8"});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    ASSERT_FALSE(run.callerBytes.empty());
    EXPECT_EQ(static_cast<uint8_t>(run.callerBytes[0]), IAC) << "still telnet";
    EXPECT_NE(run.callerBytes.find("\x1b[2J\x1b[H"), std::string::npos) << "the clear homes the cursor";
    EXPECT_NE(run.callerBytes.find("\x1b[0;34m░▒▓"), std::string::npos) << "the screen's first glyphs";
}

// An opening screen in the node's folder, where the wrapper runs the door,
// wins over the installed one.
TEST_F(Installed, AnOpeningScreenInTheNodeFolderWins) {
    node.Write("QRB_SCN1.ANS", "\x1b[1;1HTHE NODE'S OWN SCREEN");
    const CallerRun run = Call("x");
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_NE(run.callerBytes.find("THE NODE'S OWN SCREEN"), std::string::npos);
    EXPECT_EQ(run.callerBytes.find("a light on the"), std::string::npos);
}

}  // namespace
