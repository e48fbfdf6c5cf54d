// Find first / find next: a folder's entries filtered by DOS attributes and
// matched against a DOS wildcard pattern.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "pc/dos/internal.h"

namespace pc::dos {

namespace {

// Name and extension of a file name: split at the last dot; "." and ".." are
// all name.
void SplitName(std::string_view s, std::string_view& name, std::string_view& extension) {
    const auto dot = s.rfind('.');
    if (s == "." || s == ".." || dot == std::string_view::npos) {
        name = s;
        extension = {};
        return;
    }
    name = s.substr(0, dot);
    extension = s.substr(dot + 1);
}

// One part as DOS compares the blank-padded fields: "*" matches the rest of
// the part (what follows it in the pattern is ignored), "?" matches one
// character or the padding after the end.
bool MatchPart(std::string_view pattern, std::string_view part) {
    std::size_t j = 0;
    for (const char p : pattern) {
        if (p == '*') return true;
        if (p == '?') {
            if (j < part.size()) ++j;
            continue;
        }
        if (j >= part.size() ||
            std::toupper(static_cast<unsigned char>(p)) != std::toupper(static_cast<unsigned char>(part[j])))
            return false;
        ++j;
    }
    return j == part.size();
}

bool HasWildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

constexpr uint8_t SPECIAL_ATTRIBUTES = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

} // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    std::string_view patternName, patternExtension, fileName, fileExtension;
    SplitName(pattern, patternName, patternExtension);
    SplitName(name, fileName, fileExtension);
    return MatchPart(patternName, fileName) && MatchPart(patternExtension, fileExtension);
}

Error FindFirst(std::string_view pattern, uint16_t attributes, FindData& data) {
    std::string folder, last;
    const Error e = ResolveFolder(pattern, folder, last);
    if (e != Error::None) return Fail(e, "find", pattern);
    data = FindData{};
    data.hostDirectory = folder;
    data.pattern = last;
    data.searchAttributes = attributes;
    if (last.empty()) return Error::FileNotFound;
    // A search for the volume label alone finds nothing: host drives have none.
    if (attributes == ATTR_VOLUME) return Error::NoMoreFiles;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return Fail(ErrorOfErrno(errno), "find", folder);
    std::string below;
    const int drive = DriveOfHostPath(folder, &below);
    const bool root = folder == "/" || (drive >= 0 && below.empty());
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A drive's root has no "." and ".." entries in DOS.
        if (root && (name == "." || name == "..")) continue;
        data.entries.push_back(name);
    }
    closedir(dir);
    std::sort(data.entries.begin(), data.entries.end());
    const Error found = FindNext(data);
    if (found == Error::NoMoreFiles && !HasWildcards(last)) return Error::FileNotFound;
    return found;
}

Error FindNext(FindData& data) {
    while (data.next < data.entries.size()) {
        const std::string& name = data.entries[data.next++];
        if (!MatchesWildcard(data.pattern, name)) continue;
        struct stat st {};
        const std::string path = data.hostDirectory == "/" ? "/" + name : data.hostDirectory + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue; // a dangling link is no file
        const uint8_t a = AttributesOf(name, st);
        if ((a & SPECIAL_ATTRIBUTES & ~data.searchAttributes) != 0) continue;
        data.attribute = a;
        PackedDateTime(st.st_mtime, data.date, data.time);
        data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
        data.name = name;
        return Error::None;
    }
    return Error::NoMoreFiles;
}

} // namespace pc::dos
