#include "pc/core/trace.h"

#include <cstdio>
#include <string>

#include "pc/core/clock.h"

namespace pc {

namespace {

const char* const NAMES[] = {"uart", "pic", "line", "telnet", "fossil", "modem", "zmodem", "dos", "bios", "keys"};

struct TraceSink {
    std::FILE* file = nullptr;  // a PC_TRACE_FILE opened for appending; null: standard error
    std::string path;
};
TraceSink g_sink;

std::FILE* Sink() { return g_sink.file ? g_sink.file : stderr; }

}  // namespace

void SetTraceFile(const std::string& path) {
    if (path == g_sink.path && (g_sink.file || path.empty())) return;
    if (g_sink.file) std::fclose(g_sink.file);
    g_sink = {};
    if (path.empty()) return;
    g_sink.file = std::fopen(path.c_str(), "a");
    // A file that cannot be opened after all (it went away since the
    // settings were read) leaves the trace on standard error.
    if (g_sink.file) g_sink.path = path;
}

namespace trace_detail {
bool g_on[static_cast<int>(TraceCategory::COUNT)] = {};
}  // namespace trace_detail

void EnableTrace(TraceCategory category, bool on) { trace_detail::g_on[static_cast<int>(category)] = on; }

void Trace(TraceCategory category, const char* format, ...) {
    if (!TraceOn(category) || format == nullptr) return;
    std::FILE* out = Sink();
    std::fprintf(out, "%12lld %-6s ", static_cast<long long>(MachineClock().MonotonicUs()),
                 NAMES[static_cast<int>(category)]);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace pc
