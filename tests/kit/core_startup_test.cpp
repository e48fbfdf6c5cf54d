// The start-up on a simulated machine: the switches of both passes, the host
// directory, which host files make a local run, the default colours, the
// caller's port as the start-up leaves it and as the exit procedure lets go
// of it, and a monochrome screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/driver.h"
#include "comm/port.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/uart_driver.h"
#include "core_fixture.h"
#include "kit/core/host_files.h"
#include "kit/core/termination.h"
#include "pc/bios/console.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "runtime/files.h"

namespace {

using core_testing::KitCore;
using core_testing::SetParameters;
using core_testing::ToBytes;
using kit::KitState;

struct SwitchCase {
    std::vector<std::string> parameters;
    uint8_t node;
    bool ansi;
    bool local;
    bool carrierCheck;
    bool timeLimitOn;
    bool quiet;
    bool directVideo;
};

// The sample node 1: an ANSI caller on a remote line, so each override shows.
const SwitchCase SWITCH_CASES[] = {
    {{"-N1"}, 1, true, false, true, true, false, true},
    {{"/N1", "-A"}, 1, false, false, true, true, false, true},
    {{"-n1", "/a"}, 1, false, false, true, true, false, true},
    {{"-N1", "-C"}, 1, true, false, false, true, false, true},
    {{"-N1", "-L"}, 1, true, true, true, true, false, true},
    {{"-N1", "-t"}, 1, true, false, true, false, false, true},
    {{"-N1", "-Q"}, 1, true, false, true, true, true, true},
    {{"-N1", "-D"}, 1, true, false, true, true, false, false},
    {{"-N1", "-I", "-X", "/Zap"}, 1, true, false, true, true, false, true},
    // Node 5 has no files: the start values stay.
    {{"-N5"}, 5, false, true, true, true, false, true},
    {{"-NX"}, 0, false, true, true, true, false, true},
    {{}, 0, false, true, true, true, false, true},
};

class StartUpSwitches : public KitCore {};

TEST_F(StartUpSwitches, EachSwitchSetsItsFieldAndOverridesTheDropfile) {
    for (const SwitchCase& c : SWITCH_CASES) {
        std::string row;
        for (const std::string& p : c.parameters)
            row += p + " ";
        SCOPED_TRACE("parameters: " + row);
        Restart();
        SetParameters(c.parameters);
        kit::ParseCommandLine();
        EXPECT_EQ(KitState.NodeNumber, c.node);
        EXPECT_EQ(KitState.DropFileLoaded, c.node == 1);
        EXPECT_EQ(KitState.HostConfigLoaded, c.node == 1);
        EXPECT_EQ(KitState.AnsiCaller, c.ansi);
        EXPECT_EQ(KitState.LocalMode, c.local);
        EXPECT_EQ(KitState.CarrierCheck, c.carrierCheck);
        EXPECT_EQ(KitState.TimeLimitOn, c.timeLimitOn);
        EXPECT_EQ(KitState.QuietMode, c.quiet);
        EXPECT_EQ(KitState.DirectVideo, c.directVideo);
        EXPECT_EQ(pc::console::DirectVideo(), c.directVideo);
    }
}

TEST_F(StartUpSwitches, DropfileGivesTheTimeLimitAndTheStartTime) {
    SetParameters({"-N1"});
    kit::ParseCommandLine();
    EXPECT_EQ(KitState.TimeLimit, 45);
    // The fixture's clock starts at 09:05:07.
    EXPECT_EQ(KitState.StartHour, 9);
    EXPECT_EQ(KitState.StartMinute, 5);
}

struct HostDirCase {
    const char* velmora;  // nullptr: not set
    const char* hostDir;
};

const HostDirCase HOST_DIR_CASES[] = {
    {"C:\\HOST", "C:\\HOST\\"},
    {"C:\\HOST\\", "C:\\HOST\\"},
    {"", ""},
    {nullptr, ""},
    // A native folder may end in its own separator.
    {"/srv/bbs/node1/", "/srv/bbs/node1/"},
    {"/srv/bbs/node1", "/srv/bbs/node1\\"},
};

TEST_F(StartUpSwitches, HostDirectoryComesFromVelmoraEndingInABackslash) {
    for (const HostDirCase& c : HOST_DIR_CASES) {
        SCOPED_TRACE(std::string("VELMORA=") + (c.velmora ? c.velmora : "(unset)"));
        if (c.velmora)
            setenv("VELMORA", c.velmora, 1);
        else
            unsetenv("VELMORA");
        Restart();
        kit::ParseCommandLine();
        EXPECT_EQ(KitState.HostDir.Str(), c.hostDir);
    }
}

TEST_F(StartUpSwitches, HostDirectoryIsCutTo79Characters) {
    const std::string longDir = "D:\\" + std::string(90, 'x');
    setenv("VELMORA", longDir.c_str(), 1);
    Restart();
    kit::ParseCommandLine();
    EXPECT_EQ(KitState.HostDir.Str(), longDir.substr(0, 79));
}

// Node 3 of a host directory given in the DOS form: the names are the host
// directory, the base name and the digit, and the files are read from there.
TEST_F(StartUpSwitches, NodeThreeReadsItsOwnFilesFromTheHostDirectory) {
    const testing_support::TempDir drive;
    std::filesystem::create_directory(drive.File("HOST"));
    std::filesystem::copy_file(node.File("VLMDOOR.DA1"), drive.File("HOST/VLMDOOR.DA3"));
    std::filesystem::copy_file(node.File("VELMORA.CF1"), drive.File("HOST/VELMORA.CF3"));
    settings.drives['H' - 'A'] = drive.Path();
    setenv("VELMORA", "H:\\HOST", 1);
    Restart();
    SetParameters({"-N3"});
    kit::ParseCommandLine();
    EXPECT_EQ(kit::NodeFileName("VLMDOOR.DA").Str(), "H:\\HOST\\VLMDOOR.DA3");
    EXPECT_EQ(kit::NodeFileName("VELMORA.CF").Str(), "H:\\HOST\\VELMORA.CF3");
    EXPECT_EQ(kit::DropFileName().Str(), "H:\\HOST\\VLMDOOR.DA3");
    EXPECT_TRUE(KitState.DropFileLoaded);
    EXPECT_TRUE(KitState.HostConfigLoaded);
    EXPECT_EQ(KitState.DropFile.UserName().Str(), "Mira Ostrander");
}

// --- Which host files make a local run -------------------------------------

struct LocalCase {
    const char* name;
    bool dropFile;
    bool hostConfig;
    bool localCall;
    std::vector<std::string> parameters;
    bool dropLoaded;
    bool configLoaded;
};

const LocalCase LOCAL_CASES[] = {
    {"both, a local call", true, true, true, {"-N1"}, true, true},
    {"both, remote, -L", true, true, false, {"-N1", "-L"}, true, true},
    {"dropfile only", true, false, false, {"-N1"}, true, false},
    {"configuration only", false, true, false, {"-N1"}, false, true},
    {"neither", false, false, false, {"-N1"}, false, false},
};

class StartUpLocal : public KitCore {};

// No case opens a port: the fixture's machine has no UART at all, so an open
// would end the program.
TEST_F(StartUpLocal, MissingHostFilesOrALocalCallRunWithoutPortOrCarrierCheck) {
    const kit::DropFileRecord sampleDrop = node.DropFile();
    const kit::HostConfigRecord sampleConfig = node.HostConfig();
    for (const LocalCase& c : LOCAL_CASES) {
        SCOPED_TRACE(c.name);
        kit::DropFileRecord drop = sampleDrop;
        drop.SetLocalCall(c.localCall);
        node.SetDropFile(drop);
        node.SetHostConfig(sampleConfig);
        if (!c.dropFile) node.Remove("VLMDOOR.DA1");
        if (!c.hostConfig) node.Remove("VELMORA.CF1");
        Restart();
        SetParameters(c.parameters);
        kit::KitStartUp();
        EXPECT_EQ(KitState.DropFileLoaded, c.dropLoaded);
        EXPECT_EQ(KitState.HostConfigLoaded, c.configLoaded);
        EXPECT_TRUE(KitState.LocalMode);
        EXPECT_FALSE(KitState.CarrierCheck);
        EXPECT_EQ(KitState.Port, nullptr);
        EXPECT_EQ(runtime::ExitProc, &kit::KitExit);
    }
}

// A file shorter than one record is no record of the host's: it is taken as
// missing, and the in-memory record keeps nothing of it.
TEST_F(StartUpLocal, HostFileShorterThanARecordCountsAsMissing) {
    const std::string drop = node.Read("VLMDOOR.DA1");
    const std::string config = node.Read("VELMORA.CF1");
    testing_support::WriteFile(node.File("VLMDOOR.DA1"), drop.substr(0, kit::DROPFILE_SIZE - 1));
    testing_support::WriteFile(node.File("VELMORA.CF1"), config.substr(0, 100));
    SetParameters({"-N1"});
    kit::KitStartUp();
    EXPECT_FALSE(KitState.DropFileLoaded);
    EXPECT_FALSE(KitState.HostConfigLoaded);
    EXPECT_TRUE(KitState.DropFile.UserName().Empty());
    EXPECT_TRUE(KitState.LocalMode);
}

TEST_F(StartUpLocal, MissingConfigurationGetsTheDefaultColourStrings) {
    node.Remove("VELMORA.CF1");
    SetParameters({"-N1"});
    kit::KitStartUp();
    const kit::HostConfigRecord& config = KitState.HostConfig;
    EXPECT_EQ(config.ColourString(1).Str(), "\x1b[0;37m");
    EXPECT_EQ(config.ColourString(2).Str(), "\x1b[0;1;34m");
    EXPECT_EQ(config.ColourString(3).Str(), "\x1b[0;1;37m");
    EXPECT_EQ(config.ColourString(4).Str(), "\x1b[0;34m");
    EXPECT_EQ(config.ChatColour(1).Str(), "\x1b[0;1;33m");
    EXPECT_EQ(config.ChatColour(2).Str(), "\x1b[0;1;36m");
}

TEST_F(StartUpLocal, ConfigurationThatWasReadKeepsItsOwnColours) {
    node.MakeLocalCall();
    SetParameters({"-N1"});
    kit::KitStartUp();
    EXPECT_EQ(KitState.HostConfig.ColourString(2).Str(), "\x1b[0;1;36m");
    EXPECT_EQ(ToBytes(KitState.HostConfig.View()), node.Read("VELMORA.CF1"));
}

TEST_F(StartUpLocal, ColourScreenKeepsTheBarColoursAndMonochromeTurnsThemBlackOnWhite) {
    node.MakeLocalCall();
    SetParameters({"-N1"});
    kit::KitStartUp();
    EXPECT_FALSE(KitState.Monochrome);
    EXPECT_EQ(KitState.BarTextColour, 0);
    EXPECT_EQ(KitState.BarHighlightColour, 4);
    EXPECT_EQ(KitState.BarBackground, 15);

    settings.video = pc::VideoAdapter::Mono;
    Restart();
    SetParameters({"-N1"});
    kit::KitStartUp();
    EXPECT_EQ(KitState.SavedVideoMode, 7);
    EXPECT_TRUE(KitState.Monochrome);
    EXPECT_EQ(KitState.BarTextColour, 0);
    EXPECT_EQ(KitState.BarHighlightColour, 0);
    EXPECT_EQ(KitState.BarBackground, 15);
    kit::KitExit();
    EXPECT_EQ(pc::console::VideoMode(), 7);
}

// --- The caller's port ------------------------------------------------------

class StartUpPort : public KitCore {
protected:
    void SetUp() override {
        KitCore::SetUp();
        settings.com[1] = "loopback";
        Restart();
    }
    pc::LoopbackLine& Line(int index = 1) { return *static_cast<pc::LoopbackLine*>(pc::ComLine(index)); }
};

TEST_F(StartUpPort, OpensTheCallersPortReadyForTheDoorAndTheHostKeepsTheCallAtExit) {
    SetParameters({"-N1"});
    kit::KitStartUp();
    ASSERT_NE(KitState.Port, nullptr);
    comm::SerialPort& port = *KitState.Port;
    EXPECT_TRUE(KitState.UartActive);
    EXPECT_TRUE(KitState.CarrierCheck);
    EXPECT_EQ(port.BaseAddress, 0x2F8);
    EXPECT_EQ(port.InBufSize, 5000);
    EXPECT_EQ(port.OutBufSize, 5000);
    EXPECT_TRUE(comm::FifoEnabled(port.BaseAddress));
    EXPECT_TRUE(Line().Dtr());
    EXPECT_TRUE(Line().Rts());
    // RTS holds the caller back, CTS holds the door.
    EXPECT_EQ(port.HwRxMask, comm::MC_RTS);
    EXPECT_EQ(port.HwTxMask, comm::MS_CTS);
    EXPECT_EQ(port.HwStopLevel, 4000);
    EXPECT_EQ(port.HwStartLevel, 500);
    EXPECT_EQ(port.Options & comm::OPT_DROP_LINES_ON_CLOSE, 0);
    ASSERT_NE(KitState.Modem, nullptr);
    EXPECT_EQ(KitState.Modem->Port, &port);

    runtime::FileMode = 0x12;
    kit::KitExit();
    EXPECT_EQ(KitState.Port, nullptr);
    EXPECT_EQ(KitState.Modem, nullptr);
    EXPECT_FALSE(KitState.CarrierCheck);
    EXPECT_EQ(Line().HangUps(), 0);
    EXPECT_TRUE(Line().Dtr());
    EXPECT_TRUE(Line().Rts());
    EXPECT_EQ(runtime::FileMode, 2);
}

// The start-up turns the FIFOs on with a receive trigger level of 8 bytes
// (FIFO control 81h) before it opens the port; the driver's open then
// identifies the UART, which leaves the FIFOs on at 14 bytes: thirteen wait
// in the FIFO for its time-out (four quiet character times, 16 ms at
// 2400 bps), the fourteenth brings them all into the ring.
TEST_F(StartUpPort, FifosAreTurnedOnAtEightBytesAndTheOpenLeavesThemAtFourteen) {
    SetParameters({"-N1"});
    testing::internal::CaptureStderr();
    pc::EnableTrace(pc::TraceCategory::Uart, true);
    kit::KitStartUp();
    pc::EnableTrace(pc::TraceCategory::Uart, false);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(KitState.Port, nullptr);
    const std::size_t eight = trace.find("COM2 FCR <- 81");
    ASSERT_NE(eight, std::string::npos) << trace;
    EXPECT_NE(trace.find("COM2 FCR <- C1", eight), std::string::npos) << "the open's identification";

    comm::SerialPort& port = *KitState.Port;
    comm::DriverTable.SetLineParams(port, 2400, comm::PARITY_NONE, 8, 1);
    const auto idleMs = [](int ms) {
        for (int i = 0; i < ms; ++i)
            pc::Idle();
    };
    Line().FarWrite(std::string(13, 'a'));
    idleMs(5);
    EXPECT_EQ(comm::RxPending(port), 0);
    Line().FarWrite("b");
    idleMs(5);
    EXPECT_EQ(comm::RxPending(port), 14);
    kit::KitExit();
}

TEST_F(StartUpPort, CarrierSwitchOpensThePortWithoutCheckingTheCarrier) {
    Line().FarSetCarrier(false);
    SetParameters({"-N1", "-C"});
    kit::KitStartUp();
    ASSERT_NE(KitState.Port, nullptr);
    EXPECT_FALSE(KitState.CarrierCheck);
    EXPECT_TRUE(Line().Dtr());
}

// A dropfile that asks for the FOSSIL: the resident FOSSIL serves the port,
// with its send-with-wait and empty-buffer options, and the call is kept at
// exit just the same.
TEST_F(StartUpPort, FossilDropfileOpensThePortThroughTheResidentFossil) {
    settings.fossil = true;
    Restart();
    kit::DropFileRecord drop = node.DropFile();
    drop.SetSerialDriver(kit::DRIVER_FOSSIL);
    node.SetDropFile(drop);
    SetParameters({"-N1"});
    kit::KitStartUp();
    ASSERT_NE(KitState.Port, nullptr);
    EXPECT_FALSE(KitState.UartActive);
    EXPECT_EQ(KitState.Port->Options & comm::OPT_FOSSIL_ADDITIONS, comm::OPT_FOSSIL_ADDITIONS);
    EXPECT_EQ(KitState.Port->Options & comm::OPT_DROP_LINES_ON_CLOSE, 0);
    EXPECT_NE(KitState.Port->HwRxMask, 0);
    EXPECT_NE(KitState.Modem, nullptr);
    EXPECT_TRUE(Line().Dtr());
    kit::KitExit();
    EXPECT_EQ(KitState.Port, nullptr);
    EXPECT_EQ(Line().HangUps(), 0);
    EXPECT_TRUE(Line().Dtr());
}

// The board says where its port is wired: the open uses that address, IRQ
// and the IRQ's vector rather than the COM number's defaults.
TEST_F(StartUpPort, HostConfigurationMovesThePortToItsWiredAddressAndIrq) {
    settings.com[0] = "loopback";
    Restart();
    kit::HostConfigRecord config = node.HostConfig();
    config.SetComBaseAddress(0x3F8);
    config.SetComIrq(4);
    node.SetHostConfig(config);
    SetParameters({"-N1"});
    kit::KitStartUp();
    ASSERT_NE(KitState.Port, nullptr);
    EXPECT_EQ(KitState.Port->BaseAddress, 0x3F8);
    EXPECT_EQ(KitState.Port->Irq, 4);
    EXPECT_EQ(KitState.Port->IntVector, 0x0C);
}

TEST_F(StartUpPort, ConfigurationWithoutIrqOrAddressLeavesTheDriversDefault) {
    kit::HostConfigRecord config = node.HostConfig();
    config.SetComBaseAddress(0x3F8);
    config.SetComIrq(0);
    node.SetHostConfig(config);
    SetParameters({"-N1"});
    kit::KitStartUp();
    ASSERT_NE(KitState.Port, nullptr);
    EXPECT_EQ(KitState.Port->BaseAddress, 0x2F8);
    EXPECT_EQ(KitState.Port->Irq, 3);
}

// The exit chain as the start-up leaves it: the toolkit's exit procedure
// first, then the UART driver's routine, then the port registry's, which
// closes whatever port is still open.
TEST_F(StartUpLocal, ExitChainRunsTheToolkitFirstAndThePortRegistryLast) {
    comm::UartDriver.ExitLinked = false;
    comm::PortRegistry.ExitLinked = false;
    runtime::ExitProc = nullptr;
    kit::InitModules();
    EXPECT_EQ(runtime::ExitProc, &comm::UartDriverExit);
    EXPECT_EQ(comm::UartDriver.PreviousExitProc, &comm::PortRegistryExit);
    EXPECT_EQ(comm::PortRegistry.PreviousExitProc, nullptr);

    node.MakeLocalCall();
    SetParameters({"-N1"});
    kit::KitStartUp();
    EXPECT_EQ(runtime::ExitProc, &kit::KitExit);
    kit::KitExit();
    EXPECT_EQ(runtime::ExitProc, &comm::UartDriverExit);
}

}  // namespace
