#include "pc/console.h"

namespace pc::console {

void Install(const Settings&) {}

}  // namespace pc::console
