/*
 * Runs the command line of the hostfiles tool, turning each command into reads and writes of
 * record files and an exit code. RunHostFiles picks a handler by the first argument; the handler
 * checks its arguments, settles the record layout or dropfile format, and only then reads input.
 * Results go to out and complaints to err, with EXIT_USAGE for a bad command line and EXIT_REFUSED
 * for bad input or failed file access. Write and Import finish parsing before WriteWhole touches a
 * target, so input that cannot be parsed changes no file.
 */
#include "tools/hostfiles/commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/ascii.h"
#include "base/installed_files.h"
#include "kit/core/host_records.h"
#include "tools/hostfiles/dropfile_import.h"
#include "tools/hostfiles/field_values.h"
#include "tools/hostfiles/text_form.h"

namespace hostfiles {

namespace {

// Both views point at string literals, so NoteFor can hand a note out by value with no question of
// who owns it.
struct KindNote {
    std::string_view kind;
    std::string_view note;
};

// What each file is, for the help and the field lists.
constexpr KindNote KIND_NOTES[] = {
    {"dropfile",
     "the caller and the call; the door writes it back at exit. A flag is on for any byte but 0."},
    {"config", "the board as one node sees it; the door writes it back at exit."},
    {"conference", "one record per conference; conference n is record n-1 (0 and 1 are both the first). "
                   "A flag is on for any byte but 0."},
    {"boardstats", "the board's call counters; the door shows those of the last record."},
    {"lastcall", "one record per call, oldest first. A flag counts only when its byte is exactly 1."},
};

// Gives an empty view for a kind without a row in KIND_NOTES, so a layout added without a note
// still lists its fields, with an empty line where the note would stand.
std::string_view NoteFor(std::string_view kind) {
    for (const KindNote& k : KIND_NOTES)
        if (k.kind == kind) return k.note;
    return {};
}

// The short form for mistakes: it goes to err along with EXIT_USAGE, while the full Help text goes
// to out because the user asked for it.
constexpr const char* USAGE = "usage: hostfiles write KIND OUT [IN] | show FILE [KIND] | fields KIND |\n"
                              "       import [OPTION...] DROPFILE [FOLDER] | --help\n";

// The table of kinds is built from HOST_RECORD_LAYOUTS at run time, so a new layout appears in it
// by itself. The file names in the paragraph after the table are fixed text and have to be changed
// by hand.
void Help(std::ostream& out) {
    out << "hostfiles: the stand-in for the host program. It writes the host's record files from\n"
           "a readable text form and shows existing files in the same form.\n"
           "\n"
           "  hostfiles write KIND OUT [IN]  build the file OUT from the text form in IN\n"
           "                                 (standard input when IN is left out or is -)\n"
           "  hostfiles show FILE [KIND]     print FILE in the text form\n"
           "  hostfiles fields KIND          list the fields of KIND with their offsets and types\n"
           "  hostfiles import [OPTION...] DROPFILE [FOLDER]\n"
           "                                 write the node's dropfile and configuration from\n"
           "                                 another board's dropfile (below)\n"
           "  hostfiles --help               this text\n"
           "\n"
           "Kinds, and the host files they are:\n";
    for (const kit::RecordLayout& layout : kit::HOST_RECORD_LAYOUTS) {
        char line[96];
        // The kind is copied into a std::string so that %s gets a terminated string; the
        // temporaries live until the call is over. snprintf cuts a row at 95 characters instead of
        // overrunning line.
        std::snprintf(line, sizeof line, "  %-11s %-17s %s of %zu bytes\n", std::string(layout.kind).c_str(),
                      FileNamePattern(layout).c_str(), layout.severalRecords ? "records" : "one record",
                      layout.size);
        out << line;
    }
    out << "show tells the kind from the file name (in any case: VLMDOOR.DA?, VELMORA.CF?,\n"
           "CONFER.CFG, BBS.DAT, LASTCALL.DAT); give KIND for a file named otherwise.\n"
           "\n"
           "The text form, one item a line:\n"
           "  # comment               on a line of its own or after a value\n"
           "  Name = value            a field, named as \"hostfiles fields KIND\" lists it (case does\n"
           "                          not matter); a field left out stays all zero\n"
           "  Name[3] = \"...\"         entry 3 of a table (the computer-type names)\n"
           "  [record]                starts a record, for the kinds that hold several; lines\n"
           "                          before the first [record] open the first record\n"
           "  raw OFFSET = 4D 41 ...  bytes from OFFSET in the record, in hex pairs, for bytes no\n"
           "                          field covers (reserved ranges, bytes after a text's length);\n"
           "                          they are set after the named fields\n"
           "Values:\n"
           "  texts    in double quotes; code page 437 written as its UTF-8 glyphs (░ ▒ ▓ │ ─ é °),\n"
           "           control bytes as C escapes: \\e or \\x1b for ESC, \\xHH for any byte,\n"
           "           \\a \\b \\t \\n \\v \\f \\r \\0, and \\\\ and \\\" for the backslash and the quote\n"
           "  numbers  decimal (-5, 28800) or hexadecimal (0x2F8), within the field's type\n"
           "  flags    on or off, 1 or 0 (another byte value as a number, 0..255)\n"
           "\n"
           "show prints every named field, the table entries that are not empty and raw lines\n"
           "for every other byte that is not zero, so writing what show printed gives the file\n"
           "back byte for byte.\n"
           "\n"
           "write refuses, naming the line, with exit code 1 and without writing anything: an\n"
           "unknown field, a value that does not fit its field (a text longer than its width, a\n"
           "number out of range, a character with no code page 437 form), a field given twice\n"
           "in one record, and any malformed line. show refuses a file that is not whole\n"
           "records of its kind.\n"
           "\n"
           "import reads a board's DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (told by its name, in\n"
           "any case) and writes VLMDOOR.DAn and VELMORA.CFn for its node n into FOLDER (the\n"
           "dropfile's own folder when left out). A configuration already there is kept, and\n"
           "only what the board says about itself (its name, the sysop's name) is set in it;\n"
           "a new one gets the toolkit's colours and its screens' folder. The report names\n"
           "every field the import had to invent, every text it changed to fit, and what the\n"
           "board gave that has no place in the node's files (never a password). Texts are\n"
           "taken as UTF-8 where they are valid UTF-8 code page 437 can show, control bytes\n"
           "are taken out, and each text is cut to its field. Options:\n"
           "  --format door32|doorsys|dorinfo  for a dropfile named otherwise\n"
           "  --com N         the COM port a DOOR32.SYS caller is handed to (1 to 8; 1)\n"
           "  --node D        the digit of the node's file names, for a node beyond 9\n"
           "  --real-name     the caller's real name, not the alias the board shows\n"
           "  --quiet         no report\n"
           "  --start         no report; print the node digit, the COM port, the line for it\n"
           "                  (fd:N,telnet, fd:N, stdio or local) and the driver (uart or\n"
           "                  fossil), for lastcall-board\n"
           "\n"
           "Exit codes: 0 done; 1 input refused, or a file that could not be read or written;\n"
           "2 a command line this help does not describe.\n"
           "\n"
           "Examples:\n"
           "  hostfiles write dropfile VLMDOOR.DA1 dropfile.txt\n"
           "  hostfiles show LASTCALL.DAT > callers.txt\n"
           "  hostfiles fields config\n"
           "  hostfiles import /bbs/temp/node1/door32.sys /srv/lastcall/node1\n";
}

// On an unknown kind this prints the list of known ones itself and returns null, so callers return
// EXIT_USAGE without another message.
const kit::RecordLayout* KindArgument(const std::string& kind, std::ostream& err) {
    const kit::RecordLayout* layout = kit::FindLayout(kind);
    if (!layout) {
        err << "hostfiles: no kind \"" << kind << "\"; the kinds are";
        for (const kit::RecordLayout& l : kit::HOST_RECORD_LAYOUTS)
            err << ' ' << l.kind;
        err << '\n';
    }
    return layout;
}

// Binary mode keeps the bytes exactly as stored, which the size checks and the copy into a record
// rely on. An empty file is a success with empty bytes; the caller decides whether that size will
// do.
bool ReadWhole(const std::string& path, std::string& bytes, std::ostream& err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err << "hostfiles: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        err << "hostfiles: cannot read " << path << '\n';
        return false;
    }
    return true;
}

// Writes beside the target and renames over it, so a failure part-way never
// leaves a half-written host file.
bool WriteWhole(const std::string& path, const std::string& bytes, std::ostream& err) {
    // The temporary sits in the target's own folder, because rename cannot cross file systems.
    // mkstemp replaces the six X in place, which is why it gets tmp.data() and why tmp holds the
    // real name afterwards.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        err << "hostfiles: cannot write " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    // mkstemp creates the file for its owner alone. The umask can only be read by setting it, so
    // it is set to 0 and put back at once; with a mask of 022 the file ends up as 0644, like an
    // ordinary new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    // write may take only part of the data, so done moves on by what was accepted: if 600 of 1000
    // bytes go out, the next call gets the last 400. An interrupted call is repeated, and a return
    // of 0 counts as a failure so that the loop cannot spin. Empty bytes skip the loop and give an
    // empty file.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Kept here because close and unlink could overwrite the errno of a failed fchmod or write.
    const int saved = errno;
    // close stands first in the expression, as && would skip it after an earlier failure and leave
    // the descriptor open.
    ok = (::close(fd) == 0) && ok;
    // The new file replaces the old one in a single step, and only once its data is complete. Past
    // this line the write has failed, so the temporary is removed and the old target stays as it
    // was.
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    err << "hostfiles: cannot write " << path << ": " << std::strerror(ok ? errno : saved) << '\n';
    ::unlink(tmp.c_str());
    return false;
}

// args[0] is the command itself, so KIND and OUT make three arguments and the optional IN a
// fourth.
int Write(const std::vector<std::string>& args, std::istream& in, std::ostream& err) {
    if (args.size() < 3 || args.size() > 4) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const kit::RecordLayout* layout = KindArgument(args[1], err);
    if (!layout) return EXIT_USAGE;
    const std::string& outPath = args[2];
    std::string text;
    std::string source = "standard input";
    if (args.size() == 4 && args[3] != "-") {
        source = args[3];
        if (!ReadWhole(source, text, err)) return EXIT_REFUSED;
    } else {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string bytes;
    FormError error;
    // The whole text becomes bytes in memory first. On an error outPath has not been opened yet,
    // which is what the second message tells the user.
    if (!ParseTextForm(*layout, text, bytes, error)) {
        err << "hostfiles: " << source << ":" << error.line << ": " << error.message << '\n';
        err << "hostfiles: nothing written to " << outPath << '\n';
        return EXIT_REFUSED;
    }
    return WriteWhole(outPath, bytes, err) ? EXIT_DONE : EXIT_REFUSED;
}

// A KIND on the command line wins, and the file name is then not looked at. Each refusal returns
// before anything goes to out, so output redirected to a file holds no partial listing after an
// error.
int Show(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args.size() > 3) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const std::string& path = args[1];
    const kit::RecordLayout* layout = nullptr;
    if (args.size() == 3) {
        layout = KindArgument(args[2], err);
        if (!layout) return EXIT_USAGE;
    } else {
        // Only the last path component is matched: /srv/node1/LASTCALL.DAT is looked up as
        // LASTCALL.DAT.
        const std::size_t slash = path.find_last_of('/');
        layout = kit::LayoutForFileName(slash == std::string::npos ? path : path.substr(slash + 1));
        if (!layout) {
            err << "hostfiles: cannot tell the kind of " << path << " from its name; give it: hostfiles show "
                << path << " KIND\n";
            return EXIT_USAGE;
        }
    }
    std::string bytes;
    if (!ReadWhole(path, bytes, err)) return EXIT_REFUSED;
    // CheckFileSize answers with a reason, or with an empty string when the size suits the layout.
    // It comes before FormatTextForm so that only whole records are formatted.
    if (const std::string why = CheckFileSize(*layout, bytes.size()); !why.empty()) {
        err << "hostfiles: " << path << ": " << why << '\n';
        return EXIT_REFUSED;
    }
    out << FormatTextForm(*layout, bytes);
    return EXIT_DONE;
}

// Walks the fields and prints the gaps between them as reserved rows, so the listing accounts for
// the record from offset 0 to its full size. This relies on the layout listing its fields by
// rising offset.
int Fields(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const kit::RecordLayout* layout = KindArgument(args[1], err);
    if (!layout) return EXIT_USAGE;
    out << layout->kind << ": " << FileNamePattern(*layout) << ", "
        << (layout->severalRecords ? "records" : "one record") << " of " << layout->size << " bytes\n"
        << NoteFor(layout->kind) << "\n\n";
    // One buffer serves the heading, the field rows and the reserved lambda, which captures it by
    // reference. Each row is sent to out before the next one overwrites it.
    char line[128];
    std::snprintf(line, sizeof line, "%6s %6s  %-30s %s\n", "offset", "bytes", "type", "field");
    out << line;
    // Covers the range from the first offset up to, but not including, the second: a field ending
    // at 25 followed by one at 30 gives a row with offset 25 and 5 bytes. Fields that touch leave
    // an empty range and print nothing.
    const auto reserved = [&](std::size_t from, std::size_t to) {
        if (to <= from) return;
        std::snprintf(line, sizeof line, "%6zu %6zu  %-30s %s\n", from, to - from, "reserved", "(raw)");
        out << line;
    };
    std::size_t end = 0;
    for (const kit::RecordField& f : layout->fields) {
        reserved(end, f.offset);
        std::string name(f.name);
        // A table of 4 entries is shown as Name[0..3], the indexes the text form uses.
        if (f.type == kit::FieldType::TEXT_TABLE) name += "[0.." + std::to_string(f.entries - 1) + "]";
        std::snprintf(line, sizeof line, "%6zu %6zu  %-30s %s\n", f.offset, f.Bytes(), TypeName(f).c_str(),
                      name.c_str());
        out << line;
        end = f.End();
    }
    // Bytes after the last field have no following field to trigger their row, so the tail is
    // printed here.
    reserved(end, layout->size);
    return EXIT_DONE;
}

// A board's dropfile is a few hundred bytes; anything far larger is no
// dropfile, and is not read whole.
constexpr std::size_t DROPFILE_BYTES_MAX = 64 * 1024;

// Reads at most one byte over the limit. That extra byte is enough to tell a file of exactly 65536
// bytes, which is accepted, from a longer one.
bool ReadDropFile(const std::string& path, std::string& bytes, std::ostream& err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err << "hostfiles: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    bytes.resize(DROPFILE_BYTES_MAX + 1);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only badbit is treated as an error.
    if (f.bad()) {
        err << "hostfiles: cannot read " << path << '\n';
        return false;
    }
    // gcount is the number of bytes that really arrived. Cutting to it drops the zero bytes added
    // by the first resize, which would otherwise be parsed as content.
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    if (bytes.size() > DROPFILE_BYTES_MAX) {
        err << "hostfiles: " << path << " is no dropfile: more than " << DROPFILE_BYTES_MAX << " bytes\n";
        return false;
    }
    return true;
}

// The file of that name in the folder, in whatever case it was written
// there (the door finds it so), or the name as given when there is none.
std::string NodeFile(const std::string& folder, const std::string& name) {
    // A folder that cannot be opened is no error at this point: the name is returned as given, and
    // the later write reports the trouble.
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::string found;
        // With velmora.cf1 in the folder, a request for VELMORA.CF1 gives the lower-case path, so
        // the existing file is replaced and no second one appears beside it. If several spellings
        // exist, the first that readdir returns is used.
        while (const dirent* entry = ::readdir(dir))
            if (base::EqualNoCase(entry->d_name, name)) {
                found = entry->d_name;
                break;
            }
        ::closedir(dir);
        if (!found.empty()) return folder + "/" + found;
    }
    return folder + "/" + name;
}

