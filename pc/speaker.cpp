#include "pc/speaker.h"

namespace pc::speaker {

void Install(const Settings&) {}

}  // namespace pc::speaker
