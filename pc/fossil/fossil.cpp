// The resident FOSSIL's module: building the ports at boot, the handler's
// entry with its signature, and the device that pumps the ports.

#include "pc/fossil/fossil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/fossil/internal.h"
#include "pc/serial/line.h"

namespace pc::fossil {

namespace {

// The entry's bytes: the first instruction, the signature, the highest
// function and the driver's name with its terminating zero.
constexpr uint16_t ENTRY_BYTES =
    static_cast<uint16_t>(ENTRY_ID_OFFSET + std::char_traits<char>::length(ID_TEXT) + 1);

class FossilDevice final : public Device {
public:
    void Pump() override;
    int64_t NextDueUs() override;
    int64_t WakeUs() override;
    // Whatever output the line takes now goes before the machine is gone; a
    // real FOSSIL would go on sending after the program ends.
    void Shutdown() override;
};

struct FossilModule {
    bool loaded = false;
    std::array<std::unique_ptr<Port>, FOSSIL_PORTS> ports;
    FossilDevice device;
    FarPtr entry{};
};

FossilModule g_fossil;

void FossilDevice::Pump() {
    for (auto& port : g_fossil.ports)
        if (port) port->Pump();
}

int64_t FossilDevice::NextDueUs() {
    int64_t due = DUE_NEVER;
    for (auto& port : g_fossil.ports)
        if (port) due = std::min(due, port->NextDueUs());
    return due;
}

int64_t FossilDevice::WakeUs() {
    int64_t due = DUE_NEVER;
    for (auto& port : g_fossil.ports)
        if (port) due = std::min(due, port->WakeUs());
    return due;
}

void FossilDevice::Shutdown() {
    for (auto& port : g_fossil.ports)
        if (port) port->Flush();
}

// The handler's entry carries the signature where programs look for it. A
// registered handler owns HANDLER_STRIDE bytes, so the entry reserves the
// slots after its own (as routines that do nothing) for the bytes that follow;
// they are written once every slot is registered, since registering puts an
// instruction byte at the start of each.
FarPtr RegisterEntry() {
    const FarPtr entry = RegisterHandler(HandleInterrupt, "fossil");
    for (uint16_t at = HANDLER_STRIDE; at < ENTRY_BYTES; at += HANDLER_STRIDE) {
        const FarPtr reserved = RegisterHandler(Handler(), "fossil-entry");
        // Registration hands out the slots in order; anything else would put
        // the signature into another routine's bytes.
        if (reserved.segment != entry.segment || reserved.offset != entry.offset + at) std::abort();
    }
    WriteWord(entry.segment, static_cast<uint16_t>(entry.offset + ENTRY_SIGNATURE_OFFSET), SIGNATURE);
    WriteByte(entry.segment, static_cast<uint16_t>(entry.offset + ENTRY_MAX_FUNCTION_OFFSET), MAX_FUNCTION);
    WriteByte(entry.segment, static_cast<uint16_t>(entry.offset + ENTRY_MAX_FUNCTION_OFFSET + 1), 0);
    WriteBlock({entry.segment, static_cast<uint16_t>(entry.offset + ENTRY_ID_OFFSET)}, ID_TEXT,
               std::strlen(ID_TEXT) + 1);
    return entry;
}

}  // namespace

void Install(const Settings& settings) {
    if (g_fossil.loaded) DetachDevice(&g_fossil.device);
    detail::g_portTable.fill(nullptr);
    for (auto& port : g_fossil.ports)
        port.reset();
    g_fossil.loaded = false;
    g_fossil.entry = {};
    if (!settings.fossil) return;

    for (int i = 0; i < FOSSIL_PORTS; ++i) {
        Line* line = FossilServesComLine(settings, i) ? ComLine(i) : nullptr;
        if (line) {
            g_fossil.ports[i] = std::make_unique<Port>(i, line, settings.pace);
            Trace(TraceCategory::Fossil, "port %d on COM%d's line %s", i, i + 1, line->Describe().c_str());
        }
    }
    g_fossil.entry = RegisterEntry();
    SetVector(FOSSIL_VECTOR, g_fossil.entry);
    AttachDevice(&g_fossil.device);
    g_fossil.loaded = true;
    for (int i = 0; i < FOSSIL_PORTS; ++i)
        detail::g_portTable[i] = g_fossil.ports[i].get();
}

bool Loaded() {
    return g_fossil.loaded;
}

FarPtr Entry() {
    return g_fossil.entry;
}

namespace detail {
std::array<Port*, FOSSIL_PORTS> g_portTable{};
}  // namespace detail

}  // namespace pc::fossil
