// Until the sysop's hot keys land, no local key is one.
#include "kit/console/hotkeys.h"

namespace kit {

bool SysopHotKey(uint8_t) { return false; }

}  // namespace kit
