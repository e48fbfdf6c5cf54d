// The resident FOSSIL's interrupt 14h functions: registers in, registers out.

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/core/trace.h"
#include "pc/fossil/internal.h"

namespace pc::fossil {

namespace {

// What the information block says of the screen when the BIOS data area
// holds nothing yet.
constexpr uint8_t DEFAULT_SCREEN_WIDTH = 80;
constexpr uint8_t DEFAULT_SCREEN_HEIGHT = 25;

uint16_t StatusWord(Port& port, bool clearErrors) {
    return static_cast<uint16_t>((port.LineStatus(clearErrors) << 8) | port.ModemStatus());
}

// Idles the machine (which pumps the ports) until `ready` holds or the wait's
// time-out has run out on the machine's clock; false on the time-out.
template <typename Ready> bool WaitUntil(Ready ready) {
    // Most calls can go on at once: no need to read the clock for them.
    if (ready()) return true;
    const int64_t deadline = MachineClock().MonotonicUs() + WAIT_TIMEOUT_US;
    while (!ready()) {
        if (MachineClock().MonotonicUs() >= deadline) return false;
        IdleUntil(deadline);
    }
    return true;
}

FarPtr Buffer(const Regs& r, uint16_t at) {
    // Offsets wrap inside the segment, as a real-mode string move does.
    return {r.es, static_cast<uint16_t>(r.di + at)};
}

void SendWithWait(Port& port, Regs& r) {
    const bool room = WaitUntil([&] { return port.HasRoom(); });
    if (room) port.Put(r.AL());
    r.ax = StatusWord(port, false);
    if (!room) {
        r.SetAH(static_cast<uint8_t>(r.AH() | STATUS_TIMEOUT));
        Trace(TraceCategory::Fossil, "port %d send timed out", port.Index());
    }
}

void ReceiveWithWait(Port& port, Regs& r) {
    uint8_t byte = 0, errors = 0;
    if (WaitUntil([&] { return port.HasInput(); }) && port.Take(byte, errors)) {
        r.SetAL(byte);
        r.SetAH(errors);
        return;
    }
    r.ax = static_cast<uint16_t>(TIMEOUT_ANSWER << 8);
    Trace(TraceCategory::Fossil, "port %d receive timed out", port.Index());
}

void BlockRead(Port& port, Regs& r) {
    uint16_t n = 0;
    uint8_t byte = 0, errors = 0;
    while (n < r.cx && port.Take(byte, errors)) {
        WriteByte(Buffer(r, n), byte);
        ++n;
    }
    r.ax = n;
}

void BlockWrite(Port& port, Regs& r) {
    // Through a copy a piece at a time; the buffer's offsets wrap inside its
    // segment, so each piece stops at the wrap.
    uint8_t piece[256];
    uint16_t n = 0;
    while (n < r.cx) {
        const uint16_t at = static_cast<uint16_t>(r.di + n);
        const std::size_t size = std::min<std::size_t>(
            {sizeof piece, static_cast<std::size_t>(r.cx - n), static_cast<std::size_t>(0x10000 - at)});
        ReadBlock(Buffer(r, n), piece, size);
        const std::size_t taken = port.PutBlock(piece, size);
        n = static_cast<uint16_t>(n + taken);
        if (taken < size) break;
    }
    r.ax = n;
}

void Information(Port& port, Regs& r) {
    uint8_t block[INFO_BLOCK_SIZE] = {};
    auto word = [&block](uint16_t at, uint16_t value) {
        block[at] = static_cast<uint8_t>(value);
        block[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const FarPtr id{Entry().segment, static_cast<uint16_t>(Entry().offset + ENTRY_ID_OFFSET)};
    word(INFO_STRUCTURE_SIZE, INFO_BLOCK_SIZE);
    block[INFO_INTERFACE_REVISION] = INTERFACE_REVISION;
    block[INFO_DRIVER_REVISION] = DRIVER_REVISION;
    word(INFO_ID_POINTER, id.offset);
    word(INFO_ID_POINTER + 2, id.segment);
    word(INFO_INPUT_SIZE, INPUT_BUFFER_SIZE);
    word(INFO_INPUT_FREE, port.InputFree());
    word(INFO_OUTPUT_SIZE, OUTPUT_BUFFER_SIZE);
    word(INFO_OUTPUT_FREE, port.OutputFree());
    const uint16_t columns = ReadWord(bda::SEGMENT, bda::SCREEN_COLUMNS);
    const uint8_t rowsMinusOne = ReadByte(bda::SEGMENT, bda::SCREEN_ROWS_MINUS_ONE);
    block[INFO_SCREEN_WIDTH] =
        columns != 0 && columns <= 0xFF ? static_cast<uint8_t>(columns) : DEFAULT_SCREEN_WIDTH;
    block[INFO_SCREEN_HEIGHT] =
        rowsMinusOne != 0 ? static_cast<uint8_t>(rowsMinusOne + 1) : DEFAULT_SCREEN_HEIGHT;
    block[INFO_BAUD] = port.LineByte();
    const uint16_t count = std::min<uint16_t>(r.cx, INFO_BLOCK_SIZE);
    for (uint16_t i = 0; i < count; ++i)
        WriteByte(Buffer(r, i), block[i]);
    r.ax = count;
}

// Out of line, so the status call's way in stays short.
[[gnu::noinline]] void HandleFunction(Regs& r);

}  // namespace

void HandleInterrupt(Regs& r) {
    // The status call comes a few times a character: answered before the
    // rest of the function table is looked at.
    if (r.AH() == FN_STATUS) {
        if (Port* port = PortAt(r.dx)) {
            r.ax = StatusWord(*port, true);
            return;
        }
    }
    HandleFunction(r);
}

namespace {

void HandleFunction(Regs& r) {
    const uint8_t function = r.AH();
    Port* port = PortAt(r.dx);
    if (port == nullptr) {
        Trace(TraceCategory::Fossil, "function %02Xh for port %u: no such port", function, r.dx);
        return;
    }
    const uint16_t ax = r.ax;
    Port& p = *port;
    switch (function) {
    case FN_SET_LINE:
        p.SetLine(r.AL());
        r.ax = StatusWord(p, false);
        break;
    case FN_SEND_WAIT: SendWithWait(p, r); break;
    case FN_RECEIVE_WAIT: ReceiveWithWait(p, r); break;
    case FN_STATUS: r.ax = StatusWord(p, true); break;
    case FN_INIT:
        p.Init();
        r.ax = SIGNATURE;
        r.SetBL(MAX_FUNCTION);
        r.SetBH(INTERFACE_REVISION);
        break;
    case FN_DEINIT: p.Deinit(); break;
    case FN_DTR: p.SetDtr(r.AL() != 0); break;
    case FN_PURGE_OUTPUT: p.PurgeOutput(); break;
    case FN_PURGE_INPUT: p.PurgeInput(); break;
    case FN_SEND_NO_WAIT: r.ax = p.Put(r.AL()) ? 1 : 0; break;
    case FN_PEEK: {
        uint8_t byte = 0;
        r.ax = p.Peek(byte) ? byte : 0xFFFF;
        break;
    }
    case FN_FLOW_CONTROL: p.SetFlow(r.AL()); break;
    case FN_BLOCK_READ: BlockRead(p, r); break;
    case FN_BLOCK_WRITE: BlockWrite(p, r); break;
    case FN_INFORMATION: Information(p, r); break;
    default:
        // Functions this FOSSIL does not have leave the registers alone.
        Trace(TraceCategory::Fossil, "port %d function %02Xh not provided", p.Index(), function);
        return;
    }
    // Status polls would drown everything else.
    if (function != FN_STATUS && function != FN_PEEK && TraceOn(TraceCategory::Fossil))
        Trace(TraceCategory::Fossil, "port %d function %02Xh AX %04X -> AX %04X", p.Index(), function, ax,
              r.ax);
}

}  // namespace

}  // namespace pc::fossil
