/*
 * Checks the counted allocator, the injection of failures into it, and the port records and rings
 * built on it. The fixture compares the block count before and after each test, so a test must
 * release all it takes.
 */
#include <gtest/gtest.h>

#include "comm/alloc.h"
#include "comm/port.h"

namespace comm {
namespace {

class AllocTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = AllocatedBlocks(); }
    void TearDown() override {
        // The injection outlives a test, so it is reset here before a failure still armed can hit
        // the next one.
        FailAllocationAfter(0);
        EXPECT_EQ(AllocatedBlocks(), baseline_) << "blocks leaked";
    }

private:
    std::size_t baseline_ = 0;
};

TEST_F(AllocTest, InjectedFailureHitsTheNthAllocationOnce) {
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    // Counted from this call: a is the first allocation, b the second and fails, c passes.
    FailAllocationAfter(2);
    EXPECT_TRUE(AllocChecked(a, 16));
    EXPECT_FALSE(AllocChecked(b, 16));
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(AllocChecked(c, 16)) << "the failure fires once";
    ReleaseChecked(a, 16);
    ReleaseChecked(c, 16);
    EXPECT_EQ(a, nullptr);
    ReleaseChecked(a, 16); // a second release is harmless
}

TEST_F(AllocTest, ZeroSizeStillGivesABlock) {
    void* p = nullptr;
    EXPECT_TRUE(AllocChecked(p, 0));
    EXPECT_NE(p, nullptr);
    ReleaseChecked(p, 0);
}

TEST_F(AllocTest, PortRecordReleasesItsRingsWithIt) {
    SerialPort* port = NewChecked<SerialPort>();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->ErrorHook, &DefaultErrorHook);
    EXPECT_EQ(port->AbortFunc, &DefaultAbortFunc);
    ASSERT_TRUE(port->InBuf.Allocate(5000));
    ASSERT_TRUE(port->OutBuf.Allocate(5000));
    EXPECT_EQ(port->InBuf[4999], 0) << "rings start zeroed";
    DisposeChecked(port);
    EXPECT_EQ(port, nullptr);
    DisposeChecked(port); // none is accepted
}

TEST_F(AllocTest, FailedRingLeavesNothingHeld) {
    CheckedBlock ring;
    ASSERT_TRUE(ring.Allocate(10));
    FailAllocationAfter(1);
    // The earlier 10-byte block must be gone as well, not kept as a fallback.
    EXPECT_FALSE(ring.Allocate(20));
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Size(), 0u);

    // Armed again because the ring used up the first injection.
    FailAllocationAfter(1);
    EXPECT_EQ(NewChecked<SerialPort>(), nullptr);
}

} // namespace
} // namespace comm
