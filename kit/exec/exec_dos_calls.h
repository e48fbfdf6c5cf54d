#pragma once
// The few DOS calls of the resolver and the swapper whose answers this
// machine cannot be made to vary: the DOS version, the remote test of a
// handle (a network drive), the directory search (a critical error on the
// way) and the write (a full disk). Tests put in their own; InitExec puts
// the machine's back.

#include <cstdint>
#include <string_view>

#include "pc/dos/dos.h"

namespace kit {

struct ExecDosCalls {
    pc::dos::Version (*getVersion)() = pc::dos::GetVersion;
    pc::dos::Error (*ioctlIsRemoteHandle)(uint16_t handle,
                                          uint16_t& information) = pc::dos::IoctlIsRemoteHandle;
    pc::dos::Error (*findFirst)(std::string_view pattern, uint16_t attributes,
                                pc::dos::FindData& data) = pc::dos::FindFirst;
    pc::dos::Error (*write)(uint16_t handle, const void* buffer, uint16_t count,
                            uint16_t& done) = pc::dos::Write;
};

void SetExecDosCalls(const ExecDosCalls& calls);
const ExecDosCalls& DosCalls();

}  // namespace kit
