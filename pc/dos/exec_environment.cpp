// From the DOS view to the host's for a child program: its environment, the
// interpreter's prompt, and the command tail as arguments.

#include <algorithm>
#include <cctype>

#include "pc/dos/exec.h"
#include "pc/dos/internal.h"

namespace pc::dos {

namespace {

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A DOS path as a host path: the file it names where that resolves, else the
// drive's folder with the rest turned round, so a folder that does not exist
// yet still reads as a path.
std::string HostFormOf(std::string_view dosPath) {
    if (!HasDrive(dosPath) && dosPath.find('\\') == std::string_view::npos) return std::string(dosPath);
    Error e;
    if (const auto host = HostPath(dosPath, e)) return *host;
    std::string rest(dosPath);
    std::string folder;
    if (HasDrive(dosPath)) {
        folder = HostFolderOfDrive(
            static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(dosPath[0])) - 'A'));
        rest.erase(0, 2);
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (folder.empty() || folder == "/") return rest.empty() || rest[0] != '/' ? "/" + rest : rest;
    return rest.empty() || rest[0] != '/' ? folder + "/" + rest : folder + rest;
}

std::string HostSearchPath(std::string_view dosPath) {
    std::string out;
    std::size_t start = 0;
    while (start <= dosPath.size()) {
        const auto semicolon = dosPath.find(';', start);
        const std::string_view element = dosPath.substr(
            start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
        if (!element.empty()) {
            if (!out.empty()) out += ':';
            out += HostFormOf(element);
        }
        if (semicolon == std::string_view::npos) break;
        start = semicolon + 1;
    }
    return out;
}

std::string NameOf(const std::string& entry) {
    const auto eq = entry.find('=');
    return eq == std::string::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> HostEnvironment(const std::vector<std::string>& dosStrings) {
    std::vector<std::string> out;
    std::string prompt;
    bool hasPrompt = false;
    for (const std::string& entry : dosStrings) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        const std::string upper = UpperAscii(name);
        if (upper == "PATH") {
            out.push_back(name + "=" + HostSearchPath(value));
        } else if (upper == "COMSPEC" || upper == "TMP" || upper == "TEMP") {
            out.push_back(name + "=" + HostFormOf(value));
        } else {
            if (upper == "PROMPT") {
                hasPrompt = true;
                prompt = value;
            }
            out.push_back(entry);
        }
    }
    if (hasPrompt) {
        // The prompt the program set is the one the sysop sees.
        std::erase_if(out, [](const std::string& e) { return NameOf(e) == "PS1"; });
        out.push_back("PS1=" + PromptToShell(prompt));
    }
    return out;
}

std::string PromptToShell(std::string_view prompt) {
    std::string out;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        const char c = prompt[i];
        if (c != '$') {
            // The shell expands parameters and commands in the prompt; a
            // backslash keeps a backslash, "`" or "$" as it is. A double
            // quote needs none, and dash would show the backslash.
            if (c == '\\' || c == '`') out += '\\';
            out += c;
            continue;
        }
        if (++i >= prompt.size()) break;
        switch (std::tolower(static_cast<unsigned char>(prompt[i]))) {
        case 'p': out += "${PWD}"; break;
        case 'g': out += '>'; break;
        case 'l': out += '<'; break;
        case 'b': out += '|'; break;
        case 'q': out += '='; break;
        case '$': out += "\\$"; break;
        case '_': out += '\n'; break;
        case 'e': out += '\x1b'; break;
        case 'h': out += '\b'; break;
        case 't': out += "$(date +%H:%M:%S)"; break;
        case 'd': out += "$(date '+%a %m-%d-%Y')"; break;
        case 'n': out += static_cast<char>('A' + CurrentDrive()); break;
        case 'v': {
            const Version v = GetVersion();
            out += "DOS Version " + std::to_string(v.major) + "." + (v.minor < 10 ? "0" : "") +
                   std::to_string(v.minor);
            break;
        }
        default: break;
        }
    }
    return out;
}

std::vector<std::string> SplitCommandTail(std::string_view tail) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char c : tail) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(current);
    return args;
}

}  // namespace pc::dos
