#include "pc/serial/uart.h"

#include <array>
#include <memory>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/serial/line.h"
#include "pc/serial/pic.h"
#include "pc/serial/uart_chip_internal.h"

namespace pc::uart {

namespace {

struct ComAddress {
    uint16_t base;
    uint8_t irq;
};

constexpr std::array<ComAddress, 8> COM_TABLE = {{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x4220, 3},
    {0x4228, 3},
    {0x5220, 3},
    {0x5228, 3},
}};
constexpr std::array<ComAddress, 2> PS2_COM34 = {{{0x3220, 3}, {0x3228, 3}}};
constexpr uint8_t IRQ_COUNT = 16;

struct UartModule {
    std::array<std::unique_ptr<Chip>, 8> chips;
    // What each IRQ line was last driven to: chips sharing a line (COM1 and
    // COM3 on IRQ 4) are wired together, any active output holds it up.
    std::array<bool, IRQ_COUNT> irqLevels{};
};

UartModule g_uart;

void IrqChanged(uint8_t irq) {
    if (irq >= IRQ_COUNT) return;
    bool level = false;
    for (const auto& chip : g_uart.chips)
        if (chip && chip->Irq() == irq && chip->IrqOutput()) level = true;
    if (level == g_uart.irqLevels[irq]) return;
    g_uart.irqLevels[irq] = level;
    pic::SetIrqLine(irq, level);
}

} // namespace

void Install(const Settings& settings) {
    for (auto& chip : g_uart.chips) {
        if (chip) {
            DetachDevice(chip.get());
            ReleasePorts(chip.get());
        }
        chip.reset();
    }
    g_uart.irqLevels.fill(false);
    for (int i = 0; i < 8; ++i) {
        Line* line = ComLine(i);
        if (!line || FossilServesComLine(settings, i)) continue;
        ComAddress where = COM_TABLE[i];
        if (settings.model == MachineModel::Ps2 && (i == 2 || i == 3)) where = PS2_COM34[i - 2];
        ChipConfig config;
        config.comIndex = i;
        config.base = where.base;
        config.irq = where.irq;
        config.model = settings.uart;
        config.pace = settings.pace;
        // Every line's far end can wait, a real serial port's too: what it
        // sent waits in the host's buffer until the chip has room. Only a
        // full host buffer is a wire that cannot wait, and the host itself
        // drops what it cannot keep then.
        config.heldBack = true;
        config.line = line;
        auto chip = std::make_unique<Chip>(config, IrqChanged);
        if (!ClaimPorts(where.base, REGISTER_COUNT, chip.get())) {
            Trace(TraceCategory::Uart, "COM%d: ports %04X-%04X taken, no UART there", i + 1, where.base,
                  where.base + REGISTER_COUNT - 1);
            continue;
        }
        AttachDevice(chip.get());
        Trace(TraceCategory::Uart, "COM%d at %04X IRQ %u on %s", i + 1, where.base, where.irq,
              line->Describe().c_str());
        g_uart.chips[i] = std::move(chip);
    }
}

bool PortAddress(int index, uint16_t& base, uint8_t& irq) {
    if (index < 0 || index >= 8 || !g_uart.chips[index]) return false;
    base = g_uart.chips[index]->Base();
    irq = g_uart.chips[index]->Irq();
    return true;
}

bool SetPortIrq(int index, uint8_t irq) {
    if (index < 0 || index >= 8 || !g_uart.chips[index] || irq >= IRQ_COUNT) return false;
    Chip& chip = *g_uart.chips[index];
    const uint8_t old = chip.Irq();
    chip.SetIrq(irq);
    IrqChanged(old);
    IrqChanged(irq);
    return true;
}

bool SetFarEndHeldBack(int index, bool heldBack) {
    if (index < 0 || index >= 8 || !g_uart.chips[index]) return false;
    g_uart.chips[index]->SetHeldBack(heldBack);
    return true;
}

} // namespace pc::uart
