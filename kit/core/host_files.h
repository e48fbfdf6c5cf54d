#pragma once
// The host's per-node files: read at start-up, written back at exit.

#include <cstdint>
#include <span>

#include "base/text.h"
#include "runtime/files.h"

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

// Opens a host file that the door only reads and other nodes read at the
// same time (BBS.DAT, LASTCALL.DAT, CONFER.CFG) for reading, with others
// allowed to read but not write: any number of nodes read it together, and
// a writer is kept out while they do, as they are kept out while it writes.
// A sharing refusal means a writer holds the file for a moment, so the open
// is tried again after a clock tick, OPEN_ATTEMPTS times in all; other
// errors are final. Gives the DOS error of the last attempt, 0 when open.
// FileMode is left as it was; I/O checking must be off.
int OpenSharedReadOnly(runtime::FileRec& file, const base::Text& name, uint16_t recordSize);
// Whether an open's error is a refusal of the sharing rules (the file is in
// use), not a missing file.
bool IsSharingRefusal(int dosError);

// Writes one record over the start of an existing host file with no other
// program allowed in (deny-all), the open tried OPEN_ATTEMPTS times; false
// when the file could not be opened or written. Nothing is reported.
bool WriteBackRecord(const base::Text& name, std::span<const uint8_t> record);

}  // namespace kit
