#pragma once
// The program's module start-up list, in its fixed order: local console,
// local screen services, shared utilities, port registry and null driver,
// FOSSIL driver, UART driver, tick timers, port layer, protocol layer,
// program execution, toolkit core. Each module's exit routine links into the
// run time's exit chain in this order.

namespace kit {

void InitModules();

}  // namespace kit