// The folder of the toolkit's own screens in a new configuration: the
// installed ones, as a path the DOS view takes (the names built from it are
// cut to 79 characters, and "CHATSTART.ANS" is the longest); else the
// node folder's own.
std::string ToolkitScreensFolder() {
    // Together with the limit below this allows a folder path of up to 66 characters, since 66 +
    // 13 is 79.
    constexpr std::size_t LONGEST_SCREEN = 13;
    constexpr std::size_t DOS_PATH_MAX = 79;
    const std::string data = base::InstalledDataFolder();
    // An empty result means that no installed folder can be used; ApplyToConfig stores the empty
    // text and words its report to match.
    if (data.empty()) return {};
    // TEXT/ is joined without a separator, so data has to end in a slash.
    const std::string text = data + "TEXT/";
    if (text.size() + LONGEST_SCREEN > DOS_PATH_MAX) return {};
    struct stat st {};
    return ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? text : std::string();
}

// Gives the four parts the help lists for --start, in that order and separated by blanks. Node 1
// with a telnet socket on descriptor 7, handed to COM1 with the UART driver, gives "1 1
// fd:7,telnet uart".
std::string StartLine(const ImportedCall& call) {
    const std::string handle = std::to_string(call.handle);
    std::string line;
    switch (call.link) {
    case CallerLink::LOCAL: line = "local"; break;
    case CallerLink::SOCKET: line = "fd:" + handle + ",telnet"; break;
    case CallerLink::SERIAL_HANDLE: line = "fd:" + handle; break;
    case CallerLink::COM_PORT: line = "stdio"; break;
    }
    return std::to_string(call.nodeDigit) + " " + std::to_string(call.dropFile.ComPort()) + " " + line + " " +
           (call.dropFile.SerialDriver() == kit::DRIVER_FOSSIL ? "fossil" : "uart") + "\n";
}

