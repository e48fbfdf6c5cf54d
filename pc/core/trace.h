#pragma once
// Trace points, always compiled, switched on per category by PC_TRACE
// (PC_TRACE=uart,line or PC_TRACE=all). Lines go to standard error, or to the
// file PC_TRACE_FILE names, with the machine's monotonic time in front.

#include <cstdarg>
#include <string>

namespace pc {

enum class TraceCategory { Uart, Pic, Line, Telnet, Fossil, Modem, Zmodem, Dos, Bios, Keys, COUNT };

// Where trace lines go from now on: a file appended to, or standard error
// for an empty name.
void SetTraceFile(const std::string& path);
namespace trace_detail {
extern bool g_on[static_cast<int>(TraceCategory::COUNT)];
}  // namespace trace_detail

// Inline: hot paths ask before they format anything.
inline bool TraceOn(TraceCategory category) { return trace_detail::g_on[static_cast<int>(category)]; }
void EnableTrace(TraceCategory category, bool on);
void Trace(TraceCategory category, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace pc
