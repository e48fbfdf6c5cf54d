#pragma once
// PC_KEYS: keys typed on the local keyboard without a terminal, for tests and
// demos.

#include "pc/settings.h"

namespace pc::keyscript {

void Install(const Settings& settings);

}  // namespace pc::keyscript
