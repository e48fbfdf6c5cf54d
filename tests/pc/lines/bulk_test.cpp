// A busy stream through a port costs the host one write per buffer-full and
// one read per half a buffer, never a system call a byte: counted on a real
// socket pair's line, on the simulated clock, through the UART's registers
// and the FOSSIL's block calls.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pc/core/memory.h"
#include "tests/pc/lines/helpers.h"
#include "tests/pc/lines/socket_fixture.h"

namespace {

using namespace pc::uart;
using namespace socket_line_testing;

constexpr std::size_t STREAM_BYTES = 64 * 1024;
// Room in the kernel for the whole stream: the host never refuses a write,
// so every write the line makes is one it chose to make.
constexpr int ROOMY_KERNEL_BUFFER = 1 << 20;

class LineBulk : public SocketLineMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        Start(ROOMY_KERNEL_BUFFER, FCR_ENABLE | FCR_TRIGGER_14);
    }

    // Hands the port as much of `bytes` from `at` as it takes now.
    std::size_t Put(const std::string& bytes, std::size_t at) {
        if (settings.fossil) {
            const auto n = static_cast<uint16_t>(std::min<std::size_t>(bytes.size() - at, 4096));
            pc::WriteBlock({BUFFER_SEGMENT, 0}, bytes.data() + at, n);
            return Fossil(pc::fossil::FN_BLOCK_WRITE, 0, n).ax;
        }
        std::size_t n = 0;
        while (at + n < bytes.size() && (pc::In(COM1 + 5) & LSR_THRE))
            pc::Out(COM1, static_cast<uint8_t>(bytes[at + n++]));
        return n;
    }
    // Everything the port holds of its input now.
    std::string Take() {
        std::string got;
        if (settings.fossil) {
            const uint16_t n = Fossil(pc::fossil::FN_BLOCK_READ, 0, 4096).ax;
            got.resize(n);
            pc::ReadBlock({BUFFER_SEGMENT, 0}, got.data(), n);
            return got;
        }
        while (pc::In(COM1 + 5) & LSR_DATA_READY)
            got += static_cast<char>(pc::In(COM1));
        return got;
    }
};

std::string Pattern() {
    std::string s(STREAM_BYTES, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

TEST_P(LineBulk, ABusyStreamGoesOutOneWriteABuffer) {
    const std::string sent = Pattern();
    std::string got;
    std::thread reader([&] {
        char buf[8192];
        while (got.size() < sent.size()) {
            pollfd p{far_, POLLIN, 0};
            if (poll(&p, 1, line_testing::SAFETY_MS) <= 0) break;
            const ssize_t n = read(far_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    const uint64_t before = Line().HostWrites();
    // The program keeps the port busy, idling only if it ever finds no room.
    for (std::size_t at = 0; at < sent.size();) {
        const std::size_t n = Put(sent, at);
        if (n == 0) pc::Idle();
        at += n;
    }
    for (int i = 0; i < 50; ++i)
        pc::Idle();
    reader.join();
    EXPECT_TRUE(got == sent) << "bytes lost or reordered";
    const uint64_t writes = Line().HostWrites() - before;
    EXPECT_LE(writes, STREAM_BYTES / pc::LINE_TX_WATERMARK + 1) << "writes for " << STREAM_BYTES << " bytes";
}

TEST_P(LineBulk, ABusyStreamComesInOneReadAHalfBuffer) {
    const std::string sent = Pattern();
    std::thread writer([&] { line_testing::WriteAll(far_, sent); });
    pc::Idle();
    const uint64_t before = Line().HostReads();
    std::string got;
    // Safety net only: the loop ends when everything came.
    for (int round = 0; got.size() < sent.size() && round < 1000000; ++round) {
        got += Take();
        if (got.size() < sent.size() && round % 64 == 63) pc::Idle();
    }
    writer.join();
    EXPECT_TRUE(got == sent) << "bytes lost or reordered";
    const uint64_t reads = Line().HostReads() - before;
    EXPECT_LE(reads, STREAM_BYTES / pc::LINE_RX_REFILL + 8) << "reads for " << STREAM_BYTES << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Drivers, LineBulk, testing::Values(PortDriver{"uart", false}, PortDriver{"fossil", true}),
                         DriverName);

}  // namespace
