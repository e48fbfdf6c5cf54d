// The module's state, its start, the pre-exec hook and the run time's
// vectors.

#include <cctype>

#include "kit/exec/exec_internal.h"
#include "pc/core/cpu.h"

namespace kit {

namespace {

ExecModule g_exec;

}  // namespace

ExecModule& ExecState() {
    return g_exec;
}

void InitExec() {
    g_exec = ExecModule{};
    ResetSwap();
}

void SetPreExecHook(PreExecHook hook) {
    g_exec.preExecHook = std::move(hook);
}

void TakeOverVector(uint8_t number, pc::FarPtr handler) {
    g_exec.takenVectors.push_back({number, pc::GetVector(number)});
    pc::SetVector(number, handler);
}

void SetExecDosCalls(const ExecDosCalls& calls) {
    g_exec.dos = calls;
}

const ExecDosCalls& DosCalls() {
    return g_exec.dos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace kit
