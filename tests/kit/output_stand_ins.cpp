// A stand-in for the conference lookup of the host files, which the macro
// tests reach before that module is in the tree. It is weak, so the real
// routine wins as soon as it is linked; this file goes when it is.

#include "kit/core/host_files.h"

namespace kit {

[[gnu::weak]] void LookUpConference(uint8_t) {}

}  // namespace kit
