/*
 * Checks how host environment variables appear inside the emulated DOS machine. Each test sets
 * host variables through EnvGuard objects, boots again with Reboot so that the machine picks them
 * up, and reads the translated values with GetEnv. The guards must therefore come before the
 * reboot; they put the host's values back when the test ends.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "pc/dos/dos.h"
#include "tests/support/support.h"

namespace {

// Sets a host variable for the scope (unset with nullopt) and puts it back.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string at once, since setenv may change the storage that getenv points to.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a literal does.
    const char* name_;
    std::optional<std::string> saved_;
};

class DosEnvironment : public testing_support::SimulatedMachine {
protected:
    testing_support::TempDir dir;
};

TEST_F(DosEnvironment, PathAndComspecInDosForm) {
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    // The root becomes drive D, so its bin folder turns into D:\bin, not a path on C:. The empty
    // entry between the two colons disappears.
    EnvGuard path("PATH", "/usr/bin:" + root + "/bin::relative");
    EnvGuard comspec("COMSPEC", std::nullopt);
    EnvGuard tmp("TMP", root);
    EnvGuard other("Door_Name", "Last Callers");
    settings.drives[3] = root;
    Reboot();
    EXPECT_EQ(pc::dos::GetEnv("PATH"), "C:\\usr\\bin;D:\\bin;relative");
    EXPECT_EQ(pc::dos::GetEnv("path"), pc::dos::GetEnv("PATH"));
    EXPECT_EQ(pc::dos::GetEnv("COMSPEC"), "C:\\bin\\sh");
    EXPECT_EQ(pc::dos::GetEnv("TMP"), "D:\\");
    EXPECT_EQ(pc::dos::GetEnv("DOOR_NAME"), "Last Callers");
    EXPECT_EQ(pc::dos::GetEnv("NO_SUCH_NAME"), "");
    bool listed = false;
    for (const std::string& e : pc::dos::Environment())
        listed = listed || e == "COMSPEC=C:\\bin\\sh";
    EXPECT_TRUE(listed);
    // The DOS form resolves back to the host's folders.
    pc::dos::Error e;
    EXPECT_EQ(pc::dos::HostPath(pc::dos::GetEnv("COMSPEC"), e), std::optional<std::string>("/bin/sh"));
}

TEST_F(DosEnvironment, AComspecTheHostSetsIsKept) {
    EnvGuard comspec("COMSPEC", "/bin/bash");
    Reboot();
    EXPECT_EQ(pc::dos::GetEnv("COMSPEC"), "C:\\bin\\bash");
}

} // namespace
