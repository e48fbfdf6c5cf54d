// The environment copy children get: PutEnv, GetEnvValue, and the block a
// child receives from it.

#include <stdlib.h>

#include <algorithm>

#include "tests/kit/exec_fixture.h"

namespace {

using namespace exec_testing;
using base::Text;

// Adds nothing to ExecMachine, whose SetUp restarts the module, so a test has no environment copy
// until its first PutEnv.
class ExecEnvironment : public ExecMachine {};

TEST_F(ExecEnvironment, GetEnvValueReadsDosUntilPutEnvMakesTheCopy) {
    EXPECT_EQ(kit::GetEnvValue("COMSPEC"), Text(pc::dos::GetEnv("COMSPEC")));
    EXPECT_EQ(kit::GetEnvValue("comspec"), Text(pc::dos::GetEnv("COMSPEC"))) << "names without case";
    EXPECT_EQ(kit::GetEnvValue("ZARNEX_NO_SUCH_NAME"), "");

    kit::PutEnv("zarnex_greeting=Hello There");
    EXPECT_EQ(kit::GetEnvValue("ZARNEX_GREETING"), "Hello There")
        << "the name is upper-cased, the value kept";
    EXPECT_EQ(kit::GetEnvValue("Zarnex_Greeting"), "Hello There");
    EXPECT_EQ(kit::GetEnvValue("COMSPEC"), Text(pc::dos::GetEnv("COMSPEC")))
        << "the copy holds DOS's entries";
    EXPECT_EQ(pc::dos::GetEnv("ZARNEX_GREETING"), "") << "DOS's own environment is not touched";
}

TEST_F(ExecEnvironment, PutEnvReplacesInPlaceRemovesAndAppends) {
    // These three fix the starting order, PATH before KEEP, against which the replacement is
    // judged.
    kit::PutEnv("PATH=C:\\OLD");
    kit::PutEnv("TEMP=C:\\TEMP");
    kit::PutEnv("KEEP=1");
    // Only the first "=" divides name from value, so NEW gets "a=b". Text without "=" or without a
    // name stores nothing, and an empty value removes the entry.
    const struct {
        const char* assignment;
        const char* name;
        const char* value;
    } rows[] = {
        {"path=C:\\DOS", "PATH", "C:\\DOS"},
        {"TEMP=", "TEMP", ""},
        {"NO ASSIGNMENT", "NO ASSIGNMENT", ""},
        {"=orphan", "", ""},
        {"NEW=a=b", "NEW", "a=b"},
        {"GONE=", "GONE", ""},  // removing what is not there adds nothing
    };
    for (const auto& row : rows) {
        kit::PutEnv(row.assignment);
        EXPECT_EQ(kit::GetEnvValue(row.name), row.value) << row.assignment;
    }

    // What a child gets: the entries in their order, PATH where it was, TEMP
    // and GONE absent, NEW at the end.
    std::vector<std::string> child;
    // The block is read while the child has it, through the segment stored in the child's PSP.
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& c) -> uint16_t {
        child = EnvironmentStrings(pc::ReadWord(c.psp, pc::dos::PSP_ENVIRONMENT));
        return 0;
    });
    File("PROG.COM", "#!/bin/sh\n", 0755);
    // The last argument, true, has the child's block built from the copy.
    ASSERT_EQ(
        kit::DoExec(Dos("PROG.COM").c_str(), "", kit::SWAP_TOOLKIT_OPTIONS, kit::NEEDED_ALWAYS_SWAP, true),
        0x0000);
    // Gives the index of the first entry with this prefix, or the number of entries if there is
    // none; a result equal to size therefore means absent.
    const auto at = [&](const std::string& prefix) {
        return std::find_if(child.begin(), child.end(),
                            [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }) -
               child.begin();
    };
    const auto size = static_cast<std::ptrdiff_t>(child.size());
    // Were PATH removed and appended again, it would come after KEEP. An entry left as "path="
    // would fail too, since the prefix is compared with case.
    EXPECT_LT(at("PATH=C:\\DOS"), at("KEEP=1"));
    EXPECT_EQ(at("TEMP="), size);
    EXPECT_EQ(at("GONE="), size);
    EXPECT_EQ(at("NEW=a=b"), size - 1);
    EXPECT_EQ(std::count_if(child.begin(), child.end(),
                            [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }),
              1);
}

TEST_F(ExecEnvironment, AValueLongerThanATextReachesTheChildWhole) {
    // Only DOS's own environment can hold one; the copy keeps it whole.
    const std::string value(300, 'v');
    // The simulated DOS takes its environment from the host's when it boots, so the name is needed
    // only across the Reboot. It is removed at once to keep it out of later tests.
    setenv("ZARNEX_LONG", value.c_str(), 1);
    Reboot();
    unsetenv("ZARNEX_LONG");
    kit::InitExec();
    // Any assignment will do: it makes the module copy DOS's entries, the long one included.
    kit::PutEnv("ANY=1");
    std::vector<std::string> child;
    pc::dos::SetChildStandIn([&](const pc::dos::ChildProgram& c) -> uint16_t {
        child = EnvironmentStrings(pc::ReadWord(c.psp, pc::dos::PSP_ENVIRONMENT));
        return 0;
    });
    File("PROG.COM", "#!/bin/sh\n", 0755);
    ASSERT_EQ(
        kit::DoExec(Dos("PROG.COM").c_str(), "", kit::SWAP_TOOLKIT_OPTIONS, kit::NEEDED_ALWAYS_SWAP, true),
        0x0000);
    // The whole entry has 312 characters: 12 for the name and "=", and 300 for the value.
    EXPECT_NE(std::find(child.begin(), child.end(), "ZARNEX_LONG=" + value), child.end());
    EXPECT_EQ(kit::GetEnvValue("ZARNEX_LONG"), Text(value)) << "a text: cut at 255 bytes";
    EXPECT_EQ(kit::GetEnvValue("ZARNEX_LONG").Length(), 255u);
}

}  // namespace
