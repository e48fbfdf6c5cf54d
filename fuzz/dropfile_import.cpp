// Another board's dropfile read by hostfiles import. The first byte picks
// the format (low two bits: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF) and whether
// the real name is asked for (bit 2); the rest is the file.
//
// A refusal names a line the file has (or none, for the file as a whole) in
// one line. An accepted file gives records whose texts hold no control byte,
// a node digit and a COM port the door can name, and a report of lines
// without control bytes; the same file imports to the same records again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "kit/core/host_records.h"
#include "tools/hostfiles/dropfile_import.h"
#include "tools/hostfiles/field_values.h"

namespace {

using fuzzing::Check;
using hostfiles::DropFormat;

constexpr uint8_t PICK_FORMAT_MASK = 0x03;
constexpr uint8_t PICK_REAL_NAME = 0x04;
constexpr DropFormat FORMATS[] = {DropFormat::DOOR32, DropFormat::DOOR_SYS, DropFormat::DORINFO,
                                  DropFormat::DOOR32};
constexpr const char* FILE_NAMES[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO3.DEF", "DOOR32.SYS"};

bool HasControl(std::string_view s, bool lineEndsAllowed) {
    return std::any_of(s.begin(), s.end(), [&](char c) {
        const uint8_t b = static_cast<uint8_t>(c);
        return (b < 0x20 || b == 0x7F) && !(lineEndsAllowed && c == '\n');
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    const uint8_t pick = input.Byte();
    const std::size_t which = pick & PICK_FORMAT_MASK;
    const std::string_view text = input.Rest();
    hostfiles::ImportOptions options;
    options.fileName = FILE_NAMES[which];
    options.realName = (pick & PICK_REAL_NAME) != 0;

    hostfiles::ImportedCall call;
    hostfiles::ImportError error;
    if (!hostfiles::ImportDropFile(FORMATS[which], text, options, call, error)) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        Check(error.line <= lines, "a refusal names a line the file does not have");
        Check(!error.message.empty() && !HasControl(error.message, false), "a refusal that is not one line");
        return 0;
    }
    for (const kit::RecordField& f : kit::DROPFILE_FIELDS)
        if (f.type == kit::FieldType::TEXT)
            Check(!HasControl(hostfiles::ReadText(call.dropFile.View(), f, 0), false),
                  "a control byte reached a text of the dropfile");
    Check(call.nodeDigit <= 9, "a node digit beyond 9");
    Check(call.dropFile.ComPort() <= 8, "a COM port beyond 8");
    Check((call.link == hostfiles::CallerLink::LOCAL) == (call.dropFile.LocalCall() != 0),
          "a local call that is not marked local, or the other way round");

    kit::HostConfigRecord config;
    hostfiles::ApplyToConfig(call, config, true, "TEXT/");
    for (const kit::RecordField* f : {&kit::HC_BOARD_NAME, &kit::HC_SYSOP_NAME})
        Check(!HasControl(hostfiles::ReadText(config.View(), *f, 0), false),
              "a control byte reached a name of the configuration");
    Check(!HasControl(hostfiles::ImportReport(call, "node", true), true),
          "a control byte reached the report");

    hostfiles::ImportedCall again;
    Check(hostfiles::ImportDropFile(FORMATS[which], text, options, again, error) &&
              std::equal(again.dropFile.View().begin(), again.dropFile.View().end(),
                         call.dropFile.View().begin()),
          "the same file imports differently");
    return 0;
}
