// Running a child from the door: RunCommand hands the interpreter what it
// was given, with the caller's port let go while the child runs and taken
// back working afterwards (whatever the child did to the UART), and the
// sysop's shell greets the caller around it, sets the prompt and throws away
// what the caller typed meanwhile. The child is a stand-in for the host
// process, so nothing real runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port_io.h"
#include "kit/console/commands.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/exec/exec.h"
#include "pc/core/cpu.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory.h"
#include "tests/kit/keys_fixture.h"

namespace {

using base::Text;
using kit::KitState;

constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;

struct ChildSeen {
    bool ran = false;
    pc::dos::ChildProgram program;
    pc::FarPtr vector{};  // the port's IRQ vector while the child ran
    std::string tail;
};

class ChildFromTheDoor : public kit_testing::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        kit::InitExec();
        driverVector_ = pc::GetVector(Port().IntVector);
    }
    void TearDown() override {
        kit::InitExec();
        CallTest::TearDown();
    }

    // The stand-in records what it was given; `during` runs as the child.
    void StandIn(uint16_t returnCode, std::function<void()> during = {}) {
        pc::dos::SetChildStandIn([this, returnCode, during](const pc::dos::ChildProgram& c) -> uint16_t {
            seen.ran = true;
            seen.program = c;
            seen.vector = pc::GetVector(Port().IntVector);
            for (uint8_t i = 0; i < pc::ReadByte(c.psp, pc::dos::PSP_TAIL); ++i)
                seen.tail +=
                    static_cast<char>(pc::ReadByte(c.psp, static_cast<uint16_t>(pc::dos::PSP_TAIL + 1 + i)));
            if (during) during();
            return returnCode;
        });
    }

    // The port works both ways.
    void ExpectPortWorks(const char* when) {
        Caller("k");
        EXPECT_EQ(kit::WaitForKey(), 'k') << when;
        comm::TxPutString(Port(), "out");
        EXPECT_EQ(Sent(), "out") << when;
    }

    std::string EnvironmentValue(const std::string& name) const {
        for (const std::string& entry : seen.program.environment)
            if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
        return "(absent)";
    }

    ChildSeen seen;
    pc::FarPtr driverVector_{};
};

TEST_F(ChildFromTheDoor, ACommandGoesToTheInterpreterWithThePortLetGo) {
    StandIn(0x0007);
    EXPECT_EQ(kit::RunCommand(Text("copy a b")), 0x0007);
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.program.interpreter);
    EXPECT_FALSE(seen.program.interactive);
    EXPECT_EQ(seen.tail, "/C copy a b");
    EXPECT_EQ(seen.program.arguments, (std::vector<std::string>{"sh", "-c", "copy a b"}));
    EXPECT_FALSE(seen.vector == driverVector_) << "the port's IRQ vector was still the driver's";
    EXPECT_TRUE(pc::GetVector(Port().IntVector) == driverVector_);
    ExpectPortWorks("after the command");
}

TEST_F(ChildFromTheDoor, AnEmptyCommandIsTheInterpreterForTheSysop) {
    StandIn(0);
    EXPECT_EQ(kit::RunCommand(Text()), 0);
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.program.interactive);
    EXPECT_EQ(seen.tail, "");
}

TEST_F(ChildFromTheDoor, TheUartIsAsTheDoorLeftItWhateverTheChildDid) {
    const uint16_t base = Port().BaseAddress;
    const uint8_t ier = pc::In(static_cast<uint16_t>(base + UART_IER));
    const uint8_t mcr = pc::In(static_cast<uint16_t>(base + UART_MCR));
    const uint8_t lcr = pc::In(static_cast<uint16_t>(base + UART_LCR));
    StandIn(0, [base] {
        pc::Out(static_cast<uint16_t>(base + UART_IER), 0);
        pc::Out(static_cast<uint16_t>(base + UART_MCR), 0);
        pc::Out(static_cast<uint16_t>(base + UART_LCR), 0x1A);
    });
    kit::RunCommand(Text("mode com2"));
    EXPECT_EQ(pc::In(static_cast<uint16_t>(base + UART_IER)), ier);
    EXPECT_EQ(pc::In(static_cast<uint16_t>(base + UART_MCR)), mcr);
    EXPECT_EQ(pc::In(static_cast<uint16_t>(base + UART_LCR)), lcr);
    ExpectPortWorks("after a child that reprogrammed the UART");
}

TEST_F(ChildFromTheDoor, InLocalModeNoPortIsTouched) {
    KitState.LocalMode = true;
    StandIn(0);
    kit::RunCommand(Text("dir"));
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.vector == driverVector_);
}

TEST_F(ChildFromTheDoor, TheShellGreetsTheCallerAroundTheInterpreter) {
    std::string sentBeforeTheShell;
    StandIn(0, [this, &sentBeforeTheShell] {
        sentBeforeTheShell = Far().FarRead();
        // The caller types while the sysop is away; the line holds it.
        Caller("are you there? " + std::string(300, '.'));
        Run(200);
    });
    kit::SysopShell();
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.program.interactive);
    EXPECT_EQ(EnvironmentValue("PROMPT"), "Type \"EXIT\" to return to ZARNEX Version 2.67$_$p$g");
    // The greeting had reached the caller before the sysop was gone.
    EXPECT_EQ(sentBeforeTheShell, "SysOp has left the building...");
    EXPECT_EQ(Sent(), "Thnx for waiting.");
    // Nothing the caller typed meanwhile reaches the door.
    Caller("z");
    EXPECT_EQ(kit::WaitForKey(), 'z');
}

TEST_F(ChildFromTheDoor, AShellThatCannotRunStillEndsWithTheGreeting) {
    StandIn(0);
    kit::PutEnv(Text("COMSPEC=Q:\\NOWHERE\\COMMAND.COM"));
    kit::PutEnv(Text("PATH="));
    kit::SysopShell();
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(Sent(), "SysOp has left the building...Thnx for waiting.");
    ExpectPortWorks("after a shell that did not run");
}

}  // namespace
