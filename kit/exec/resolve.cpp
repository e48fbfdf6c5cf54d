// From a program name to the file that runs: extensions, PATH, the command
// interpreter; and where a swap file may go.

#include <string>

#include "kit/exec/exec_internal.h"

namespace kit {

namespace {

// Tried in this order for a name without an extension. The last, no
// extension at all, is the host's: its programs (/bin/sh, everything on
// PATH) have none, and one that exists as a file runs as a program.
struct Candidate {
    const char* extension;
    int type;
};
constexpr Candidate CANDIDATES[] = {
    {".COM", PROGRAM_FILE},
    {".EXE", PROGRAM_FILE},
    {".BAT", PROGRAM_BATCH},
    {"", PROGRAM_FILE},
};

bool ExistsAsFile(int flags) {
    return flags >= 0 && (flags & SPLIT_EXISTS);
}

// `base` is drive, directory and name; `extension` as given. The type of
// what exists there, with `resolved` its full path, or PROGRAM_NOT_FOUND.
int ResolveAt(const std::string& base, const std::string& extension, Text& resolved) {
    if (!extension.empty()) {
        if (!ExistsAsFile(SplitPath(Text(base + extension), true))) return PROGRAM_NOT_FOUND;
        resolved = LastSplit().fullPath;
        return EqualNoCase(extension, ".BAT") ? PROGRAM_BATCH : PROGRAM_FILE;
    }
    for (const Candidate& c : CANDIDATES) {
        if (!ExistsAsFile(SplitPath(Text(base + c.extension), true))) continue;
        resolved = LastSplit().fullPath;
        return c.type;
    }
    return PROGRAM_NOT_FOUND;
}

}  // namespace

int ResolveProgram(Text& name) {
    if (name.Empty()) return ExecState().interpreterPath.Empty() ? -NAME_NO_INTERPRETER : PROGRAM_INTERPRETER;
    const int flags = SplitPath(name, true);
    if (flags < 0) return flags;
    if ((flags & SPLIT_WILDCARDS) || !(flags & SPLIT_NAME)) return -NAME_BAD;
    const SplitResults given = LastSplit();
    const std::string fileName = given.name.Str();
    const std::string extension = given.extension.Str();

    Text resolved;
    int type = ResolveAt(given.drive.Str() + given.directory.Str() + fileName, extension, resolved);
    if (type == PROGRAM_NOT_FOUND && !(flags & (SPLIT_DRIVE | SPLIT_DIRECTORY))) {
        const std::string path = EnvironmentValue("PATH");
        std::size_t start = 0;
        while (type == PROGRAM_NOT_FOUND && start <= path.size()) {
            const auto semicolon = path.find(';', start);
            std::string element =
                path.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
            start = semicolon == std::string::npos ? path.size() + 1 : semicolon + 1;
            if (element.empty()) continue;
            if (element.back() != '\\' && element.back() != '/') element += '\\';
            // An element that does not split into a valid path resolves to
            // nothing and is passed over.
            type = ResolveAt(element + fileName, extension, resolved);
        }
    }
    if (type != PROGRAM_NOT_FOUND) name = resolved;
    return type;
}

void ResolveInterpreter() {
    ExecModule& g = ExecState();
    if (g.interpreterResolved) return;
    g.interpreterResolved = true;
    std::string comspec = EnvironmentValue("COMSPEC");
    std::size_t blanks = 0;
    while (blanks < comspec.size() && IsBlank(comspec[blanks]))
        ++blanks;
    comspec.erase(0, blanks);
    if (!comspec.empty()) {
        Text path(comspec);
        const int type = ResolveProgram(path);
        if (type > 0) {
            g.interpreterPath = path;
            return;
        }
        // A name DOS cannot even look at (a drive that is not there) is no
        // interpreter; one merely missing gives way to COMMAND.COM.
        if (type < 0) return;
    }
    Text fallback("COMMAND.COM");
    if (ResolveProgram(fallback) > 0) g.interpreterPath = fallback;
}

const Text& InterpreterPath() {
    ResolveInterpreter();
    return ExecState().interpreterPath;
}

bool FindSwapDirectory(Text& directory) {
    // Room after the directory for the longest name DOS may make up.
    constexpr std::size_t SWAP_NAME_ROOM = 12;
    const std::string candidates[] = {EnvironmentValue("TMP"), EnvironmentValue("TEMP"), ".\\", "\\"};
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        const int flags = SplitPath(Text(candidate), false);
        if (flags < 0 || (flags & SPLIT_NAME)) continue;
        if (!(flags & SPLIT_IS_DIRECTORY) || (flags & SPLIT_READ_ONLY)) continue;
        const Text& full = LastSplit().fullPath;
        if (full.Length() + SWAP_NAME_ROOM > DOS_PATH_MAX) continue;
        directory = full;
        return true;
    }
    return false;
}

bool NextSwapFileName(Text& path) {
    std::string s = path.Str();
    const auto separator = s.find_last_of("\\/:");
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    for (std::size_t i = s.size(); i-- > start;) {
        char& c = s[i];
        if ((c >= 'A' && c < 'Z') || (c >= 'a' && c < 'z')) {
            ++c;
            path = Text(s);
            return true;
        }
        // "Z", the dot and anything that is no letter pass the step on.
    }
    return false;
}

}  // namespace kit
