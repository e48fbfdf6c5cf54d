// The machine's core: address space, interrupt flag and delivery, vectors and
// handlers, the port bus, the clock and BIOS ticks, settings, idling.

#include <gtest/gtest.h>

#include <vector>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"
#include "support.h"

namespace {

using testing_support::SimulatedMachine;

// The body is empty because Clock(), settings and Reboot(), which the tests below use, all come
// from SimulatedMachine; the class only gives them the suite name Core.
class Core : public SimulatedMachine {};

// A controller that grants queued vectors in order.
class FakeController : public pc::InterruptController {
public:
    // Public so that a test, or a handler in the middle of a delivery, can queue requests
    // directly.
    std::vector<int> queue;
    bool RequestPending() override { return !queue.empty(); }
    // Call it only after RequestPending has returned true, since front() and erase() on an empty
    // vector are undefined. Taking the vector out of the queue is what keeps one request from
    // being delivered twice.
    int Acknowledge() override {
        const int v = queue.front();
        queue.erase(queue.begin());
        return v;
    }
};

class RecordingPorts : public pc::PortDevice {
public:
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // The answer is the low byte of the port number, so a read shows that the bus passed on the
    // right port: 2FAh gives FAh, which differs from the FFh of an unclaimed port.
    uint8_t PortIn(uint16_t port) override { return static_cast<uint8_t>(port & 0xFF); }
    void PortOut(uint16_t port, uint8_t value) override { writes.emplace_back(port, value); }
};

}  // namespace

TEST_F(Core, AddressSpaceWrapsAtOneMebibyte) {
    pc::WriteByte(0xFFFF, 0x0010, 0x42);  // FFFF:0010 is linear 0 on an 8086
    EXPECT_EQ(pc::ReadByte(0, 0), 0x42);
    // Segment 0040h starts at linear 400h, so the word lies at 41Ah. Reading it back bytewise
    // through segment 0 checks the address sum and the low-byte-first order together.
    pc::WriteWord(0x0040, 0x001A, 0x1234);
    EXPECT_EQ(pc::ReadByte(0x0000, 0x041A), 0x34);
    EXPECT_EQ(pc::ReadByte(0x0000, 0x041B), 0x12);
    const uint8_t block[3] = {1, 2, 3};
    // FFFF:000F is linear FFFFFh, the last byte of the mebibyte, so one byte fits there and the
    // next two must go to 0 and 1. F000:FFFF below is another name for that same last byte.
    pc::WriteBlock({0xFFFF, 0x000F}, block, 3);  // straddles the wrap
    EXPECT_EQ(pc::ReadByte(0xF000, 0xFFFF), 1);
    EXPECT_EQ(pc::ReadByte(0, 0), 2);
    EXPECT_EQ(pc::ReadByte(0, 1), 3);
}

TEST_F(Core, VectorsHoldFarPointersThatCanBeSavedAndPutBack) {
    int calls = 0;
    // The handler answers the way a real service routine does, by changing the caller's registers,
    // so both the call count and AX show whether it ran.
    const pc::FarPtr mine = pc::RegisterHandler([&](pc::Regs& r) {
        ++calls;
        r.ax = 0x1954;
    });
    const pc::FarPtr saved = pc::GetVector(0x60);
    pc::SetVector(0x60, mine);
    // Each vector is four bytes in the table at 0:0, offset word first and segment word second, so
    // vector 60h is found at 0:0180 and 0:0182.
    EXPECT_EQ(pc::ReadWord(0, 0x60 * 4), mine.offset);
    EXPECT_EQ(pc::ReadWord(0, 0x60 * 4 + 2), mine.segment);
    pc::Regs r;
    pc::Interrupt(0x60, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.ax, 0x1954);
    pc::SetVector(0x60, saved);
    pc::Regs r2;
    // With the saved pointer back, the handler must stay out of it: the count remains 1 and the
    // fresh register set keeps its zero AX.
    pc::Interrupt(0x60, r2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r2.ax, 0);
    // A vector that names no routine behaves as a bare IRET.
    pc::SetVector(0x61, {0x1234, 0x5678});
    // No expectation follows, because returning from this call at all is the result being tested.
    pc::Interrupt(0x61, r2);
}

