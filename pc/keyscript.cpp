/*
 * Ignores the settings it is given and does nothing else.
 */
#include "pc/keyscript.h"

namespace pc::keyscript {

void Install(const Settings&) {}

}  // namespace pc::keyscript
