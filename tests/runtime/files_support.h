#pragma once
// A simulated machine with the run time's file state reset around each test.

#include "pc/dos/dos.h"
#include "runtime/files.h"
#include "runtime/io.h"
#include "tests/support/support.h"

namespace files_test {

class RuntimeFiles : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        testing_support::SimulatedMachine::SetUp();
        runtime::InOutRes = 0;
        runtime::FileMode = 2;
    }
    void TearDown() override {
        runtime::InOutRes = 0;
        runtime::FileMode = 2;
        testing_support::SimulatedMachine::TearDown();
    }
    testing_support::TempDir dir;
};

} // namespace files_test