TEST_F(Core, HardwareInterruptsWaitForTheFlagAndNeverNest) {
    FakeController pic;
    pc::SetInterruptController(&pic);
    std::vector<int> seen;
    // Starts at the value the test does not want, so the check further down also fails if the
    // handler never ran.
    bool flagInside = true;
    bool nestedSeen = false;
    pc::SetVector(0x0B, pc::RegisterHandler([&](pc::Regs&) {
        seen.push_back(0x0B);
        flagInside = pc::InterruptsEnabled();
        pic.queue.push_back(0x0C);  // a second request arrives during the handler
        pc::EnableInterrupts();      // even an STI inside must not nest
        // Only 0Bh is in the list at this point unless EnableInterrupts delivered the queued 0Ch
        // right here, which would make the size 2.
        nestedSeen = seen.size() > 1;
    }));
    pc::SetVector(0x0C, pc::RegisterHandler([&](pc::Regs&) { seen.push_back(0x0C); }));

    {
        pc::InterruptGuard guard;
        // The request is already pending when the service point below is reached, so only the
        // cleared flag can hold it back.
        pic.queue.push_back(0x0B);
        pc::ServicePoint();
        EXPECT_TRUE(seen.empty()) << "delivered with interrupts disabled";
    }
    // The guard's end restores the flag and is a service point.
    ASSERT_EQ(seen.size(), 2u);
    // The order proves that 0Ch, queued while the first handler ran, was kept until that handler
    // had returned and was then delivered without another call from the test.
    EXPECT_EQ(seen[0], 0x0B);
    EXPECT_EQ(seen[1], 0x0C);
    EXPECT_FALSE(flagInside);
    EXPECT_FALSE(nestedSeen);
    EXPECT_TRUE(pc::InterruptsEnabled());
    // The machine holds a plain pointer to a controller on this test's stack, so it has to be
    // detached before the function returns.
    pc::SetInterruptController(nullptr);
}

