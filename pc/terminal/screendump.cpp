// The final screen as files: text for people and tests, attributes for golden
// comparisons, and raw video memory for pictures.

#include "pc/terminal/screendump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"
#include "pc/bios/bios.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"

namespace pc::screendump {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

class ScreenDumpDevice final : public Device {
public:
    std::string path;
    int64_t NextDueUs() override { return DUE_NEVER; }
    void Shutdown() override { WriteScreenDump(path); }
};

struct ScreenDumpModule {
    ScreenDumpDevice device;
};
ScreenDumpModule g_dump;

// Replaces the file's contents; on failure says why on standard error, since
// at shutdown there is nobody else to tell.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int savedErrno = errno;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok)
        std::fprintf(stderr, "screen dump: cannot write %s: %s\n", path.c_str(), std::strerror(savedErrno));
    return ok;
}

} // namespace

void Install(const Settings& settings) {
    if (settings.screenDump.empty()) return;
    g_dump.device.path = settings.screenDump;
    AttachDevice(&g_dump.device);
}

bool WriteScreenDump(const std::string& path) {
    const bios::VideoState v = bios::Video();
    const uint16_t pageStart = ReadWord(bda::SEGMENT, bda::PAGE_START);
    const std::size_t cells = static_cast<std::size_t>(v.rows) * v.columns;
    std::string bin(cells * 2, '\0');
    ReadBlock({v.segment, pageStart}, bin.data(), bin.size());

    std::string text, attrs;
    text.reserve(cells * 3 + v.rows);
    attrs.reserve(cells * 2 + v.rows);
    for (std::size_t row = 0; row < v.rows; ++row) {
        for (std::size_t col = 0; col < v.columns; ++col) {
            const std::size_t i = (row * v.columns + col) * 2;
            base::AppendUtf8(text, base::Cp437ToUnicode(static_cast<uint8_t>(bin[i])));
            const uint8_t attr = static_cast<uint8_t>(bin[i + 1]);
            attrs += HEX_DIGITS[attr >> 4];
            attrs += HEX_DIGITS[attr & 0x0F];
        }
        text += '\n';
        attrs += '\n';
    }
    // All three are attempted, so one bad path does not hide the others.
    const bool textOk = WriteWholeFile(path, text);
    const bool attrOk = WriteWholeFile(path + ".attr", attrs);
    const bool binOk = WriteWholeFile(path + ".bin", bin);
    return textOk && attrOk && binOk;
}

} // namespace pc::screendump
