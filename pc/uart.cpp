#include "pc/uart.h"

namespace pc::uart {

void Install(const Settings&) {}

}  // namespace pc::uart
