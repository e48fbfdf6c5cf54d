/*
 * Prints diagnostic lines for the categories that have been switched on, each stamped with the
 * machine clock's microseconds and the category's name. The first line printed settles where the
 * output goes, and that choice is kept.
 */
#include "pc/trace.h"

#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"

namespace pc {

namespace {

bool g_on[static_cast<int>(TraceCategory::COUNT)] = {};
// Indexed by the category's value, so the order has to match TraceCategory.
const char* const NAMES[] = {"uart", "pic", "line", "telnet", "fossil", "modem", "zmodem", "dos", "bios", "keys"};

std::FILE* Sink() {
    static std::FILE* sink = [] {
        const char* file = std::getenv("PC_TRACE_FILE");
        std::FILE* f = file ? std::fopen(file, "a") : nullptr;
        return f ? f : stderr;
    }();
    return sink;
}

}  // namespace

bool TraceOn(TraceCategory category) { return g_on[static_cast<int>(category)]; }

void EnableTrace(TraceCategory category, bool on) { g_on[static_cast<int>(category)] = on; }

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
    // Flushed after each line, so what was traced before a crash is not lost.
    std::fflush(out);
}

}  // namespace pc
