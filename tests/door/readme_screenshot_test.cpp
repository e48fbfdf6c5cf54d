// The README's picture of the opening screen is rendered from a screen dump
// of the door kept in docs/. The dump is made again here the way make
// screenshot makes it, so a change to the door's screen that leaves the
// picture behind fails until the picture is made again.

#include <gtest/gtest.h>

#include "support.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SourcePath;
using testing_support::TempDir;

TEST(ReadmeScreenshot, IsTheDoorsOpeningScreenAsItIsNow) {
    TempDir out;
    const testing_support::ProcessResult made = RunProcess(
        {"/bin/sh", SourcePath("scripts/screenshot"), "--bin-only", ZARNEX_BINARY_DIR, out.Path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(ReadFile(out.File("opening-screen.bin")) == ReadFile(SourcePath("docs/opening-screen.bin")))
        << "the door's opening screen has changed: run make screenshot and commit docs/";
}

} // namespace
