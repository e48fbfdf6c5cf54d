// DoExec: resolution, redirection, the environment block, the swap decision
// and the swap around the child.

#include <string>

#include "kit/exec/exec_internal.h"
#include "kit/exec/swap.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"

namespace kit {

namespace {

using pc::dos::Error;

// The two option bits DoExec sets for itself; masking them off leaves what the caller asked for.
constexpr uint16_t SWAP_INTERNAL_OPTIONS = SWAP_FILE_UNIQUE | SWAP_KEEP_ENVIRONMENT;
constexpr uint8_t DOS_WITH_CREATE_UNIQUE = 3;

// In paragraphs. DOS can't satisfy a request for FFFFh paragraphs, and its refusal reports the
// largest free block; should the request succeed, the block is given straight back.
uint16_t LargestFreeBlock() {
    uint16_t segment = 0, largest = 0;
    if (pc::dos::AllocateMemory(0xFFFF, segment, largest) == Error::None) {
        pc::dos::FreeMemory(segment);
        return 0xFFFF;
    }
    return largest;
}

// A new environment block of the copy's entries, paragraph aligned as DOS
// blocks are. False when DOS has no room for it.
bool BuildEnvironmentBlock(ChildEnvironment& environment) {
    const std::string bytes = EnvironmentBlockBytes();
    // Rounds up to whole paragraphs: 17 bytes give (17 + 15) / 16 = 2. The closing NUL makes the
    // size at least 1, so zero paragraphs are never requested.
    const uint16_t paragraphs = static_cast<uint16_t>((bytes.size() + 15) / 16);
    uint16_t segment = 0, largest = 0;
    if (pc::dos::AllocateMemory(paragraphs, segment, largest) != Error::None) return false;
    // Runs to the end of the last paragraph, so the tail past the entries is zeroed rather than
    // left with old memory contents.
    for (uint32_t i = 0; i < static_cast<uint32_t>(paragraphs) * 16; ++i)
        pc::WriteByte(segment, static_cast<uint16_t>(i),
                      i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);
    environment.segment = segment;
    environment.paragraphs = paragraphs;
    return true;
}

bool SwapFileExists(const Text& name) {
    // The attributes make the search match hidden and system files too; without them a hidden swap
    // file would look like a free name.
    pc::dos::FindData found;
    return DosCalls().findFirst(name.View(), pc::dos::ATTR_HIDDEN | pc::dos::ATTR_SYSTEM, found) ==
           Error::None;
}

// Where the swap file goes, and how it is named. False drops the file.
bool ChooseSwapFile(uint16_t& options, Text& name) {
    Text directory;
    if (!FindSwapDirectory(directory)) return false;
    // From DOS 3 on only the directory is passed, and DOS makes up the name. Below that a free
    // name is searched for here: ZARNEX.SWP, then ZARNEX.SWQ and so on, until the letters run out.
    if (DosCalls().getVersion().major >= DOS_WITH_CREATE_UNIQUE) {
        options |= SWAP_FILE_UNIQUE;
        name = directory;
        return true;
    }
    name = directory;
    name.Append(SWAP_FILE_NAME);
    while (SwapFileExists(name))
        if (!NextSwapFileName(name)) return false;
    return true;
}

// The run time's vectors go back to what they were while the child runs,
// and the run time takes them over again after.
class RuntimeVectorsPutBack {
public:
    RuntimeVectorsPutBack() {
        for (const TakenVector& v : ExecState().takenVectors) {
            // Entry i belongs to takenVectors[i]; the destructor relies on this pairing.
            own_.push_back(pc::GetVector(v.number));
            pc::SetVector(v.number, v.previous);
        }
    }
    ~RuntimeVectorsPutBack() {
        const std::vector<TakenVector>& taken = ExecState().takenVectors;
        for (std::size_t i = 0; i < own_.size() && i < taken.size(); ++i)
            pc::SetVector(taken[i].number, own_[i]);
    }
    RuntimeVectorsPutBack(const RuntimeVectorsPutBack&) = delete;
    RuntimeVectorsPutBack& operator=(const RuntimeVectorsPutBack&) = delete;

private:
    std::vector<pc::FarPtr> own_;
};

uint16_t PrepareFailure(int prepared) {
    switch (prepared) {
    case PREPARE_LAYOUT: return EXEC_SWAP_LAYOUT;
    case PREPARE_CHAIN_DAMAGED: return EXEC_SWAP_CHAIN_DAMAGED;
    default: return EXEC_NO_SWAP_MEDIUM;
    }
}

}  // namespace

// Everything that can fail cheaply comes first: the name, the redirection, the environment block,
// the swap medium, then the hook. The child runs only after all of them pass.
uint16_t DoExec(const Text& program, const Text& parameters, uint16_t swapOptions, uint16_t needed,
                bool newEnvironment) {
    ExecModule& g = ExecState();
    ResolveInterpreter();
    Text path = program;
    const int type = ResolveProgram(path);
    // Folds the name error into the low byte: -3 gives 0203h, and plain not found (0) gives 0200h.
    if (type <= 0) return static_cast<uint16_t>(EXEC_NOT_FOUND | -type);
    Text line = parameters;
    if (type == PROGRAM_BATCH) {
        if (g.interpreterPath.Empty()) return EXEC_NOT_FOUND | NAME_NO_INTERPRETER;
        // A batch file can't be executed directly, so the interpreter runs it: "/c ", the path, a
        // space, the parameters.
        Text batch("/c ");
        batch.Append(path);
        batch.Append(" ");
        batch.Append(line);
        line = batch;
        path = g.interpreterPath;
    } else if (type == PROGRAM_INTERPRETER) {
        path = g.interpreterPath;
    }

    Redirection redirection;
    // Done after the batch line is built, so the redirection is cut from the final line and
    // applies to the interpreter running the batch.
    if (ParseRedirection(line, redirection) != 0) return EXEC_REDIRECTION;

    // The internal bits are DoExec's own: no options from the caller is
    // the child replacing the program whatever they say.
    const bool replace = (swapOptions & ~SWAP_INTERNAL_OPTIONS) == 0;
    uint16_t options = swapOptions;
    ChildEnvironment environment;
    if (newEnvironment && g.environmentCopied) {
        if (!BuildEnvironmentBlock(environment)) return EXEC_NO_ENVIRONMENT_MEMORY;
    } else {
        options |= SWAP_KEEP_ENVIRONMENT;
    }
    // Segment 0 means no block was built. Each return from here on must call this, or the block
    // stays allocated.
    const auto releaseEnvironment = [&] {
        if (environment.segment != 0) pc::dos::FreeMemory(environment.segment);
    };

    ReleasePreparedSwap();
    uint8_t method = SWAP_METHOD_REPLACE;
    if (!replace) {
        method = SWAP_METHOD_NONE;
        // Measured after the environment block is allocated, so that memory is already counted. An
        // equal size still swaps, which is why a needed of FFFFh always does.
        if (needed >= LargestFreeBlock()) {
            Text swapName;
            // Without a place for the file only that medium is dropped; EMS and XMS stay
            // candidates.
            if ((options & SWAP_FILE) && !ChooseSwapFile(options, swapName)) options &= ~SWAP_FILE;
            const int prepared = PrepareSwap(options, swapName);
            if (prepared < 0) {
                releaseEnvironment();
                return PrepareFailure(prepared);
            }
            method = static_cast<uint8_t>(prepared);
        }
    }

    // The swap is already prepared here, so a refusal has to release it as well as the environment
    // block.
    if (g.preExecHook) {
        const uint16_t answer = g.preExecHook(type, options, path, line);
        if (answer != 0) {
            ReleasePreparedSwap();
            releaseEnvironment();
            return answer;
        }
    }

    uint16_t result = 0;
    {
        // The inner scope ends right after the child, so the run time has its vectors again before
        // the clean-up below.
        const RuntimeVectorsPutBack putBack;
        result = SwapAndExec(method, path, line, environment, redirection);
    }
    releaseEnvironment();
    return result;
}

}  // namespace kit
