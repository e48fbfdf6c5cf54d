// The environment children get: a copy of the DOS environment made on first
// use, changed by PutEnv.

#include "kit/exec/exec_internal.h"
#include "pc/dos/dos.h"

namespace kit {

namespace {

void EnsureCopy() {
    ExecModule& g = ExecState();
    if (g.environmentCopied) return;
    g.environment = pc::dos::Environment();
    g.environmentCopied = true;
}

// The index of NAME's entry in the copy, or -1; removed entries never match.
int FindEntry(std::string_view name) {
    const std::vector<std::string>& entries = ExecState().environment;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        const auto eq = e.find('=');
        if (eq != std::string::npos && EqualNoCase(std::string_view(e).substr(0, eq), name))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void PutEnv(const Text& assignment) {
    std::string s = assignment.Str();
    const auto eq = s.find('=');
    // No name at all is nothing to set: such an entry could never be found.
    if (eq == std::string::npos || eq == 0) return;
    EnsureCopy();
    for (std::size_t i = 0; i < eq; ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
    const bool hasValue = eq + 1 < s.size();
    std::vector<std::string>& entries = ExecState().environment;
    const int at = FindEntry(std::string_view(s).substr(0, eq));
    if (at >= 0) {
        entries[static_cast<std::size_t>(at)] = hasValue ? s : std::string();
    } else if (hasValue) {
        entries.push_back(s);
    }
}

std::string EnvironmentValue(std::string_view name) {
    const ExecModule& g = ExecState();
    if (!g.environmentCopied) return pc::dos::GetEnv(name);
    const int at = FindEntry(name);
    if (at < 0) return {};
    const std::string& e = g.environment[static_cast<std::size_t>(at)];
    return e.substr(e.find('=') + 1);
}

Text GetEnvValue(const Text& name) {
    return Text(EnvironmentValue(name.View()));
}

std::string EnvironmentBlockBytes() {
    std::string bytes;
    for (const std::string& e : ExecState().environment) {
        if (e.empty()) continue;
        bytes += e;
        bytes += '\0';
    }
    bytes += '\0';
    return bytes;
}

}  // namespace kit