TEST_F(Core, RestoreInterruptsKeepsADisabledFlagDisabled) {
    // DisableInterrupts returns the state it found, which the matching RestoreInterrupts needs.
    // The outer call finds the flag on; the inner one finds it already off, so restoring the inner
    // value must not switch interrupts on within the outer section.
    const bool outer = pc::DisableInterrupts();
    EXPECT_TRUE(outer);
    const bool inner = pc::DisableInterrupts();
    EXPECT_FALSE(inner);
    pc::RestoreInterrupts(inner);
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::RestoreInterrupts(outer);
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(Core, PortBusRoutesClaimsAndFloatsElsewhere) {
    RecordingPorts dev, other;
    // Eight ports from 2F8h reach up to 2FFh. The next claim shares just that last port and must
    // be refused whole, which the third claim proves by still finding 300h free.
    ASSERT_TRUE(pc::ClaimPorts(0x2F8, 8, &dev));
    EXPECT_FALSE(pc::ClaimPorts(0x2FF, 2, &other)) << "overlapping claim must fail";
    EXPECT_TRUE(pc::ClaimPorts(0x300, 1, &other)) << "a failed claim must not take ports";
    EXPECT_EQ(pc::In(0x2FA), 0xFA);
    pc::Out(0x2FB, 0x83);
    ASSERT_EQ(dev.writes.size(), 1u);
    EXPECT_EQ(dev.writes[0], (std::pair<uint16_t, uint8_t>{0x2FB, 0x83}));
    EXPECT_EQ(pc::In(0x3F8), 0xFF) << "nothing at COM1";
    pc::Out(0x3F8, 1);  // vanishes
    // Release goes by device, not by port range, and must happen while both devices still exist,
    // as the bus holds pointers to these locals. Afterwards 2FAh reads as an empty bus again.
    pc::ReleasePorts(&dev);
    pc::ReleasePorts(&other);
    EXPECT_EQ(pc::In(0x2FA), 0xFF);
}

TEST(Clock, CivilConversionRoundTrips) {
    struct Case {
        uint16_t y;
        uint8_t m, d, dow;
    };
    // Days of the week count from Sunday as 0, so Tuesday, 1 January 1980, is 2. The year 2000 is
    // a leap year although it divides by 100, because it also divides by 400.
    const Case cases[] = {{1980, 1, 1, 2}, {1996, 3, 5, 2}, {2000, 2, 29, 2}, {2026, 12, 22, 2}, {2099, 12, 31, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        pc::DateTime dt;
        dt.year = c.y;
        dt.month = c.m;
        dt.day = c.d;
        // The last hundredth of the day is used so that rounding up anywhere would show as a wrong
        // time or as the next date.
        dt.hour = 23;
        dt.minute = 59;
        dt.second = 59;
        dt.hundredths = 99;
        // The weekday is not set in the input, so the value checked below has to be worked out by
        // the conversion.
        const pc::DateTime back = pc::ToDateTime(pc::FromDateTime(dt));
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
        EXPECT_EQ(back.dayOfWeek, c.dow);
        EXPECT_EQ(back.hour, 23);
        EXPECT_EQ(back.hundredths, 99);
    }
}

TEST(Clock, TicksFollowThePcCount) {
    EXPECT_EQ(pc::TicksSinceMidnight(0), 0u);
    // One hour is 65543 ticks (1573040 / 24 = 65543.33).
    EXPECT_EQ(pc::TicksSinceMidnight(3600LL * 1000000), 65543u);
    // The last microsecond must still belong to the last tick; rounding up would give
    // TICKS_PER_DAY, a count the clock does not reach because midnight starts again at 0.
    EXPECT_EQ(pc::TicksSinceMidnight(pc::MICROSECONDS_PER_DAY - 1), pc::TICKS_PER_DAY - 1);
    EXPECT_EQ(pc::TicksSinceMidnight(pc::MICROSECONDS_PER_DAY), 0u);
}

TEST_F(Core, SimulatedTicksWrapAtMidnightAndSetTheFlag) {
    Clock().Set(pc::MakeDateTime(1996, 3, 5, 23, 59, 59));
    pc::ServicePoint();
    const uint32_t before = pc::ReadDword(pc::bda::SEGMENT, pc::bda::TICK_COUNT);
    EXPECT_EQ(before, pc::TicksSinceMidnight(Clock().LocalNowUs()));
    // One second before midnight is about 18.2 ticks before the wrap, which the margin of 20
    // covers.
    EXPECT_GT(before, pc::TICKS_PER_DAY - 20);
    EXPECT_EQ(pc::ReadByte(pc::bda::SEGMENT, pc::bda::MIDNIGHT_FLAG), 0);

    // Two seconds lead to 00:00:01, about 18 ticks into the new day. The service point after it
    // brings the BIOS count and midnight flag up to date before they are read.
    Clock().AdvanceMs(2000);
    pc::ServicePoint();
    const uint32_t after = pc::ReadDword(pc::bda::SEGMENT, pc::bda::TICK_COUNT);
    EXPECT_LT(after, 40u);
    EXPECT_EQ(pc::ReadByte(pc::bda::SEGMENT, pc::bda::MIDNIGHT_FLAG), 1);
    EXPECT_EQ(pc::ToDateTime(Clock().LocalNowUs()).day, 6);
}

TEST_F(Core, IdleAdvancesSimulatedTimeWithoutHostWaitsWhenNothingIsOpen) {
    const int64_t start = Clock().MonotonicUs();
    for (int i = 0; i < 1000; ++i) pc::Idle();
    // Exactly one idle step per call, so a call that added a wait of its own or skipped its step
    // would break the equality.
    EXPECT_EQ(Clock().MonotonicUs() - start, 1000 * Clock().IdleStep());
    EXPECT_EQ(pc::GetIdleStats().idleCalls, 1000u);
}

TEST(Settings, BadValuesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        const char* value;
        // A fragment to look for in the message, so the rest of the wording may change.
        const char* reason;
    };
    // Several rows sit just past a limit: 30 February has the right form but is no date, and 86401
    // seconds is one more than a day. The misspelt PC_SCRENE shows that unknown names are refused
    // and not ignored.
    const Case cases[] = {
        {"PC_UART", "16551", "expected 8250B"},
        {"PC_PACE", "maybe", "expected on or off"},
        {"PC_DRIVE_D", "relative/dir", "absolute"},
        {"PC_DRIVE_D", "/no/such/folder/at/all", "no such folder"},
        {"PC_EMS_KB", "lots", "kilobytes"},
        {"PC_SCREEN", "tv", "terminal or off"},
        {"PC_MODEL", "mac", "at, ps2 or xt"},
        {"PC_CLOCK", "1996-02-30T10:00:00", "start time"},
        {"PC_TRACE", "uart,nonsense", "unknown trace category"},
        {"PC_TRACE_FILE", "/no/such/folder/trace.log", "no such folder"},
        {"PC_TRACE_FILE", "/tmp", "a folder"},
        {"PC_KEEPALIVE", "soon", "expected off or seconds"},
        {"PC_KEEPALIVE", "86401", "expected off or seconds"},
        {"PC_SCRENE", "off", "unknown setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        std::string error;
        EXPECT_FALSE(pc::ParseSettings({{c.name, c.value}}, error).has_value());
        // The message must quote the setting as it was given, so the user can find the wrong one
        // among several.
        EXPECT_NE(error.find(std::string(c.name) + "=" + c.value), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Settings, GoodValuesAreTaken) {
    std::string error;
    const auto s = pc::ParseSettings({{"PC_UART", "16450"},
                                      {"PC_PACE", "on"},
                                      {"PC_DRIVE_D", "/tmp"},
                                      {"PC_SCREEN", "off"},
                                      {"PC_MODEL", "ps2"},
                                      {"PC_VIDEO", "ega"},
                                      {"PC_CLOCK", "1996-03-05T09:05:07.50"},
                                      {"PC_EMS_KB", "0"},
                                      {"PC_TRACE_FILE", "/tmp/zarnex-trace.log"},
                                      {"PC_KEEPALIVE", "120"}},
                                     error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(s->uart, pc::UartModel::U16450);
    EXPECT_TRUE(s->pace);
    // Drives are indexed from A as 0, which makes D number 3.
    EXPECT_EQ(s->drives[3], "/tmp");
    EXPECT_EQ(s->screen, pc::ScreenMode::Off);
    EXPECT_EQ(s->model, pc::MachineModel::Ps2);
    EXPECT_EQ(s->video, pc::VideoAdapter::Ega);
    EXPECT_EQ(s->emsKb, 0u);
    ASSERT_TRUE(s->simulatedStartUs.has_value());
    const pc::DateTime dt = pc::ToDateTime(*s->simulatedStartUs);
    EXPECT_EQ(dt.hour, 9);
    EXPECT_EQ(dt.hundredths, 50);
    EXPECT_EQ(s->traceFile, "/tmp/zarnex-trace.log");
    EXPECT_EQ(s->keepAliveS, 120u);
    EXPECT_EQ(pc::ParseSettings({{"PC_KEEPALIVE", "off"}}, error)->keepAliveS, 0u);
    // A missing setting and an explicit off are different things: off gives 0, while leaving it
    // out gives the default.
    EXPECT_EQ(pc::ParseSettings({}, error)->keepAliveS, pc::Settings::DEFAULT_KEEPALIVE_S);
}

TEST_F(Core, TraceLinesGoToTheTraceFile) {
    testing_support::TempDir dir;
    std::string error;
    const auto parsed = pc::ParseSettings({{"PC_TRACE", "uart"}, {"PC_TRACE_FILE", dir.File("trace.log")},
                                           {"PC_COM1", "loopback"}, {"PC_SCREEN", "off"}},
                                          error);
    ASSERT_TRUE(parsed) << error;
    // The settings take effect at boot, so they must be in place before Reboot.
    settings = *parsed;
    Reboot();
    pc::Shutdown();
    pc::SetTraceFile("");
    EXPECT_NE(testing_support::ReadFile(dir.File("trace.log")).find("COM1 at 03F8 IRQ 4 on loopback"),
              std::string::npos);
}

TEST(Settings, MessagesShowControlBytesEscaped) {
    // Newline and escape turn into visible hex codes, so a setting's value cannot break the line
    // or drive the terminal; the printable [2J after the escape stays as it is.
    EXPECT_EQ(pc::PrintableSetting("bad setting PC_KEYS=a\n\x1b[2J: unknown key"),
              "bad setting PC_KEYS=a\\x0A\\x1B[2J: unknown key");
}
