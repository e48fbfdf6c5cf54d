#pragma once
// The host's per-node files: read at start-up, written back at exit.

#include <cstdint>
#include <span>

#include "base/text.h"

namespace kit {

constexpr int OPEN_ATTEMPTS = 21;
// Conferences past this number are never looked up.
constexpr uint8_t CONFERENCE_MAX = 200;
constexpr const char* NO_MESSAGE_BASE = "NODIR";

void LoadDropFile();
void LoadHostConfig();
void LookUpConference(uint8_t number);

// HostDir + base name + node digit ("VLMDOOR.DA3").
base::Text NodeFileName(const char* baseName);

// The names the two records were read from, for writing them back.
base::Text DropFileName();
base::Text HostConfigName();

// Writes one record over the start of an existing host file with no other
// program allowed in (deny-all), the open tried OPEN_ATTEMPTS times; false
// when the file could not be opened or written. Nothing is reported.
bool WriteBackRecord(const base::Text& name, std::span<const uint8_t> record);

}  // namespace kit
