#include <cstdlib>

#include "runtime/textfile.h"
#include "tests/runtime/files_support.h"

namespace {

using namespace runtime;
using files_test::RuntimeFiles;

// With I/O checking on, a failed file operation ends the program at once as
// a run-time fault whose number is the exit code; nothing after it runs.
TEST_F(RuntimeFiles, AnUnhandledFailureEndsTheProgramWithItsNumber) {
    const std::string missing = dir.File("MISSING.DAT");
    EXPECT_EXIT(
        {
            IoChecking = true;
            FileRec f;
            Assign(f, missing);
            Reset(f);
            std::exit(0);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            IoChecking = true;
            TextRec t;
            Assign(t, missing);
            Close(t);
            std::exit(0);
        },
        testing::ExitedWithCode(103), "");
    dir.Write("SHORT.DAT", "ab");
    const std::string shortFile = dir.File("SHORT.DAT");
    EXPECT_EXIT(
        {
            IoChecking = true;
            FileRec f;
            Assign(f, shortFile);
            Reset(f, 4);
            char record[4];
            Read(f, record);
            std::exit(0);
        },
        testing::ExitedWithCode(100), "");
}

} // namespace
