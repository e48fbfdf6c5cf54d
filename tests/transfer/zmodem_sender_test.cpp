// The sender against a scripted receiver on a loopback line: what goes on
// the line for each kind of receiver, and how the sender answers what the
// receiver does.

#include <gtest/gtest.h>

#include "transfer_fixture.h"

namespace transfer_testing {
namespace {

using namespace transfer;
using zmodem_testing::Event;
using zmodem_testing::Kind;
using zmodem_testing::ScriptedReceiver;

class ZmodemSender : public TransferTest {};

[[maybe_unused]] std::vector<uint8_t> EndTypes(const ScriptedReceiver& r) {
    std::vector<uint8_t> ends;
    for (const auto& s : r.Subpackets())
        ends.push_back(s.end);
    return ends;
}

// The receiver's CRC choice decides the header kind and the subpacket CRCs;
// the data arrive whole either way, with nothing bare that must be escaped.
TEST_F(ZmodemSender, SendsOneFileInTheCrcModeTheReceiverTakes) {
    for (const bool crc32 : {true, false}) {
        SCOPED_TRACE(crc32 ? "CANFC32" : "16-bit");
        const std::string bytes = RandomBytes(5000, crc32 ? 1 : 2);
        Put("ONE.BIN", bytes);
        ScriptedReceiver& r = Receiver();
        r.flags = crc32 ? CANFC32 : 0;
        ASSERT_EQ(SendBatch(Mask("ONE.BIN")), comm::ST_OK);
        ASSERT_EQ(r.files.count("one.bin"), 1u);
        EXPECT_EQ(r.files["one.bin"], bytes);
        for (const Event& e : r.events) {
            if (e.isHeader && e.header.kind != Kind::Hex) {
                EXPECT_EQ(e.header.kind, crc32 ? Kind::Binary32 : Kind::Binary16) << int(e.header.type);
                EXPECT_TRUE(e.header.crcGood);
            }
            if (!e.isHeader) {
                EXPECT_EQ(e.subpacket.crc32, crc32);
                EXPECT_TRUE(e.subpacket.crcGood);
            }
        }
        EXPECT_EQ(r.BareSpecials(), 0u);
        receiver_.reset();
        ZmodemDone(z_);
    }
}

}  // namespace
}  // namespace transfer_testing
