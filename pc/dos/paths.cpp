// The DOS view of host paths: drive letters mapped to host folders, "\" and
// "/" as separators, names matched without regard to case.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "pc/dos/internal.h"

namespace pc::dos {

namespace {

// Translates between DOS paths and host paths and turns host file details (mode, time, errno) into
// their DOS forms. HostPath is the way in: ResolveFolder picks a starting folder from the drive
// letter or leading separator and walks the components, with MatchInFolder finding the real
// spelling of each, and HostPath then settles the last name. DriveOfHostPath and DosFormOf go the
// other way. Both directions rest on the drive folders in the module state and on the host's
// working directory, which can change between calls.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Only the root ends in a slash here, so Join("/", "etc") gives /etc and not //etc.
std::string Join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path != "/") path += '/';
    path.append(name);
    return path;
}

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AllDots(std::string_view s) {
    return !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
}

// "README." names README, as in DOS, where a trailing dot only says "no
// extension".
std::string_view WithoutTrailingDots(std::string_view name) {
    // "." and ".." must stay whole, since trimming would leave an empty name.
    if (AllDots(name)) return name;
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// DOS devices exist in every folder, with any extension.
bool IsNullDevice(std::string_view name) {
    const auto dot = name.find('.');
    return EqualNoCase(name.substr(0, dot), "NUL");
}

} // namespace

std::string HostFolderOfDrive(uint8_t drive) {
    if (drive >= DRIVE_COUNT) return {};
    return State().driveFolders[drive];
}

// A folder holds a path only if it ends at a component boundary. With C: at /home/u and D: at
// /home/u/games, the path /home/u/games/x is on D: with "x" below, while /home/u/gamesold is on
// C:. When the result is -1, `below` is left untouched.
int DriveOfHostPath(const std::string& hostPath, std::string* below) {
    int best = -1;
    std::size_t bestLength = 0;
    const DosState& s = State();
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        const std::string& f = s.driveFolders[static_cast<std::size_t>(d)];
        if (f.empty()) continue;
        const bool inside =
            f == "/" ? !hostPath.empty() && hostPath[0] == '/'
                     : hostPath == f || (hostPath.size() > f.size() &&
                                         hostPath.compare(0, f.size(), f) == 0 && hostPath[f.size()] == '/');
        if (!inside) continue;
        // The longest folder wins; between equal folders the first letter.
        if (best < 0 || f.size() > bestLength) {
            best = d;
            bestLength = f.size();
        }
    }
    if (best >= 0 && below) {
        const std::string& f = s.driveFolders[static_cast<std::size_t>(best)];
        std::string rest = f == "/" ? hostPath.substr(1) : hostPath.substr(f.size());
        while (!rest.empty() && rest[0] == '/')
            rest.erase(0, 1);
        *below = rest;
    }
    return best;
}

std::string DosFormOf(const std::string& hostPath) {
    std::string below;
    const int drive = DriveOfHostPath(hostPath, &below);
    if (drive < 0) return hostPath;
    std::replace(below.begin(), below.end(), '/', '\\');
    return std::string(1, static_cast<char>('A' + drive)) + ":\\" + below;
}

std::string HostWorkingDirectory() {
    std::vector<char> buf(4096);
    // ERANGE only means the buffer is too small, so it doubles and tries again. Other failures,
    // such as a working directory that was deleted, fall back to the root.
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The exact spelling is tried first, then the one without trailing dots, and only then is the
// folder scanned, so an exact file wins over others that differ in case. lstat doesn't follow
// links, so a link with no target still counts as existing.
std::string MatchInFolder(const std::string& folder, std::string_view name) {
    if (name.empty()) return {};
    struct stat st {};
    const std::string exact(name);
    if (lstat(Join(folder, exact).c_str(), &st) == 0) return exact;
    const std::string_view trimmed = WithoutTrailingDots(name);
    if (trimmed.size() != name.size() && !trimmed.empty() && lstat(Join(folder, trimmed).c_str(), &st) == 0)
        return std::string(trimmed);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* e = readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (!EqualNoCase(entry, name) && !EqualNoCase(entry, trimmed)) continue;
        // Several spellings of one name: take the same one every time.
        if (found.empty() || entry < found) found = entry;
    }
    closedir(dir);
    return found;
}

