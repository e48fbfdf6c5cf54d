/*
 * Writes no file; a dump request always just returns false.
 */
#include "pc/screendump.h"

namespace pc::screendump {

void Install(const Settings&) {}

bool WriteScreenDump(const std::string&) { return false; }

}  // namespace pc::screendump
