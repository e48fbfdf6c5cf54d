#pragma once

#include "base/ascii.h"
// State and helpers shared by the files of the resolver and DoExec. Nothing
// outside kit/exec includes this.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/exec/exec.h"
#include "kit/exec/exec_dos_calls.h"
#include "pc/core/memory.h"

namespace kit {

// The longest full name kept: 80 characters, which the 81-byte name fields
// of the resident area hold with their NUL.
constexpr std::size_t DOS_PATH_MAX = 80;

struct TakenVector {
    uint8_t number = 0;
    pc::FarPtr previous;
};

struct ExecModule {
    bool interpreterResolved = false;
    Text interpreterPath;
    // The environment copy: entries in DOS order, "" where one was removed.
    // Kept whole (a host PATH can be longer than a text).
    bool environmentCopied = false;
    std::vector<std::string> environment;
    SplitResults split;
    PreExecHook preExecHook;
    std::vector<TakenVector> takenVectors;
    ExecDosCalls dos;
    // The ignore-and-record critical-error handler SplitPath puts in.
    pc::FarPtr criticalErrorHandler;
    bool criticalErrorSeen = false;
};
ExecModule& ExecState();

// The value of NAME in the environment children get (the copy, else DOS's),
// whole.
std::string EnvironmentValue(std::string_view name);
// The bytes of a new environment block: the copy's entries that are not
// empty, each with its NUL, and the closing NUL.
std::string EnvironmentBlockBytes();

// Resolves COMSPEC, else COMMAND.COM, once.
void ResolveInterpreter();

using base::EqualNoCase;
using base::UpperAscii;
bool IsBlank(char c);

// Resets the swapper's part of the module state.
void ResetSwap();

}  // namespace kit
