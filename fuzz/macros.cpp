// Random texts through the macro expander on a headless machine, in local
// mode (the clear of @CLS@ reaches the local screen only). The first byte
// picks the caller's flags (bit 0: ANSI, bit 1: the time limit's minutes
// negative); then come the caller's name and location, each a length byte
// and that many bytes, so values holding macros of their own (themselves
// included) are expanded in turn; the rest is the text.
// The expansion must end (the fuzzer's time-out catches one that does not),
// the result must fit in 255 bytes, and nothing before the text's first "@"
// may change: a text without one comes back as it went in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/text.h"
#include "fuzz/fuzz_input.h"
#include "kit/core/kit_state.h"
#include "kit/output/macros.h"
#include "kit/screen/ansi.h"
#include "pc/boot.h"
#include "pc/core/clock.h"

namespace {

using base::Text;
using fuzzing::Check;

constexpr uint8_t PICK_ANSI = 0x01;
constexpr uint8_t PICK_NEGATIVE_MINUTES = 0x02;

Text Field(fuzzing::Input& input) {
    return Text(input.Take(input.Byte()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    const uint8_t pick = input.Byte();
    kit::ResetKitState();
    kit::InitAnsi();
    kit::KitStateRecord& state = kit::KitState;
    state.AnsiCaller = (pick & PICK_ANSI) != 0;
    // No BBS.DAT there: its counters are "0" after the attempts.
    state.HostDir = "/nonexistent-host-folder/";
    state.DropFile.SetMinutesLeft((pick & PICK_NEGATIVE_MINUTES) ? -60 : 60);
    state.DropFile.SetUserName(Field(input));
    state.DropFile.SetLocation(Field(input));
    state.HostConfig.SetBoardName("@USERNAME@'s board");
    Text text(input.Rest());
    const std::string before = text.Str();
    kit::ExpandMacros(text);
    const std::string after = text.Str();
    Check(after.size() <= Text::MAX_LENGTH, "result longer than 255");
    const std::size_t at = before.find('@');
    if (at == std::string::npos) {
        Check(after == before, "a text without macros changed");
    } else {
        Check(after.compare(0, at, before, 0, at) == 0, "the text before the first @ changed");
    }
    return 0;
}
