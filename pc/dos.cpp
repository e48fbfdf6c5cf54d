#include "pc/dos.h"

namespace pc::dos {

void Install(const Settings&) {}

}  // namespace pc::dos
