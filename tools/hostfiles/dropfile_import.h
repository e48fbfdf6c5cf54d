#pragma once
// The common dropfiles of other boards (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)
// read into the node's own records, so the door can run on a board that
// writes only those.
//
// A board's dropfile is outside input: every text is cleaned of control
// bytes, taken as UTF-8 when it is valid UTF-8 that code page 437 can show
// (Linux boards write UTF-8) and as code page 437 otherwise, and cut to its
// field; numbers are checked and held to their field's range. The fields the
// door cannot run without (node, port, security level, minutes left) refuse
// the file when they are malformed; any other field that is not readable is
// left empty and named. Nothing of a field that has no place in the node's
// records is kept, the password least of all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/host_records.h"

namespace hostfiles {

enum class DropFormat { DOOR32, DOOR_SYS, DORINFO };

// The format a file name stands for, in any case: DOOR32.SYS, DOOR.SYS,
// DORINFO.DEF or DORINFOn.DEF (n a digit, the node).
std::optional<DropFormat> FormatForFileName(std::string_view fileName);
// "door32", "doorsys", "dorinfo" (for --format).
std::optional<DropFormat> FormatForName(std::string_view name);
// "DOOR32.SYS", "DOOR.SYS", "DORINFOn.DEF".
std::string_view FormatTitle(DropFormat format);

struct ImportOptions {
    // The file's own name, for the node digit of DORINFOn.DEF.
    std::string fileName;
    // The COM port a DOOR32.SYS caller is handed to (it names a socket or a
    // serial handle, not a port).
    uint8_t door32Com = 1;
    // The digit of the node's file names, for a node beyond 9.
    std::optional<uint8_t> nodeDigit;
    // The caller's name is their alias (handle) when the board gives one;
    // with this, the real name.
    bool realName = false;
};

// How the caller reaches the door.
enum class CallerLink {
    LOCAL,          // at the board's own keyboard: the door runs with -L
    SOCKET,         // a telnet socket the board hands over (DOOR32.SYS type 2)
    SERIAL_HANDLE,  // a serial line the board hands over (DOOR32.SYS type 1)
    COM_PORT,       // a COM port (DOOR.SYS, DORINFOn.DEF), on the standard streams on Linux boards
};

// A field the import set without the board's saying so.
struct InventedField {
    std::string field;  // the record field's name
    std::string value;  // as the text form shows it
    std::string why;
};

struct LeftOutField {
    std::size_t line;
    std::string what;  // "password", "alias"
};

struct ImportedCall {
    DropFormat format = DropFormat::DOOR32;
    kit::DropFileRecord dropFile;
    uint8_t nodeDigit = 0;  // of VLMDOOR.DA<d> and VELMORA.CF<d>
    CallerLink link = CallerLink::LOCAL;
    long handle = -1;  // the descriptor of SOCKET and SERIAL_HANDLE
    // What the board says about itself, as code page 437 texts. DOOR32.SYS
    // names only the board's software, which stands in for the name of a
    // board whose configuration is made new.
    std::optional<std::string> boardName;
    std::optional<std::string> sysopName;
    std::string software;
    std::vector<InventedField> invented;
    // Fields the board gave that have no place in the node's records, by
    // line, named but never with their values.
    std::vector<LeftOutField> leftOut;
    // Texts that had to be changed to fit: cut, or cleaned of control bytes.
    std::vector<std::string> changed;
};

struct ImportError {
    std::size_t line = 0;  // from 1; 0 for the file as a whole
    std::string message;
};

// Reads a board's dropfile. False, with the reason, when the file cannot
// serve a call.
bool ImportDropFile(DropFormat format, std::string_view bytes, const ImportOptions& options,
                    ImportedCall& call, ImportError& error);

// Sets what the call says about the board in the node's configuration.
// A configuration made new (`created`) also gets what the door needs of one:
// the toolkit's default colours, and `textDirectory` for its own screens;
// what the call does not say is named in `call.invented`.
void ApplyToConfig(ImportedCall& call, kit::HostConfigRecord& config, bool created,
                   const std::string& textDirectory);

// The import's report for the sysop: what was written, what was invented,
// changed and left out.
std::string ImportReport(const ImportedCall& call, const std::string& folder, bool configCreated);

}  // namespace hostfiles