// Works in a fixed order: options, format, folder, dropfile, existing configuration, then the two
// writes. Whatever can refuse the input comes before the first write. The configuration is written
// first, and the dropfile is not attempted if that fails.
int Import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ImportOptions options;
    std::optional<DropFormat> format;
    bool quiet = false;
    bool start = false;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last fails the tests below and falls through to
        // the unknown-option branch, which then adds the hint about the lacking value.
        const bool hasValue = i + 1 < args.size();
        if (a == "--format" && hasValue) {
            format = FormatForName(args[++i]);
            if (!format) {
                err << "hostfiles: no dropfile format \"" << args[i]
                    << "\"; the formats are door32, doorsys and dorinfo\n";
                return EXIT_USAGE;
            }
        } else if ((a == "--com" || a == "--node") && hasValue) {
            // Stepping i here also keeps the loop from taking the value for a path on its next
            // turn.
            const std::string& v = args[++i];
            const bool com = a == "--com";
            const int low = com ? 1 : 0;
            const int high = com ? 8 : 9;
            // Exactly one digit is accepted, so --com 0, --com 9 and --node 12 are refused and the
            // conversion below stays within the range.
            if (v.size() != 1 || v[0] < '0' + low || v[0] > '0' + high) {
                err << "hostfiles: " << a << " takes " << low << " to " << high << ", not \"" << v << "\"\n";
                return EXIT_USAGE;
            }
            if (com)
                options.door32Com = static_cast<uint8_t>(v[0] - '0');
            else
                options.nodeDigit = static_cast<uint8_t>(v[0] - '0');
        } else if (a == "--real-name") {
            options.realName = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--start") {
            start = true;
        } else if (a.starts_with("--")) {
            err << "hostfiles: import has no option \"" << a << "\""
                << (hasValue ? "" : " (or it lacks its value)") << '\n'
                << USAGE;
            return EXIT_USAGE;
        } else {
            // An argument without a leading double dash counts as a path, even one with a single
            // dash.
            paths.push_back(a);
        }
    }
    if (paths.empty() || paths.size() > 2) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const std::string& path = paths[0];
    // The importer needs the name as well as the bytes, because a DORINFOn.DEF carries its node
    // number only in its name.
    options.fileName = path;
    if (!format) format = FormatForFileName(path);
    if (!format) {
        err << "hostfiles: cannot tell the format of " << path
            << " from its name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF); give it with --format\n";
        return EXIT_USAGE;
    }
    std::string folder = paths.size() == 2 ? paths[1] : std::string();
    // door.sys gives ".", /door.sys gives "/" and /bbs/node1/door.sys gives /bbs/node1. An empty
    // FOLDER argument is treated as left out.
    if (folder.empty()) {
        const std::size_t slash = path.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string bytes;
    if (!ReadDropFile(path, bytes, err)) return EXIT_REFUSED;
    ImportedCall call;
    ImportError error;
    if (!ImportDropFile(*format, bytes, options, call, error)) {
        err << "hostfiles: " << path;
        if (error.line) err << ":" << error.line;
        err << ": " << error.message << '\n' << "hostfiles: nothing written\n";
        return EXIT_REFUSED;
    }

    const std::string digit = std::to_string(call.nodeDigit);
    const std::string configPath = NodeFile(folder, "VELMORA.CF" + digit);
    kit::HostConfigRecord config;
    struct stat st {};
    const bool created = ::stat(configPath.c_str(), &st) != 0;
    if (!created) {
        std::string old;
        if (!ReadWhole(configPath, old, err)) return EXIT_REFUSED;
        // The size is checked before the copy below, which has no bound of its own: a longer file
        // would run past the end of the record.
        if (old.size() != kit::HOST_CONFIG_SIZE) {
            err << "hostfiles: " << configPath << " is no configuration: " << old.size() << " bytes, not "
                << kit::HOST_CONFIG_SIZE << "\nhostfiles: nothing written\n";
            return EXIT_REFUSED;
        }
        // The existing bytes are the starting point, so what ApplyToConfig does not set is written
        // back unchanged.
        std::copy(old.begin(), old.end(), reinterpret_cast<char*>(config.View().data()));
    }
    // Has to run before ImportReport, because it adds the configuration's invented values to the
    // call.
    ApplyToConfig(call, config, created, ToolkitScreensFolder());
    // Passing the size keeps zero bytes inside a record from ending the string early.
    const auto asString = [](auto view) {
        return std::string(reinterpret_cast<const char*>(view.data()), view.size());
    };
    if (!WriteWhole(configPath, asString(config.View()), err) ||
        !WriteWhole(NodeFile(folder, "VLMDOOR.DA" + digit), asString(call.dropFile.View()), err))
        return EXIT_REFUSED;
    // The start line replaces the report, and it is printed even when --quiet is given too.
    if (start)
        out << StartLine(call);
    else if (!quiet)
        out << ImportReport(call, folder, created);
    return EXIT_DONE;
}

}  // namespace

int RunHostFiles(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    if (args.empty()) {
        err << USAGE;
        return EXIT_USAGE;
    }
    // Handlers receive args whole, so their own arguments begin at index 1.
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        Help(out);
        return EXIT_DONE;
    }
    if (command == "write") return Write(args, in, err);
    if (command == "show") return Show(args, out, err);
    if (command == "fields") return Fields(args, out, err);
    if (command == "import") return Import(args, out, err);
    err << "hostfiles: no command \"" << command << "\"\n" << USAGE;
    return EXIT_USAGE;
}

}  // namespace hostfiles
