#pragma once
// Calling EXEC as a program does: the parameter block, the command tail and
// an environment block in memory of the program's own, and the standard
// handles redirected by forcing them onto files.

#include <optional>
#include <string>
#include <vector>

#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"

namespace dos_exec_testing {

// Runs `program` with the tail; `environment` given builds a block of those
// strings, none passes `environmentSegment` (0: the program's own). The
// blocks are the program's and freed afterwards.
inline pc::dos::Error CallExec(const std::string& program, const std::string& tail,
                               const std::optional<std::vector<std::string>>& environment = std::nullopt,
                               uint16_t environmentSegment = 0) {
    using namespace pc::dos;
    uint16_t block = 0, largest = 0, env = 0;
    if (AllocateMemory(0x20, block, largest) != Error::None) return Error::InsufficientMemory;
    // Parameter block at 0, FCBs at 10h and 20h, the tail at 40h.
    const uint16_t tailOffset = 0x40, fcb1 = 0x10, fcb2 = 0x20;
    pc::WriteByte(block, tailOffset, static_cast<uint8_t>(tail.size()));
    for (std::size_t i = 0; i < tail.size(); ++i)
        pc::WriteByte(block, static_cast<uint16_t>(tailOffset + 1 + i), static_cast<uint8_t>(tail[i]));
    pc::WriteByte(block, static_cast<uint16_t>(tailOffset + 1 + tail.size()), TAIL_END);
    std::size_t used = 0;
    ParseFileName(tail, PARSE_SKIP_SEPARATORS, {block, fcb1}, used);
    ParseFileName(tail.substr(used), PARSE_SKIP_SEPARATORS, {block, fcb2}, used);
    if (environment) {
        std::string bytes;
        for (const std::string& s : *environment)
            bytes += s + '\0';
        bytes += '\0';
        if (AllocateMemory(static_cast<uint16_t>((bytes.size() + 15) / 16), env, largest) != Error::None) {
            FreeMemory(block);
            return Error::InsufficientMemory;
        }
        for (std::size_t i = 0; i < bytes.size(); ++i)
            pc::WriteByte(env, static_cast<uint16_t>(i), static_cast<uint8_t>(bytes[i]));
    }
    pc::WriteWord(block, EPB_ENVIRONMENT, environment ? env : environmentSegment);
    pc::WriteDword(block, EPB_TAIL, (static_cast<uint32_t>(block) << 16) | tailOffset);
    pc::WriteDword(block, EPB_FCB1, (static_cast<uint32_t>(block) << 16) | fcb1);
    pc::WriteDword(block, EPB_FCB2, (static_cast<uint32_t>(block) << 16) | fcb2);
    const Error e = Exec(program, {block, 0});
    FreeMemory(block);
    if (env) FreeMemory(env);
    return e;
}

// Handle `target` names `path` (created, or opened for reading) for the
// scope, and is put back at its end, the way a program redirects a child's
// standard handles.
class Redirect {
public:
    Redirect(uint16_t target, const std::string& path, bool input) : target_(target) {
        using namespace pc::dos;
        uint16_t file = 0;
        ok_ = (input ? Open(path, ACCESS_READ, file) : Create(path, 0, file)) == Error::None &&
              Duplicate(target, saved_) == Error::None && ForceDuplicate(file, target) == Error::None &&
              Close(file) == Error::None;
    }
    ~Redirect() {
        pc::dos::ForceDuplicate(saved_, target_);
        pc::dos::Close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    bool Ok() const { return ok_; }

private:
    uint16_t target_;
    uint16_t saved_ = 0;
    bool ok_ = false;
};

}  // namespace dos_exec_testing
