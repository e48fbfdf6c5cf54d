#pragma once
// A simulated machine with a copy of the sample node in a temporary host
// folder named by VELMORA, the toolkit's modules started, and helpers for the
// node's records, the command line, the local screen and code that ends the
// program (run in a forked child).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "kit/core/kit_state.h"
#include "kit/core/modules.h"
#include "kit/core/startup.h"
#include "pc/core/memory.h"
#include "runtime/exit.h"
#include "support.h"

namespace core_testing {

using testing_support::TempDir;

inline std::string ToBytes(base::ConstBytes bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename Record> Record ReadRecord(const std::string& path) {
    Record record;
    const std::string bytes = testing_support::ReadFile(path);
    EXPECT_EQ(bytes.size(), Record::SIZE) << path;
    std::copy_n(bytes.begin(), std::min(bytes.size(), Record::SIZE), record.bytes.begin());
    return record;
}

template <typename Record> void WriteRecord(const std::string& path, const Record& record) {
    testing_support::WriteFile(path, ToBytes(record.View()));
}

// The node folder: the sample node's files (node 1) in a fresh folder.
class NodeFolder {
public:
    NodeFolder() {
        namespace fs = std::filesystem;
        fs::copy(testing_support::SourcePath("samples/host"), dir_.Path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove_all(dir_.File("src"));
    }
    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    std::string Read(const std::string& name) const { return dir_.Read(name); }
    void Remove(const std::string& name) const { std::filesystem::remove(dir_.File(name)); }

    kit::DropFileRecord DropFile(int node = 1) const {
        return ReadRecord<kit::DropFileRecord>(File("VLMDOOR.DA" + std::to_string(node)));
    }
    void SetDropFile(const kit::DropFileRecord& r, int node = 1) const {
        WriteRecord(File("VLMDOOR.DA" + std::to_string(node)), r);
    }
    kit::HostConfigRecord HostConfig(int node = 1) const {
        return ReadRecord<kit::HostConfigRecord>(File("VELMORA.CF" + std::to_string(node)));
    }
    void SetHostConfig(const kit::HostConfigRecord& r, int node = 1) const {
        WriteRecord(File("VELMORA.CF" + std::to_string(node)), r);
    }
    // The sample caller at the board's own keyboard: no port is opened.
    void MakeLocalCall(int node = 1) const {
        kit::DropFileRecord r = DropFile(node);
        r.SetLocalCall(true);
        SetDropFile(r, node);
    }

private:
    TempDir dir_;
};

// The toolkit's command line: the program's name, then the parameters.
inline void SetParameters(const std::vector<std::string>& parameters) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = {"lastcall"};
    storage.insert(storage.end(), parameters.begin(), parameters.end());
    argv.clear();
    for (std::string& s : storage)
        argv.push_back(s.data());
    kit::SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

// A local screen row (1-based) as code page 437 bytes, trailing blanks cut.
inline std::string ScreenRow(int row) {
    std::string text;
    for (int column = 0; column < 80; ++column)
        text += static_cast<char>(pc::ReadByte(0xB800, static_cast<uint16_t>(((row - 1) * 80 + column) * 2)));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The machine, the sample node in VELMORA and the modules started; the
// command line is empty until a test sets one.
class KitCore : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        setenv("VELMORA", node.Path().c_str(), 1);
        runtime::ExitProc = nullptr;
        testing_support::SimulatedMachine::SetUp();
        Restart();
    }
    void TearDown() override {
        runtime::ExitProc = nullptr;
        testing_support::SimulatedMachine::TearDown();
        unsetenv("VELMORA");
    }
    // A fresh machine (the environment is read at boot) and fresh modules.
    void Restart() {
        Reboot();
        kit::InitModules();
        SetParameters({});
    }

    NodeFolder node;
};

// Two ends of a TCP connection on the loopback address: a caller's end and
// the end a host hands the door. TCP rather than a socket pair, because the
// door sends byte by byte and a local socket counts every byte as a whole
// buffer: a caller read a little late would see the door's output held up.
inline bool LoopbackConnection(int& callerEnd, int& doorEnd) {
    callerEnd = doorEnd = -1;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        callerEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = callerEnd >= 0 && connect(callerEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The door's end is inherited by the door, as a host's would be.
    if (ok) doorEnd = accept(listener, nullptr, nullptr);
    close(listener);
    return ok && doorEnd >= 0;
}

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally
};

// Runs code that ends the program in a forked child and gives its exit code.
// A body that returns counts as exit code 111. `whileRunning` is called in
// the test's process again and again until the child has ended (to read
// what the child sends, to let go of descriptors); it should wait briefly
// each time rather than spin.
inline ChildResult RunInChild(const std::function<void()>& body,
                              const std::function<void()>& whileRunning = {}) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        std::_Exit(111);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (whileRunning)
            whileRunning();
        else
            usleep(1000);
    }
    ChildResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace core_testing
