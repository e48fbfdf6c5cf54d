#pragma once
// Parts of the BIOS shared between its source files and the devices that
// feed it; not for guest code.

#include <cstdint>
#include <optional>

namespace pc::bios {

void InitKeyboardArea();
std::optional<uint16_t> PeekBufferedKey();
uint16_t TakeBufferedKey();

}  // namespace pc::bios
