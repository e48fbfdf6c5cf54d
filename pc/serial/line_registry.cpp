/*
 * Keeps the lines of COM ports 0 to 7 in one owning table and gives Line its default behaviour.
 * Other indexes read as no line. News from a line moves its count before waking the devices.
 */
#include <array>

#include "pc/core/machine.h"
#include "pc/serial/line.h"

namespace pc {

namespace {

std::array<std::unique_ptr<Line>, 8>& Lines() {
    static std::array<std::unique_ptr<Line>, 8> lines;
    return lines;
}

}  // namespace

int64_t Line::NextDueUs() { return DUE_NEVER; }

std::size_t Line::SendBlock(const uint8_t* bytes, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count && CanSend()) Send(bytes[sent++]);
    return sent;
}

void Line::NoteChange() {
    ++changes_;
    WakeDevices();
}

void Line::NoteInput(bool wasEmpty) {
    if (wasEmpty) inputSinceUs_ = MachineNowUs();
    NoteChange();
}

Line* ComLine(int index) { return index >= 0 && index < 8 ? Lines()[index].get() : nullptr; }

// The old line is destroyed here, so pointers to it from ComLine go stale; with an index out of
// range the new line is destroyed instead.
void SetComLine(int index, std::unique_ptr<Line> line) {
    if (index >= 0 && index < 8) Lines()[index] = std::move(line);
}

bool FossilServesComLine(const Settings& settings, int index) {
    return settings.fossil && index >= 0 && index < 8;
}

void SetComLineBinary(int index, bool binary) {
    if (Line* line = ComLine(index)) line->SetBinary(binary);
}

void HandOverComLines() {
    for (const auto& line : Lines())
        if (line) line->HandOver();
}

}  // namespace pc
