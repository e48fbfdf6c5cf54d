// Output through the UART driver: bytes queued with TxPut, sent by the
// transmit interrupt through the virtual UART into a line whose far end takes
// everything at every service point. The figures are bytes per second and
// host CPU time per byte (cpu_ns_per_byte), on a simulated clock, headless;
// service_points_per_byte counts the machine's service points (one per port
// access or idle call) each byte costs.
//
// Variants: FIFOs off or on (trigger 8), and RTS/CTS flow control on as the
// toolkit runs it (5000-byte rings, stop 4000, start 500).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/line.h"
#include "pc/line_loopback.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t RING_SIZE = 5000;
constexpr std::size_t BYTES_PER_ITERATION = 1 << 16;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Takes everything the port sent, at every service point.
class Sink final : public pc::Device {
public:
    explicit Sink(pc::LoopbackLine& line) : line_(line) { pc::AttachDevice(this); }
    ~Sink() override { pc::DetachDevice(this); }
    void Pump() override {
        ++pumps;
        taken += line_.FarRead().size();
    }
    std::size_t taken = 0;
    uint64_t pumps = 0;

private:
    pc::LoopbackLine& line_;
};

void BM_TxPutThroughTheInterrupt(benchmark::State& state) {
    const bool fifo = state.range(0) != 0;
    const bool rtsCts = state.range(1) != 0;
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    settings.com[0] = "loopback";
    pc::Boot(settings);
    comm::InitPortRegistry();
    comm::InitUartDriver();
    if (fifo) comm::SetFifo(0x3F8, true, 8);
    comm::SerialPort* port = nullptr;
    comm::DriverTable.OpenPort(port, 0, RING_SIZE, RING_SIZE);
    if (port == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    comm::DriverTable.SetModemLines(*port, true, true);
    if (rtsCts) comm::DriverTable.ConfigureHardwareFlow(*port, true, 4000, 500, 0x0A);
    auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(0));
    Sink sink(*line);

    std::string data(BYTES_PER_ITERATION, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + 7);
    double cpu = 0;
    std::size_t bytes = 0;
    const uint64_t pumpsBefore = sink.pumps;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        const std::size_t target = sink.taken + data.size();
        std::size_t next = 0;
        while (sink.taken < target) {
            while (next < data.size() && port->OutCount < port->OutBufSize)
                comm::DriverTable.TxPut(*port, static_cast<uint8_t>(data[next++]));
            pc::Idle();
        }
        cpu += CpuSeconds() - c0;
        bytes += data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cpu_ns_per_byte"] = bytes ? cpu * 1e9 / static_cast<double>(bytes) : 0;
    // Every port access is a service point of the machine: this is where the
    // time goes.
    state.counters["service_points_per_byte"] =
        bytes ? static_cast<double>(sink.pumps - pumpsBefore) / static_cast<double>(bytes) : 0;
    comm::DriverTable.ClosePort(port);
    pc::Shutdown();
    pc::SetMachineClock(nullptr);
}

}  // namespace

BENCHMARK(BM_TxPutThroughTheInterrupt)
    ->ArgNames({"fifo", "rts_cts"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
