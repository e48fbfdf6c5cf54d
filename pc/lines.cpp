/*
 * Gives each of eight COM ports a loopback line when its setting is exactly "loopback", and null
 * otherwise; CheckLineForm answers every form with an empty string.
 */
#include <memory>

#include "pc/line.h"
#include "pc/line_loopback.h"

namespace pc::lines {

void Install(const Settings& settings) {
    for (int i = 0; i < 8; ++i) {
        if (settings.com[i] == "loopback") {
            SetComLine(i, std::make_unique<LoopbackLine>());
        } else {
            SetComLine(i, nullptr);
        }
    }
}

std::string CheckLineForm(const std::string&) { return {}; }

}  // namespace pc::lines
