#include "tools/hostfiles/commands.h"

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

#include "kit/core/host_records.h"
#include "tools/hostfiles/field_values.h"
#include "tools/hostfiles/text_form.h"

namespace hostfiles {

namespace {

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

std::string_view NoteFor(std::string_view kind) {
    for (const KindNote& k : KIND_NOTES)
        if (k.kind == kind) return k.note;
    return {};
}

constexpr const char* USAGE =
    "usage: hostfiles write KIND OUT [IN] | show FILE [KIND] | fields KIND | --help\n";

void Help(std::ostream& out) {
    out << "hostfiles: the stand-in for the host program. It writes the host's record files from\n"
           "a readable text form and shows existing files in the same form.\n"
           "\n"
           "  hostfiles write KIND OUT [IN]  build the file OUT from the text form in IN\n"
           "                                 (standard input when IN is left out or is -)\n"
           "  hostfiles show FILE [KIND]     print FILE in the text form\n"
           "  hostfiles fields KIND          list the fields of KIND with their offsets and types\n"
           "  hostfiles --help               this text\n"
           "\n"
           "Kinds, and the host files they are:\n";
    for (const kit::RecordLayout& layout : kit::HOST_RECORD_LAYOUTS) {
        char line[96];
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
           "Exit codes: 0 done; 1 input refused, or a file that could not be read or written;\n"
           "2 a command line this help does not describe.\n"
           "\n"
           "Examples:\n"
           "  hostfiles write dropfile VLMDOOR.DA1 dropfile.txt\n"
           "  hostfiles show LASTCALL.DAT > callers.txt\n"
           "  hostfiles fields config\n";
}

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
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        err << "hostfiles: cannot write " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    err << "hostfiles: cannot write " << path << ": " << std::strerror(ok ? errno : saved) << '\n';
    ::unlink(tmp.c_str());
    return false;
}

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
    if (!ParseTextForm(*layout, text, bytes, error)) {
        err << "hostfiles: " << source << ":" << error.line << ": " << error.message << '\n';
        err << "hostfiles: nothing written to " << outPath << '\n';
        return EXIT_REFUSED;
    }
    return WriteWhole(outPath, bytes, err) ? EXIT_DONE : EXIT_REFUSED;
}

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
    if (const std::string why = CheckFileSize(*layout, bytes.size()); !why.empty()) {
        err << "hostfiles: " << path << ": " << why << '\n';
        return EXIT_REFUSED;
    }
    out << FormatTextForm(*layout, bytes);
    return EXIT_DONE;
}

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
    char line[128];
    std::snprintf(line, sizeof line, "%6s %6s  %-30s %s\n", "offset", "bytes", "type", "field");
    out << line;
    const auto reserved = [&](std::size_t from, std::size_t to) {
        if (to <= from) return;
        std::snprintf(line, sizeof line, "%6zu %6zu  %-30s %s\n", from, to - from, "reserved", "(raw)");
        out << line;
    };
    std::size_t end = 0;
    for (const kit::RecordField& f : layout->fields) {
        reserved(end, f.offset);
        std::string name(f.name);
        if (f.type == kit::FieldType::TEXT_TABLE) name += "[0.." + std::to_string(f.entries - 1) + "]";
        std::snprintf(line, sizeof line, "%6zu %6zu  %-30s %s\n", f.offset, f.Bytes(), TypeName(f).c_str(),
                      name.c_str());
        out << line;
        end = f.End();
    }
    reserved(end, layout->size);
    return EXIT_DONE;
}

} // namespace

int RunHostFiles(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    if (args.empty()) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        Help(out);
        return EXIT_DONE;
    }
    if (command == "write") return Write(args, in, err);
    if (command == "show") return Show(args, out, err);
    if (command == "fields") return Fields(args, out, err);
    err << "hostfiles: no command \"" << command << "\"\n" << USAGE;
    return EXIT_USAGE;
}

} // namespace hostfiles