// `base` is where the walk starts and `floor` the folder that ".." can't climb above. A leading
// "/" means the host's root, but after a drive letter it is a plain separator: /x is a host path,
// C:/x lies on drive C. Every component before the last must be an existing folder, while the last
// isn't looked up, so the name of a file to be created passes.
Error ResolveFolder(std::string_view dosPath, std::string& folder, std::string& lastName) {
    if (dosPath.empty()) return Error::PathNotFound;
    std::string base;
    std::string floor;
    std::string_view rest = dosPath;
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        const uint8_t drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(rest[0])) - 'A');
        floor = HostFolderOfDrive(drive);
        if (floor.empty()) return Error::InvalidDrive;
        rest.remove_prefix(2);
        if (!rest.empty() && IsSeparator(rest[0])) {
            base = floor;
        } else if (drive == CurrentDrive()) {
            base = HostWorkingDirectory();
            // The host's working directory may lie outside the current drive's folder, and the
            // walk then starts at the drive's root.
            if (DriveOfHostPath(base, nullptr) != drive) base = floor;
        } else {
            const std::string& below = State().driveDirectories[drive];
            base = below.empty() ? floor : Join(floor, below);
            if (!IsFolder(base)) base = floor;
        }
    } else if (rest[0] == '/') {
        // A native absolute host path.
        base = floor = "/";
    } else if (rest[0] == '\\') {
        floor = HostFolderOfDrive(CurrentDrive());
        base = floor;
    } else {
        base = HostWorkingDirectory();
        const int drive = DriveOfHostPath(base, nullptr);
        floor = drive >= 0 ? HostFolderOfDrive(static_cast<uint8_t>(drive)) : std::string("/");
    }

    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        std::size_t n = 0;
        while (n < rest.size() && !IsSeparator(rest[n]))
            ++n;
        if (n > 0) parts.push_back(rest.substr(0, n));
        rest.remove_prefix(n < rest.size() ? n + 1 : n);
    }
    const bool endsInSeparator = IsSeparator(dosPath.back());
    const std::size_t folders = endsInSeparator ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);

    std::string current = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i >= folders;
        if (part == ".") continue;
        // Works on the text of the path, so after a linked folder ".." returns to the folder that
        // holds the link.
        if (part == "..") {
            // DOS stays at the root of a drive; nothing climbs out of one.
            if (current != floor) current = Parent(current);
            continue;
        }
        if (last) {
            lastName = std::string(part);
            folder = current;
            return Error::None;
        }
        const std::string match = MatchInFolder(current, part);
        if (match.empty() || !IsFolder(Join(current, match))) return Error::PathNotFound;
        current = Join(current, match);
    }
    lastName.clear();
    folder = current;
    return Error::None;
}

// A last name that doesn't exist is no error: the path comes back as it would be created, and the
// caller finds out on use. The folder is resolved before NUL is checked, so NUL in a missing
// folder fails with PathNotFound.
std::optional<std::string> HostPath(std::string_view dosPath, Error& error) {
    std::string folder, name;
    error = ResolveFolder(dosPath, folder, name);
    if (error != Error::None) return std::nullopt;
    if (name.empty()) return folder;
    if (IsNullDevice(name)) return std::string("/dev/null");
    std::string match = MatchInFolder(folder, name);
    // A new name keeps the case it was given.
    if (match.empty()) match = std::string(WithoutTrailingDots(name));
    return Join(folder, match);
}

uint8_t AttributesOf(const std::string& name, const struct stat& st) {
    uint8_t a = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if (IsReadOnly(st)) a |= ATTR_READ_ONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= ATTR_HIDDEN;
    return a;
}

bool IsReadOnly(const struct stat& st) {
    // Only a file that nobody may write counts: 0444 is read-only, 0644 is not, even if this
    // process can't write it.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void PackedDateTime(time_t mtime, uint16_t& date, uint16_t& time) {
    tm local{};
    localtime_r(&mtime, &local);
    int year = local.tm_year + 1900;
    // DOS dates run from 1980 to 2107; times outside are pinned to the ends.
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:31 packs to 13, 45 and 15, or
    // 6DAFh, and reads back as 13:45:30.
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// Codes not listed, among them EACCES, EPERM and EROFS, become AccessDenied, so a failure never
// turns into Error::None.
Error ErrorOfErrno(int err) {
    switch (err) {
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Error::PathNotFound;
    case EMFILE:
    case ENFILE: return Error::TooManyOpenFiles;
    case EBADF: return Error::InvalidHandle;
    case ENOSPC:
    case EDQUOT: return Error::DiskFull;
    case EEXIST: return Error::FileExists;
    case EIO: return Error::GeneralFailure;
    default: return Error::AccessDenied;
    }
}

} // namespace pc::dos
