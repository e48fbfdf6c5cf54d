// SplitPath: a file specification taken apart into drive, canonical
// directory, name and extension, with what DOS says exists there.

#include <cctype>
#include <string>
#include <vector>

#include "kit/exec/exec_internal.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"

namespace kit {

namespace {

constexpr uint8_t INT_CRITICAL_ERROR = 0x24;
constexpr uint8_t CRITICAL_IGNORE = 0;
constexpr char CRITICAL_HANDLER_NAME[] = "kit-exec-int24";

// DOS's limit for a directory after the drive.
constexpr std::size_t DIRECTORY_MAX = 66;
constexpr std::size_t NAME_MAX = 8;
constexpr std::size_t EXTENSION_MAX = 4;  // the dot and three characters

constexpr uint16_t SEARCH_EVERYTHING = pc::dos::ATTR_HIDDEN | pc::dos::ATTR_SYSTEM | pc::dos::ATTR_DIRECTORY;

pc::FarPtr CriticalErrorHandler() {
    ExecModule& g = ExecState();
    // Handlers go with every boot; one of the same name is still ours.
    if (pc::HandlerName(g.criticalErrorHandler) != CRITICAL_HANDLER_NAME) {
        g.criticalErrorHandler = pc::RegisterHandler(
            [](pc::Regs& r) {
                ExecState().criticalErrorSeen = true;
                r.SetAL(CRITICAL_IGNORE);
            },
            CRITICAL_HANDLER_NAME);
    }
    return g.criticalErrorHandler;
}

// While a path is checked a missing floppy or an unready drive must not stop
// everything for an "Abort, Retry, Fail?": the error is noted and ignored.
class CriticalErrorsIgnored {
public:
    CriticalErrorsIgnored() : previous_(pc::GetVector(INT_CRITICAL_ERROR)) {
        ExecState().criticalErrorSeen = false;
        pc::SetVector(INT_CRITICAL_ERROR, CriticalErrorHandler());
    }
    ~CriticalErrorsIgnored() { pc::SetVector(INT_CRITICAL_ERROR, previous_); }
    CriticalErrorsIgnored(const CriticalErrorsIgnored&) = delete;
    CriticalErrorsIgnored& operator=(const CriticalErrorsIgnored&) = delete;
    bool Seen() const { return ExecState().criticalErrorSeen; }

private:
    pc::FarPtr previous_;
};

uint16_t AttributeFlags(uint8_t attribute) {
    return static_cast<uint16_t>((attribute & 0x7F) << SPLIT_ATTRIBUTE_SHIFT);
}

// "C:" + "\" + what CurrentDirectory gives, with its closing "\".
std::string DirectoryFromCurrent(const std::string& current) {
    return current.empty() ? std::string("\\") : "\\" + current + "\\";
}

// The canonical form of `directory` on a drive whose current directory is
// `current`: each folder looked up with a directory search, "." and ".."
// taken as DOS takes them (never above the root), in DOS's upper case.
// Found by walking rather than by changing to the directory and reading it
// back: going back to the upper-cased current directory could land the
// host's working directory in another folder where two differ only in case.
bool Canonical(const std::string& driveText, const std::string& current, const std::string& directory,
               std::string& canonical) {
    std::vector<std::string> folders;
    const auto split = [](const std::string& path, std::vector<std::string>& into) {
        std::size_t start = 0;
        while (start < path.size()) {
            const auto end = path.find_first_of("/\\", start);
            const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
            if (!part.empty()) into.push_back(part);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    };
    if (directory.front() != '\\' && directory.front() != '/') split(current, folders);
    std::vector<std::string> given;
    split(directory, given);
    for (const std::string& part : given) {
        if (part == ".") continue;
        if (part == "..") {
            if (!folders.empty()) folders.pop_back();
            continue;
        }
        if (part.find_first_of("?*") != std::string::npos) return false;
        std::string path = driveText;
        for (const std::string& f : folders)
            path += "\\" + f;
        path += "\\" + part;
        pc::dos::FindData found;
        if (DosCalls().findFirst(path, SEARCH_EVERYTHING, found) != pc::dos::Error::None ||
            !(found.attribute & pc::dos::ATTR_DIRECTORY))
            return false;
        folders.push_back(UpperAscii(found.name));
    }
    canonical.clear();
    for (const std::string& f : folders)
        canonical += (canonical.empty() ? "" : "\\") + f;
    return true;
}

int Split(std::string_view s, bool directoriesAsNames, SplitResults& out) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    uint16_t flags = 0;
    uint8_t drive = 0;
    if (s.size() >= 2 && s[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(s[0]))) return -NAME_BAD_DRIVE_LETTER;
        drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(s[0])) - 'A');
        flags |= SPLIT_DRIVE;
        s.remove_prefix(2);
    } else {
        drive = pc::dos::CurrentDrive();
    }
    const std::string driveText{static_cast<char>('A' + drive), ':'};
    std::string current;
    if (pc::dos::CurrentDirectory(static_cast<uint8_t>(drive + 1), current) != pc::dos::Error::None)
        return -NAME_DRIVE_UNREADABLE;

    const auto slash = s.find_last_of("/\\");
    std::string directory(slash == std::string_view::npos ? std::string_view() : s.substr(0, slash + 1));
    std::string rest(slash == std::string_view::npos ? s : s.substr(slash + 1));
    if (!rest.empty() && rest.front() == '.') {
        // "." and ".." name directories; each further dot climbs one more.
        const std::size_t dots = rest.find_first_not_of('.');
        if (dots != std::string::npos) return -NAME_BAD;
        directory += rest.size() == 1 ? ".\\" : "..\\";
        for (std::size_t i = 2; i < rest.size(); ++i)
            directory += "..\\";
        rest.clear();
    }
    if (directory.size() > DIRECTORY_MAX) return -NAME_PATH_TOO_LONG;
    if (!directory.empty()) flags |= SPLIT_DIRECTORY;

    const auto dot = rest.find('.');
    std::string name = rest.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot);
    if (extension.find('.', 1) != std::string::npos) return -NAME_BAD;
    if (rest.find_first_of("?*") != std::string::npos) flags |= SPLIT_WILDCARDS;
    if (name.size() > NAME_MAX) name.resize(NAME_MAX);
    if (extension.size() > EXTENSION_MAX) extension.resize(EXTENSION_MAX);
    name = UpperAscii(name);
    extension = UpperAscii(extension);
    if (!name.empty()) flags |= SPLIT_NAME;
    if (!extension.empty()) flags |= SPLIT_EXTENSION;

    std::string canonical = current;
    if (!directory.empty() && !Canonical(driveText, current, directory, canonical))
        return -NAME_DIRECTORY_NOT_FOUND;
    std::string canonicalDirectory = DirectoryFromCurrent(canonical);

    if (!(flags & SPLIT_WILDCARDS)) {
        pc::dos::FindData found;
        if (!name.empty()) {
            const std::string path = driveText + canonicalDirectory + name + extension;
            if (DosCalls().findFirst(path, SEARCH_EVERYTHING, found) == pc::dos::Error::None) {
                if (!(found.attribute & pc::dos::ATTR_DIRECTORY)) {
                    flags |= SPLIT_EXISTS | AttributeFlags(found.attribute);
                } else if (directoriesAsNames) {
                    flags |= AttributeFlags(found.attribute);
                } else {
                    canonicalDirectory += name + extension + "\\";
                    name.clear();
                    extension.clear();
                    flags = static_cast<uint16_t>((flags & ~(SPLIT_NAME | SPLIT_EXTENSION)) |
                                                  SPLIT_DIRECTORY | AttributeFlags(found.attribute));
                }
            }
        } else if (canonical.empty()) {
            flags |= SPLIT_IS_DIRECTORY;  // a drive's root
        } else if (DosCalls().findFirst(driveText + "\\" + canonical, SEARCH_EVERYTHING, found) ==
                   pc::dos::Error::None) {
            flags |= AttributeFlags(found.attribute);
        }
    }

    out.drive = Text(driveText);
    out.directory = Text(canonicalDirectory);
    out.name = Text(name);
    out.extension = Text(extension);
    const std::string full = driveText + canonicalDirectory + name + extension;
    if (full.size() > DOS_PATH_MAX) return -NAME_PATH_TOO_LONG;
    out.fullPath = Text(full);
    return flags;
}

}  // namespace

int SplitPath(const Text& spec, bool directoriesAsNames) {
    ExecModule& g = ExecState();
    g.split = SplitResults{};
    int result = 0;
    {
        const CriticalErrorsIgnored ignored;
        SplitResults found;
        result = Split(spec.View(), directoriesAsNames, found);
        if (ignored.Seen()) result = -NAME_CRITICAL_ERROR;
        if (result >= 0) g.split = found;
    }
    return result;
}

const SplitResults& LastSplit() {
    return ExecState().split;
}

}  // namespace kit
