#pragma once
// The virtual UARTs: one at each COM address whose port has a line.

#include "pc/settings.h"

namespace pc::uart {

void Install(const Settings& settings);

}  // namespace pc::uart
