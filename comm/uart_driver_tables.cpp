// The UART driver's tables and identification: the COM table and the COM3/COM4
// choice, the machine check, UART type and FIFO set-up, the presence tests,
// the COM configuration entry, and the module's start-up.

#include <string>

#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "comm/uart_driver_internal.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace comm {

// Holds the shared driver record and the code that fills and reads it: where each COM index finds
// its UART, which chip answers there, and which handler serves which entry. InitUartDriver comes
// first, publishing the driver's routines, loading the default addresses and registering the
// handlers. An open then has ApplyCom34Mode settle the COM3/COM4 row before it reads the address,
// and probes that address with UartPresent and later UartType. FIFO settings made here pass
// through WriteFifoControl, which remembers them by base address because the chip's register
// cannot be read back.
UartDriverRecord UartDriver;

namespace {

struct ComEntry {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};

// Rows are in zero-based COM index order. On the master controller the vector is the IRQ plus 8,
// so IRQ 4 pairs with 0x0C.
constexpr std::array<ComEntry, UART_COM_PORTS> DEFAULT_COM_TABLE = {{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};
// COM3 and COM4 on a PS/2 and on an AT.
constexpr std::array<ComEntry, 2> PS2_COM34 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
// Same values as default rows 2 and 3, so AT mode puts back what a PS/2 choice had overwritten.
constexpr std::array<ComEntry, 2> AT_COM34 = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};
constexpr uint8_t COM3_INDEX = 2;
constexpr uint8_t COM4_INDEX = 3;

// The machine check's BIOS facts.
constexpr uint8_t MODEL_AT_OR_PS2 = 0xFC;
constexpr uint8_t INT_SYSTEM = 0x15;
constexpr uint16_t SYS_GET_CONFIGURATION = 0xC000;
constexpr uint16_t CFG_MODEL = 2;
constexpr uint16_t CFG_SUBMODEL = 3;
constexpr uint8_t CFG_SUBMODEL_EXCLUDED = 0x80;
constexpr uint8_t PS2_LAST_AT_SUBMODEL = 3;

// Display names by type code.
constexpr const char* UART_TYPE_NAMES[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

void SetComEntry(uint8_t index, const ComEntry& e) {
    UartDriver.ComBase[index] = e.base;
    UartDriver.ComIrq[index] = e.irq;
    UartDriver.ComVector[index] = e.vector;
}

// Entries count from 1 but the arrays from 0, so entry 1 tests EntryInUse[0]. Both the slot and
// the flag must agree before the port is touched, because open and close change them in separate
// steps.
void UartEntry(uint8_t entry) {
    SerialPort* port = PortRegistry.Slot(entry);
    if (port != nullptr && UartDriver.EntryInUse[entry - 1]) {
        UartInterrupt(*port);
        return;
    }
    // Nothing behind the entry (a request that raced a close): acknowledge
    // the controllers as the port on it would have, so no line stays blocked.
    if (UartDriver.EntryIrq[entry - 1] >= PIC_SLAVE_FIRST_IRQ) pc::Out(PIC_SLAVE_COMMAND, PIC_EOI);
    // The slave controller reaches the CPU through the master, so a slave IRQ needs both
    // acknowledgements and a master IRQ only this one.
    pc::Out(PIC_MASTER_COMMAND, PIC_EOI);
}

}  // namespace

// Must run before ComBase, ComIrq or ComVector is read for an open. COM index 3 in PS/2 mode takes
// row 1, base 0x3228. A mode outside the three cases leaves the configured row alone.
void ApplyCom34Mode(uint8_t comPort) {
    if (comPort != COM3_INDEX && comPort != COM4_INDEX) return;
    const int which = comPort - COM3_INDEX;
    switch (UartDriver.Com34Mode) {
    case COM34_PS2: SetComEntry(comPort, PS2_COM34[which]); break;
    case COM34_AT: SetComEntry(comPort, AT_COM34[which]); break;
    case COM34_AUTO: SetComEntry(comPort, IsPs2Machine() ? PS2_COM34[which] : AT_COM34[which]); break;
    default: break;
    }
}

bool IsPs2Machine() {
    if (pc::ReadByte(pc::ROM_SEGMENT, pc::MODEL_BYTE_OFFSET) > MODEL_AT_OR_PS2) return false;
    pc::Regs r;
    r.ax = SYS_GET_CONFIGURATION;
    pc::Interrupt(INT_SYSTEM, r);
    // Carry means the BIOS does not support the call; otherwise ES:BX points to the configuration
    // table read below.
    if (r.Carry() || (r.es == 0 && r.bx == 0)) return false;
    const uint8_t model = pc::ReadByte(r.es, static_cast<uint16_t>(r.bx + CFG_MODEL));
    const uint8_t submodel = pc::ReadByte(r.es, static_cast<uint16_t>(r.bx + CFG_SUBMODEL));
    if (submodel & CFG_SUBMODEL_EXCLUDED) return false;
    // Model 0xFC is shared by both families, so the submodel decides: 3 gives false, 4 gives true.
    // A model below 0xFC needs no such test.
    return model < MODEL_AT_OR_PS2 || (model == MODEL_AT_OR_PS2 && submodel > PS2_LAST_AT_SUBMODEL);
}

// Tells the chips apart by what they keep: an 8250B has no scratch register, and the FIFO bits
// separate the later types. The probe writes FIFO control, so it can disturb a port in use.
uint8_t UartType(uint16_t base) {
    const uint8_t scratch = UartIn(base, UartReg::Scratch);
    UartOut(base, UartReg::Scratch, SCRATCH_TEST_VALUE);
    if (UartIn(base, UartReg::Scratch) != SCRATCH_TEST_VALUE) return UART_8250B;
    UartOut(base, UartReg::Scratch, scratch);

    const uint8_t before = UartIn(base, UartReg::InterruptId);
    WriteFifoControl(base, FCR_TRIGGER_14);
    const uint8_t after = UartIn(base, UartReg::InterruptId);
    // FIFOs that were not fully on beforehand are switched off again. Those already on stay on,
    // now with the 14-byte trigger.
    if ((before & IIR_FIFO_MASK) != IIR_FIFO_MASK) {
        WriteFifoControl(base, FCR_ENABLE);
        WriteFifoControl(base, FCR_OFF);
    }
    switch (after & IIR_FIFO_MASK) {
    case IIR_FIFO_16550A: return UART_16550A;
    case IIR_FIFO_16550: return UART_16550;
    // 00 is a chip without FIFOs; 01 is not produced by this family, and a
    // FIFO that reports itself that way is not one to rely on.
    default: return UART_8250A_16450;
    }
}

base::Text UartTypeName(uint8_t type) {
    if (type > UART_16550A) return {};
    return UART_TYPE_NAMES[type];
}

// Rounds the level down to a trigger the chip offers: 10 becomes 8, 200 becomes 14, while 0
// becomes 1. The level is ignored when disabling.
void SetFifo(uint16_t base, bool enable, uint8_t level) {
    uint8_t value = FCR_OFF;
    if (enable) {
        if (level < 4)
            value = FCR_TRIGGER_1;
        else if (level < 8)
            value = FCR_TRIGGER_4;
        else if (level < 14)
            value = FCR_TRIGGER_8;
        else
            value = FCR_TRIGGER_14;
    }
    WriteFifoControl(base, FCR_ENABLE);
    WriteFifoControl(base, value);
}

void WriteFifoControl(uint16_t base, uint8_t value) {
    // What the driver knew of the transmitter's room no longer holds.
    ForgetTransmitterRoom(base);
    // One offset serves two registers: reads give interrupt identification, writes go to FIFO
    // control.
    UartOut(base, UartReg::InterruptId, value);
    UartDriverRecord::FifoControlEntry* free = nullptr;
    for (UartDriverRecord::FifoControlEntry& e : UartDriver.FifoControl) {
        if (e.Base == base) {
            e.Value = value;
            return;
        }
        // Base 0 marks a free row. The search still runs on to the end, since a match further down
        // must win or the base would be recorded twice.
        if (e.Base == 0 && free == nullptr) free = &e;
    }
    // With the table full, the chip has the value but no record of it is kept.
    if (free != nullptr) *free = {base, value};
}

// FCR_OFF can mean either that FIFOs were last turned off or that nothing is recorded for this
// base.
uint8_t FifoControlOf(uint16_t base) {
    for (const UartDriverRecord::FifoControlEntry& e : UartDriver.FifoControl)
        if (e.Base == base) return e.Value;
    return FCR_OFF;
}

// Both FIFO bits must be set. The read itself can clear a pending transmitter-empty interrupt.
bool FifoEnabled(uint16_t base) {
    return (UartIn(base, UartReg::InterruptId) & IIR_FIFO_MASK) == IIR_FIFO_MASK;
}

// Looks for bits a UART keeps at zero before writing anything, so an address that fails is left
// unwritten. The interrupt-enable value is then cleared, checked and put back.
bool UartPresent(uint16_t base) {
    const uint8_t ier = UartIn(base, UartReg::InterruptEnable);
    const uint8_t iir = UartIn(base, UartReg::InterruptId);
    const uint8_t mcr = UartIn(base, UartReg::ModemControl);
    if ((ier & IER_UNUSED_BITS) || (iir & IIR_UNUSED_BITS) || (mcr & MCR_UNUSED_BITS)) return false;
    UartOut(base, UartReg::InterruptEnable, IER_NONE);
    const bool cleared = UartIn(base, UartReg::InterruptEnable) == IER_NONE;
    UartOut(base, UartReg::InterruptEnable, ier);
    return cleared;
}

// Zero means "not given": a zero base keeps the address, and a lone IRQ or vector supplies the
// other. IRQ 5 alone yields vector 0x0D, and vector 0x0D alone yields IRQ 5. When both are given,
// they are stored without being matched against each other.
void UartConfigureComPort(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector) {
    CommStatus = ST_OK;
    // Work out the whole entry first, so a refused call changes nothing: the
    // controllers have IRQ 0-15 only, and a vector outside their two ranges
    // names no IRQ.
    uint8_t newIrq = UartDriver.ComIrq[comPort < UART_COM_PORTS ? comPort : 0];
    // A bad port number borrows row 0 to keep these reads inside the arrays; valid is then false,
    // so nothing borrowed is stored.
    uint8_t newVector = UartDriver.ComVector[comPort < UART_COM_PORTS ? comPort : 0];
    bool valid = comPort < UART_COM_PORTS;
    if (irq != 0) {
        newIrq = irq;
        valid = valid && irq <= UART_IRQ_MAX;
        if (vector == 0)
            newVector = static_cast<uint8_t>(irq < PIC_SLAVE_FIRST_IRQ
                                                 ? irq + MASTER_VECTOR_BASE
                                                 : irq - PIC_SLAVE_FIRST_IRQ + SLAVE_VECTOR_BASE);
    }
    if (vector != 0) {
        newVector = vector;
        if (irq == 0) {
            if (vector >= MASTER_VECTOR_BASE && vector < MASTER_VECTOR_BASE + PIC_SLAVE_FIRST_IRQ)
                newIrq = static_cast<uint8_t>(vector - MASTER_VECTOR_BASE);
            else if (vector >= SLAVE_VECTOR_BASE && vector < SLAVE_VECTOR_BASE + PIC_SLAVE_FIRST_IRQ)
                newIrq = static_cast<uint8_t>(vector - SLAVE_VECTOR_BASE + PIC_SLAVE_FIRST_IRQ);
            else
                valid = false;
        }
    }
    if (!valid) {
        // No port to report through: the plain code, as the open routines do.
        CommStatus = ST_BAD_ARGUMENT;
        return;
    }
    if (base != 0) UartDriver.ComBase[comPort] = base;
    UartDriver.ComIrq[comPort] = newIrq;
    UartDriver.ComVector[comPort] = newVector;
    // Without this the next open would overwrite the new row in ApplyCom34Mode. The mode is
    // shared, so the other of the two ports is frozen at its present row too.
    if (comPort == COM3_INDEX || comPort == COM4_INDEX) UartDriver.Com34Mode = COM34_FIXED;
}

// Takes an entry from 1 to UART_ENTRIES; the pointers are filled in by InitUartDriver.
pc::FarPtr EntryPointer(uint8_t entry) {
    return UartDriver.EntryPointer[entry - 1];
}

void InstallUartDriver() {
    DriverTableRecord& t = DriverTable;
    t.OpenPortWithLine = &UartOpenPortWithLine;
    t.OpenPort = &UartOpenPort;
    t.ClosePort = &UartClosePort;
    t.SetLineParams = &UartSetLineParams;
    t.GetLineParams = &UartGetLineParams;
    t.SetModemLines = &UartSetModemLines;
    t.GetModemLines = &UartGetModemLines;
    t.RxTake = &UartRxTake;
    t.RxPeek = &UartRxPeek;
    t.TxPut = &UartTxPut;
    t.KickTransmitter = &UartKickTransmitter;
    t.RxReady = &UartRxReady;
    t.OutputReady = &UartOutputReady;
    t.TxBreak = &UartTxBreak;
    t.HookPort = &UartHookPort;
    t.UnhookPort = &UartUnhookPort;
    t.SavePortState = &UartSavePortState;
    t.RestorePortState = &UartRestorePortState;
    t.ReportError = &ReportErrorCommon;
    t.ReadLineStatus = &UartReadLineStatus;
    t.ReadModemStatus = &UartReadModemStatus;
    t.ConfigureHardwareFlow = &UartConfigureHardwareFlow;
    t.HardwareFlowState = &UartHardwareFlowState;
    t.ConfigureSoftwareFlow = &UartConfigureSoftwareFlow;
    t.SoftwareFlowState = &UartSoftwareFlowState;
    t.SetFlowChars = &UartSetFlowChars;
    t.QueryBuffers = &UartQueryBuffers;
    t.FlushBuffers = &UartFlushBuffers;
    t.ConfigureComPort = &UartConfigureComPort;
}

// Run this before any port is opened: it clears the entry flags and FIFO records that open ports
// rely on. Each handler captures its own copy of k, so it keeps its entry number after the loop.
void InitUartDriver() {
    InstallUartDriver();
    for (uint8_t i = 0; i < UART_COM_PORTS; ++i)
        SetComEntry(i, DEFAULT_COM_TABLE[i]);
    UartDriver.Com34Mode = COM34_AUTO;
    UartDriver.EntryInUse.fill(false);
    UartDriver.EntryIrq.fill(0);
    UartDriver.FifoControl.fill({});
    for (uint8_t k = 1; k <= UART_ENTRIES; ++k)
        UartDriver.EntryPointer[k - 1] =
            pc::RegisterHandler([k](pc::Regs&) { UartEntry(k); }, "uart-entry-" + std::to_string(k));
    // Linking twice would save UartDriverExit as its own predecessor and lose the rest of the exit
    // chain.
    if (!UartDriver.ExitLinked) {
        UartDriver.PreviousExitProc = runtime::ExitProc;
        runtime::ExitProc = &UartDriverExit;
        UartDriver.ExitLinked = true;
    }
}

// Hands the chain back to the previous procedure, and clearing the flag lets a later
// InitUartDriver link again.
void UartDriverExit() {
    runtime::ExitProc = UartDriver.PreviousExitProc;
    UartDriver.ExitLinked = false;
}

}  // namespace comm
