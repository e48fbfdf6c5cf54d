// Hooking a UART port to its IRQ and unhooking it, with the interrupt
// controllers' masks and the vector; saving and restoring the UART's state
// around a child program and at close.

#include "comm/uart_driver.h"
#include "comm/uart_driver_internal.h"
#include "pc/core/cpu.h"

namespace comm {

namespace {

struct IrqMask {
    uint16_t port = 0;
    uint8_t bit = 0;
};

IrqMask MaskFor(uint8_t irq) {
    if (irq < PIC_SLAVE_FIRST_IRQ) return {PIC_MASTER_MASK, static_cast<uint8_t>(1u << irq)};
    return {PIC_SLAVE_MASK, static_cast<uint8_t>(1u << (irq - PIC_SLAVE_FIRST_IRQ))};
}

// Reads the status, receive and identification registers so nothing left
// over from before raises an interrupt of its own.
void DiscardPendingSources(uint16_t base) {
    UartIn(base, UartReg::LineStatus);
    UartIn(base, UartReg::ModemStatus);
    UartIn(base, UartReg::Data);
    UartIn(base, UartReg::InterruptId);
}

}  // namespace

void UartHookPort(SerialPort& port, bool setVector) {
    const uint16_t base = port.BaseAddress;
    pc::InterruptGuard guard;
    port.IerShadow = IER_HOOKED;
    UartOut(base, UartReg::InterruptEnable, IER_NONE);
    UartOut(base, UartReg::InterruptEnable, IER_HOOKED);
    port.LineStatus = UartIn(base, UartReg::LineStatus);
    port.ModemStatus = UartIn(base, UartReg::ModemStatus);
    UartIn(base, UartReg::Data);
    UartIn(base, UartReg::InterruptId);

    if (port.ComIndex < UART_COM_PORTS) port.Irq = UartDriver.ComIrq[port.ComIndex];
    const bool controllers = port.Irq <= UART_IRQ_MAX;
    if (port.Irq < PIC_SLAVE_FIRST_IRQ)
        port.Options = static_cast<uint16_t>(port.Options & ~OPT_DRIVER_PRIVATE);
    else
        port.Options = static_cast<uint16_t>(port.Options | OPT_DRIVER_PRIVATE);
    if (setVector) pc::SetVector(port.IntVector, EntryPointer(port.IsrEntry));
    if (controllers) {
        const IrqMask mask = MaskFor(port.Irq);
        pc::Out(mask.port, static_cast<uint8_t>(pc::In(mask.port) & ~mask.bit));
        if (port.Irq >= PIC_SLAVE_FIRST_IRQ)
            pc::Out(PIC_MASTER_MASK, static_cast<uint8_t>(pc::In(PIC_MASTER_MASK) & ~PIC_CASCADE_BIT));
        UartDriver.EntryIrq[port.IsrEntry - 1] = port.Irq;
    }

    const uint8_t mcr = static_cast<uint8_t>(UartIn(base, UartReg::ModemControl) | MC_OUT2);
    UartOut(base, UartReg::ModemControl, mcr);
    port.ModemControl = mcr;
    port.TxIdle = true;
    port.ThreIntOn = false;
    port.TxRoom = 0;
}

void UartUnhookPort(SerialPort& port, bool restoreVector) {
    const uint16_t base = port.BaseAddress;
    pc::InterruptGuard guard;
    port.ModemControl = static_cast<uint8_t>(port.ModemControl & ~MC_OUT2);
    UartOut(base, UartReg::ModemControl, port.ModemControl);
    UartOut(base, UartReg::InterruptEnable, IER_NONE);
    DiscardPendingSources(base);
    // A child program may use the UART as it likes meanwhile.
    port.TxRoom = 0;
    // The cascade input stays open: other devices on the second controller
    // still need it.
    if (port.Irq <= UART_IRQ_MAX) {
        const IrqMask mask = MaskFor(port.Irq);
        pc::Out(mask.port, static_cast<uint8_t>(pc::In(mask.port) | mask.bit));
    }
    if (restoreVector && !port.SavedState.Vector.IsNull())
        pc::SetVector(port.IntVector, port.SavedState.Vector);
}

void SaveUart(const SerialPort& port, UartSaveBlock& block) {
    const uint16_t base = port.BaseAddress;
    block.InterruptEnable = UartIn(base, UartReg::InterruptEnable);
    block.ModemControl = UartIn(base, UartReg::ModemControl);
    block.LineControl = UartIn(base, UartReg::LineControl);
    {
        pc::InterruptGuard guard;
        UartOut(base, UartReg::LineControl, static_cast<uint8_t>(block.LineControl | LCR_DLAB));
        block.DivisorLow = UartIn(base, UartReg::Data);
        block.DivisorHigh = UartIn(base, UartReg::InterruptEnable);
        UartOut(base, UartReg::LineControl, block.LineControl);
    }
    block.FifoImage = 0;
    if (UartType(base) == UART_16550A) block.FifoImage = UartIn(base, UartReg::InterruptId);
    // The port's own vector unless the COM table names the base elsewhere
    // first (a table changed since open still gives a real vector, never an
    // empty one that a later restore would install).
    block.Vector = pc::GetVector(port.IntVector);
    for (uint8_t c = 0; c < UART_COM_PORTS; ++c) {
        if (UartDriver.ComBase[c] == base) {
            block.Vector = pc::GetVector(UartDriver.ComVector[c]);
            break;
        }
    }
}

void RestoreUart(const SerialPort& port, const UartSaveBlock& block) {
    const uint16_t base = port.BaseAddress;
    UartOut(base, UartReg::InterruptEnable, block.InterruptEnable);
    UartOut(base, UartReg::ModemControl, block.ModemControl);
    {
        pc::InterruptGuard guard;
        UartOut(base, UartReg::LineControl, static_cast<uint8_t>(block.LineControl | LCR_DLAB));
        UartOut(base, UartReg::Data, block.DivisorLow);
        UartOut(base, UartReg::InterruptEnable, block.DivisorHigh);
        UartOut(base, UartReg::LineControl, block.LineControl);
    }
    if (UartType(base) == UART_16550A) {
        if ((block.FifoImage & IIR_FIFO_MASK) != IIR_FIFO_MASK)
            SetFifo(base, false, 0);
        else
            SetFifo(base, true, FIFO_RESTORE_LEVEL);
    }
    if (block.Vector.IsNull()) return;
    for (uint8_t c = 0; c < UART_COM_PORTS; ++c)
        if (UartDriver.ComBase[c] == base) pc::SetVector(UartDriver.ComVector[c], block.Vector);
}

void UartSavePortState(SerialPort& port, UartSaveBlock& block) {
    SaveUart(port, block);
}

void UartRestorePortState(SerialPort& port, const UartSaveBlock& block) {
    RestoreUart(port, block);
    const uint16_t base = port.BaseAddress;
    port.LineStatus = UartIn(base, UartReg::LineStatus);
    port.ModemStatus = UartIn(base, UartReg::ModemStatus);
    UartIn(base, UartReg::Data);
    UartIn(base, UartReg::InterruptId);
}

}  // namespace comm
