/*
 * Defines the shared run record, which InitModules resets first.
 */
#include "kit/core/kit_state.h"

namespace kit {

KitStateRecord KitState;

// Nulls Port without closing it.
void ResetKitState() { KitState = KitStateRecord{}; }

}  // namespace kit
