#pragma once
// The host's per-node files: read at start-up, written back at exit.

#include <cstdint>

#include "base/text.h"

namespace kit {

constexpr int OPEN_ATTEMPTS = 21;

void LoadDropFile();
void LoadHostConfig();
void LookUpConference(uint8_t number);

// HostDir + base name + node digit ("VLMDOOR.DA3").
base::Text NodeFileName(const char* baseName);

}  // namespace kit
