// PC_KEYS scripts: the input is the setting's value. The parser either
// refuses it with a reason that names a character of the script, or gives
// steps that are each a pause within the limit or a key a PC keyboard
// gives, never more steps than the script has bytes. Read as a setting, the
// same script must get the same verdict, with the reason in the setting's
// message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/key_checks.h"
#include "pc/core/settings.h"
#include "pc/terminal/keyscript.h"

namespace {

using fuzzing::Check;
using pc::keyscript::ScriptStep;

// The character a reason names, from its " at character N".
std::size_t NamedCharacter(const std::string& reason) {
    static constexpr std::string_view AT = " at character ";
    const std::size_t at = reason.rfind(AT);
    if (at == std::string::npos) return 0;
    std::size_t n = 0;
    for (std::size_t i = at + AT.size(); i < reason.size() && reason[i] >= '0' && reason[i] <= '9'; ++i)
        n = n * 10 + static_cast<std::size_t>(reason[i] - '0');
    return n;
}

void CheckStep(const ScriptStep& step) {
    if (step.pauseMs >= 0) {
        Check(step.pauseMs <= pc::keyscript::MAX_PAUSE_MS, "a pause beyond the limit");
        Check(step.key == pc::terminal::KeyPress{}, "a pause that also holds a key");
    } else {
        Check(step.pauseMs == -1, "a step that is neither key nor pause");
        Check(fuzzing::ValidKey(step.key), "a key word no PC keyboard gives");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto steps = pc::keyscript::ParseKeyScript(script, why);
    if (steps) {
        Check(steps->size() <= script.size(), "more steps than bytes");
        for (const ScriptStep& step : *steps)
            CheckStep(step);
    } else {
        const std::size_t at = NamedCharacter(why);
        Check(at >= 1 && at <= script.size(), "a refusal that names no character of the script");
    }

    // Only where the string can be an environment variable at all.
    if (script.find('\0') != std::string::npos) return 0;
    std::string error;
    const auto settings = pc::ParseSettings({{"PC_KEYS", script}}, error);
    Check(settings.has_value() == steps.has_value(), "the setting and the parser disagree");
    if (!settings)
        Check(error == "bad setting PC_KEYS=" + script + ": " + why, "the setting hides the reason");
    return 0;
}
