#pragma once
// What the benchmarks that run the door itself share: a copy of the sample
// node to run it on, and a child process started with an environment of its
// own.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench_door {

// A copy of the sample node under the system's temporary folder, removed at
// the end.
struct Node {
    std::string path;
    Node() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zarnex-bench-XXXXXX";
        path = mkdtemp(pattern.data());
        std::filesystem::copy(ZARNEX_SOURCE_DIR "/samples/host", path, std::filesystem::copy_options::recursive);
    }
    ~Node() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Starts `args` in `cwd` with this process's environment less its PC_*
// settings, plus `env`; standard input and error on /dev/null, standard
// output on `out` (or /dev/null).
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
                   int out = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PC_", 0) != 0) envp.push_back(*e);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

}  // namespace bench_door
