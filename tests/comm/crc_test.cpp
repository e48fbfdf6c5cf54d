#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "comm/crc.h"
#include "comm/utilities.h"

namespace comm {
namespace {

constexpr std::string_view CHECK_MESSAGE = "123456789";

uint16_t Crc16Of(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes)
        crc = UpdateCrc16(b, crc);
    return crc;
}

uint32_t Crc32Register(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes)
        crc = UpdateCrc32(b, crc);
    return crc;
}

TEST(CrcTest, StandardCheckValues) {
    std::vector<uint8_t> message(CHECK_MESSAGE.begin(), CHECK_MESSAGE.end());
    std::vector<uint8_t> augmented = message;
    augmented.insert(augmented.end(), {0, 0}); // the byte-at-the-low-end step needs two zero bytes to finish
    EXPECT_EQ(Crc16Of(augmented), 0x31C3);
    EXPECT_EQ(~Crc32Register(message), 0xCBF43926u);
}

// A message followed by its own CRC checks out the way the receiving side
// tests it: zero for CRC-16 (after the two finishing zero bytes), the fixed
// residue DEBB20E3h for CRC-32.
TEST(CrcTest, MessageWithItsCrcLeavesTheResidue) {
    std::mt19937 random(1954);
    for (std::size_t length : {0u, 1u, 2u, 17u, 255u, 1024u}) {
        std::vector<uint8_t> message(length);
        for (auto& b : message)
            b = static_cast<uint8_t>(random());

        std::vector<uint8_t> withCrc16 = message;
        withCrc16.insert(withCrc16.end(), {0, 0});
        const uint16_t crc16 = Crc16Of(withCrc16);
        withCrc16.resize(length);
        withCrc16.insert(withCrc16.end(),
                         {static_cast<uint8_t>(crc16 >> 8), static_cast<uint8_t>(crc16), 0, 0});
        EXPECT_EQ(Crc16Of(withCrc16), 0) << "length " << length;

        const uint32_t crc32 = ~Crc32Register(message);
        std::vector<uint8_t> withCrc32 = message;
        for (int shift = 0; shift < 32; shift += 8)
            withCrc32.push_back(static_cast<uint8_t>(crc32 >> shift));
        EXPECT_EQ(Crc32Register(withCrc32), 0xDEBB20E3u) << "length " << length;
    }
}

// The block form takes eight bytes a step and the rest one at a time: every
// length around the step, and any start in the buffer, gives the byte-wise
// register.
TEST(CrcTest, BlockCrc32IsTheByteWiseOne) {
    EXPECT_EQ(~UpdateCrc32Block(reinterpret_cast<const uint8_t*>(CHECK_MESSAGE.data()), CHECK_MESSAGE.size(),
                                0xFFFFFFFF),
              0xCBF43926u);
    std::mt19937 random(77);
    std::vector<uint8_t> bytes(1100);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    for (std::size_t start : {0u, 1u, 3u, 5u}) {
        for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1024u}) {
            const std::vector<uint8_t> message(bytes.begin() + static_cast<long>(start),
                                               bytes.begin() + static_cast<long>(start + length));
            EXPECT_EQ(UpdateCrc32Block(bytes.data() + start, length, 0xFFFFFFFF), Crc32Register(message))
                << "start " << start << " length " << length;
        }
    }
}

TEST(CrcTest, StartUpPointsAtTheCrc32Table) {
    InitUtilities();
    EXPECT_EQ(Utilities.Crc32Table, CRC32_TABLE.data());
}

} // namespace
} // namespace comm
