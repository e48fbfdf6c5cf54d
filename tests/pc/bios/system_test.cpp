// The machine's identity through the model byte and interrupt 15h C0h, and
// the time-slice calls of interrupts 15h and 2Fh.

#include <gtest/gtest.h>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

// The serial driver's machine check, as a guest writes it: the model byte,
// then the configuration table's model, submodel and its bit 7.
bool IsPs2Like() {
    // An XT's 0xFE leaves here, before the interrupt is even tried.
    if (ReadByte(ROM_SEGMENT, MODEL_BYTE_OFFSET) > 0xFC) return false;
    Regs r;
    r.ax = 0xC000;
    Interrupt(0x15, r);
    // There are two ways to learn that no table exists: the carry flag, or a null pointer in
    // ES:BX. Without this the reads below would take their bytes from the wrong place.
    if (r.Carry() || (r.es == 0 && r.bx == 0)) return false;
    // The table opens with a length word, which puts the model at offset 2 and the submodel at
    // offset 3.
    const uint8_t model = ReadByte(r.es, static_cast<uint16_t>(r.bx + 2));
    const uint8_t submodel = ReadByte(r.es, static_cast<uint16_t>(r.bx + 3));
    if (submodel & 0x80) return false;
    // Model 0xFC is shared by both kinds of machine, so the submodel decides: 0xFC with 0x00 is
    // refused, 0xFC with 0x04 is accepted.
    return model < 0xFC || (model == 0xFC && submodel > 3);
}

class BiosSystem : public testing_support::SimulatedMachine {};

TEST_F(BiosSystem, ModelByteAndConfigurationTablePerModel) {
    struct Row {
        const char* name;
        MachineModel model;
        uint8_t modelByte;
        bool table;
        uint8_t submodel;
        bool ps2;
    };
    // The AT and PS/2 rows differ only in the submodel, which is what makes IsPs2Like tell them
    // apart. The XT row's submodel is never compared, as it has no table.
    const Row rows[] = {
        {"AT", MachineModel::At, 0xFC, true, 0x00, false},
        {"PS/2", MachineModel::Ps2, 0xFC, true, 0x04, true},
        {"XT", MachineModel::Xt, 0xFE, false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.model = row.model;
        // The model is set first because the new machine is built from the settings at boot.
        Reboot();
        EXPECT_EQ(ReadByte(ROM_SEGMENT, MODEL_BYTE_OFFSET), row.modelByte);
        Regs r;
        r.ax = 0xC000;
        Interrupt(0x15, r);
        EXPECT_EQ(r.Carry(), !row.table);
        if (row.table) {
            EXPECT_EQ(r.AH(), 0);
            EXPECT_EQ(r.es, ROM_SEGMENT);
            EXPECT_EQ(r.bx, CONFIG_TABLE_OFFSET);
            // The length word does not count itself, so 8 means ten bytes in all.
            EXPECT_GE(ReadWord(r.es, r.bx), 8);
            EXPECT_EQ(ReadByte(r.es, static_cast<uint16_t>(r.bx + 2)), 0xFC);
            EXPECT_EQ(ReadByte(r.es, static_cast<uint16_t>(r.bx + 3)), row.submodel);
        } else {
            EXPECT_EQ(r.AH(), 0x86);
        }
        EXPECT_EQ(IsPs2Like(), row.ps2);
    }
}

TEST_F(BiosSystem, UnknownInterrupt15FunctionsReportUnsupported) {
    Regs r;
    r.ax = 0x8700;
    Interrupt(0x15, r);
    EXPECT_TRUE(r.Carry());
    // 86h in AH together with the carry flag is the BIOS answer for a function it does not have,
    // the same one the XT gives to C0h.
    EXPECT_EQ(r.AH(), 0x86);
}

TEST_F(BiosSystem, TimeSliceCallsAreIdleCalls) {
    struct Row {
        const char* name;
        uint8_t vector;
        uint16_t ax;
        uint16_t axAfter;
    };
    // The two calls answer differently: interrupt 15h leaves AX alone, while 2Fh clears AL to say
    // the call is supported, turning 0x1680 into 0x1600.
    const Row rows[] = {
        {"int 15h give up time slice", 0x15, 0x1000, 0x1000},
        {"int 2Fh release time slice", 0x2F, 0x1680, 0x1600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t idles = GetIdleStats().idleCalls;
        const int64_t before = Clock().MonotonicUs();
        Regs r;
        r.ax = row.ax;
        // A marker value, there to show that the call leaves BX alone.
        r.bx = 0x1234;
        Interrupt(row.vector, r);
        // Exactly one idle call per interrupt: zero would mean the guest's wait loop burns time,
        // two that a slice is counted twice.
        EXPECT_EQ(GetIdleStats().idleCalls, idles + 1);
        EXPECT_GT(Clock().MonotonicUs(), before);
        EXPECT_EQ(r.ax, row.axAfter);
        EXPECT_EQ(r.bx, 0x1234);
        EXPECT_FALSE(r.Carry());
    }
}

TEST_F(BiosSystem, OtherMultiplexCallsPassThroughUnchanged) {
    // A driver hooked in front of the BIOS answers its own call and chains
    // the rest; what reaches the BIOS comes back as it went in.
    const FarPtr previous = GetVector(0x2F);
    // The old vector was fetched before this line replaces it. Fetched afterwards it would be the
    // handler's own address, and the chained call would never end.
    SetVector(0x2F, RegisterHandler([previous](Regs& r) {
                  if (r.ax == 0x4300) {
                      r.SetAL(0x80);
                      return;
                  }
                  CallFar(previous, r);
              }));
    Regs xms;
    xms.ax = 0x4300;
    Interrupt(0x2F, xms);
    EXPECT_EQ(xms.AL(), 0x80);

    // 0x1600 shares its AH with the time-slice call 0x1680, so the BIOS has to match all of AX and
    // must not idle here.
    for (uint16_t ax : {0x1600, 0x4A01, 0xB700, 0x1234}) {
        SCOPED_TRACE(testing::Message() << std::hex << ax);
        const uint64_t idles = GetIdleStats().idleCalls;
        Regs r;
        r.ax = ax;
        r.bx = 0x5555;
        // The carry flag goes in set, so a handler that clears it on the way out is caught;
        // starting from clear flags would hide that.
        r.flags = Regs::FLAG_CARRY;
        Regs before = r;
        Interrupt(0x2F, r);
        EXPECT_EQ(r.ax, before.ax);
        EXPECT_EQ(r.bx, before.bx);
        EXPECT_EQ(r.flags, before.flags);
        EXPECT_EQ(GetIdleStats().idleCalls, idles);
    }
}

} // namespace
