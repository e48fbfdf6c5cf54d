// The COM lines of the settings: reading the line forms, making the lines at
// boot, and pumping them when they are due.

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pc/core/machine.h"
#include "pc/lines/connect.h"
#include "pc/lines/exec.h"
#include "pc/lines/fd.h"
#include "pc/lines/forms.h"
#include "pc/lines/listen.h"
#include "pc/lines/loopback.h"
#include "pc/lines/pty.h"
#include "pc/lines/stdio.h"
#include "pc/lines/tcp_internal.h"
#include "pc/lines/tty.h"
#include "pc/serial/line.h"

namespace pc::lines {

namespace {

constexpr int COM_PORTS = 8;
constexpr int MAX_FD_DIGITS = 9;

const char* const FORMS_EXPECTED =
    "unknown line form (expected listen:[ADDR:]PORT, connect:HOST:PORT, fd:N, stdio, pty, tty:/dev/..., "
    "exec:COMMAND or loopback)";

// Moves bytes between every COM line and its host resource when a line is
// due or the machine looks at the host, gives their descriptors to the idle
// wait, and closes them when the machine goes down. The ports only ever see the lines' buffers.
class LinePump final : public Device {
public:
    void Pump() override {
        for (int i = 0; i < COM_PORTS; ++i)
            if (Line* line = ComLine(i)) line->Pump();
    }
    int64_t NextDueUs() override {
        int64_t due = DUE_NEVER;
        for (int i = 0; i < COM_PORTS; ++i)
            if (Line* line = ComLine(i)) due = std::min(due, line->NextDueUs());
        return due;
    }
    // A line's own deadlines (a flush, a look at modem lines) are wake-ups.
    void AddPollFds(std::vector<pollfd>& fds) override {
        for (int i = 0; i < COM_PORTS; ++i)
            if (Line* line = ComLine(i)) line->AddPollFds(fds);
    }
    void WaitEnded(const std::vector<pollfd>& fds) override {
        for (int i = 0; i < COM_PORTS; ++i)
            if (Line* line = ComLine(i)) line->WaitEnded(fds);
    }
    void Shutdown() override { CloseAll(); }

    static void CloseAll() {
        for (int i = 0; i < COM_PORTS; ++i)
            if (Line* line = ComLine(i)) line->Close();
    }
};

struct LinesState {
    LinePump pump;
};

LinesState g_lines;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits the options off the end of `rest`: ",raw" or ",telnet" where the
// form speaks either (`modes`), and ",utf8" on every form that has them.
bool TakeOptions(std::string& rest, bool modes, LineForm& form, std::string& why) {
    const auto comma = rest.find(',');
    if (comma == std::string::npos) return true;
    const std::string options = rest.substr(comma + 1);
    rest.resize(comma);
    bool modeGiven = false;
    std::size_t from = 0;
    for (;;) {
        const auto end = options.find(',', from);
        const std::string option = options.substr(from, end == std::string::npos ? end : end - from);
        if (modes && (option == "raw" || option == "telnet")) {
            const bool telnet = option == "telnet";
            if (modeGiven && form.telnet != telnet) {
                why = "options 'raw' and 'telnet' exclude each other";
                return false;
            }
            form.telnet = telnet;
            modeGiven = true;
        } else if (option == "utf8") {
            form.utf8 = true;
        } else {
            why =
                "unknown option '" + option + "' (expected " + (modes ? "raw, telnet or utf8" : "utf8") + ")";
            return false;
        }
        if (end == std::string::npos) return true;
        from = end + 1;
    }
}

bool CheckPort(const std::string& port, bool zeroAllowed, std::string& why) {
    if (!AllDigits(port) || port.size() > 5 || std::atoi(port.c_str()) > 65535 ||
        (!zeroAllowed && std::atoi(port.c_str()) == 0)) {
        why = "bad port '" + port + "' (expected " + (zeroAllowed ? "0" : "1") + " to 65535)";
        return false;
    }
    return true;
}

// "PORT", "HOST:PORT" or "[V6]:PORT" into host and port.
bool SplitAddress(const std::string& text, bool hostRequired, LineForm& form, std::string& why) {
    std::string host, port;
    if (StartsWith(text, "[")) {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "bad address '" + text + "' (expected [ADDRESS]:PORT)";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.empty()) {
            why = "empty address in '" + text + "'";
            return false;
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            port = text;
        } else {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (host.find(':') != std::string::npos) {
                why = "bad address '" + text + "' (an IPv6 address goes in brackets: [ADDRESS]:PORT)";
                return false;
            }
            if (host.empty()) {
                why = "empty address in '" + text + "'";
                return false;
            }
        }
    }
    if (hostRequired && host.empty()) {
        why = "bad address '" + text + "' (expected HOST:PORT)";
        return false;
    }
    if (host.find_first_of(" \t") != std::string::npos) {
        why = "bad address '" + text + "'";
        return false;
    }
    if (!CheckPort(port, !hostRequired, why)) return false;
    form.host = host;
    form.port = port;
    return true;
}

[[noreturn]] void BadSetting(int index, const std::string& form, const std::string& why) {
    // Whatever was set up already (a child started, a terminal put in raw
    // mode) is put back before the program stops.
    LinePump::CloseAll();
    std::fprintf(stderr, "%s: bad setting PC_COM%d=%s: %s\n", program_invocation_short_name, index + 1,
                 PrintableSetting(form).c_str(), PrintableSetting(why).c_str());
    std::exit(2);
}

std::string CheckLineSettings(const Settings& settings) {
    for (int i = 0; i < COM_PORTS; ++i) {
        if (settings.com[i].empty()) continue;
        std::string why;
        if (!ParseLineForm(settings.com[i], why))
            return "bad setting PC_COM" + std::to_string(i + 1) + "=" + settings.com[i] + ": " + why;
    }
    return {};
}

// Registered when the program starts, so that reading the settings already
// rejects a malformed line form, before anything boots. It stays in the file
// of Install, which the boot calls, so that every program able to boot links
// it in: a static library leaves out an object file nobody calls into.
const bool g_checkRegistered = [] {
    AddSettingsCheck(CheckLineSettings);
    return true;
}();

// Boot waits here while a line still waits for its far end (a listen line's
// caller, a pty's program, an outgoing call), because the door checks carrier
// right after it opens the port. Waiting idles the machine, which sleeps on
// the lines' descriptors.
void WaitForFarEnds(const Settings& settings) {
    bool shown[COM_PORTS] = {};
    for (;;) {
        bool waiting = false;
        for (int i = 0; i < COM_PORTS; ++i) {
            auto* line = dynamic_cast<StreamLine*>(ComLine(i));
            if (!line) continue;
            if (!line->Failure().empty()) BadSetting(i, settings.com[i], line->Failure());
            if (!line->Waiting()) continue;
            waiting = true;
            if (!shown[i]) {
                const std::string message = line->WaitMessage();
                if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
                shown[i] = !message.empty();
            }
        }
        if (!waiting) return;
        Idle();
    }
}

} // namespace

std::optional<LineForm> ParseLineForm(const std::string& text, std::string& why) {
    LineForm form;
    if (text == "loopback") {
        form.kind = LineKind::Loopback;
    } else if (text == "stdio" || StartsWith(text, "stdio,") || text == "pty" || StartsWith(text, "pty,")) {
        std::string rest = text;
        if (!TakeOptions(rest, false, form, why)) return std::nullopt;
        form.kind = rest == "stdio" ? LineKind::Stdio : LineKind::Pty;
    } else if (StartsWith(text, "listen:") || StartsWith(text, "connect:")) {
        const bool listen = StartsWith(text, "listen:");
        form.kind = listen ? LineKind::Listen : LineKind::Connect;
        form.telnet = true;
        std::string rest = text.substr(listen ? 7 : 8);
        if (!TakeOptions(rest, true, form, why) || !SplitAddress(rest, !listen, form, why))
            return std::nullopt;
    } else if (StartsWith(text, "fd:")) {
        form.kind = LineKind::Fd;
        std::string rest = text.substr(3);
        if (!TakeOptions(rest, true, form, why)) return std::nullopt;
        if (!AllDigits(rest) || rest.size() > MAX_FD_DIGITS) {
            why = "bad descriptor '" + rest + "' (expected a number)";
            return std::nullopt;
        }
        form.fd = std::atoi(rest.c_str());
    } else if (StartsWith(text, "tty:")) {
        form.kind = LineKind::Tty;
        form.path = text.substr(4);
        if (form.path.empty() || form.path[0] != '/') {
            why = "bad device '" + form.path + "' (expected an absolute path such as /dev/ttyS0)";
            return std::nullopt;
        }
    } else if (StartsWith(text, "exec:")) {
        form.kind = LineKind::Exec;
        form.command = text.substr(5);
        if (form.command.find_first_not_of(" \t") == std::string::npos) {
            why = "no command after exec:";
            return std::nullopt;
        }
    } else {
        why = FORMS_EXPECTED;
        return std::nullopt;
    }
    return form;
}

namespace {

std::unique_ptr<StreamLine> MakeStreamLine(const LineForm& form, std::string& error) {
    switch (form.kind) {
    case LineKind::Listen: return ListenLine::Open(form.host, form.port, form.telnet, error);
    case LineKind::Connect: return ConnectLine::Open(form.host, form.port, form.telnet, error);
    case LineKind::Fd: return FdLine::Open(form.fd, form.telnet, error);
    case LineKind::Stdio: return StdioLine::Open(error);
    case LineKind::Pty: return PtyLine::Open(error);
    case LineKind::Tty: return TtyLine::Open(form.path, error);
    case LineKind::Exec: return ExecLine::Open(form.command, error);
    case LineKind::Loopback: break;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Line> MakeLine(const LineForm& form, std::string& error) {
    if (form.kind == LineKind::Loopback) return std::make_unique<LoopbackLine>();
    std::unique_ptr<StreamLine> line = MakeStreamLine(form, error);
    if (line && form.utf8) line->UseUtf8();
    return line;
}

void Install(const Settings& settings) {
    (void)g_checkRegistered;
    AttachDevice(&g_lines.pump);
    SetKeepAlive(settings.keepAliveS);
    for (int i = 0; i < COM_PORTS; ++i)
        SetComLine(i, nullptr);
    for (int i = 0; i < COM_PORTS; ++i) {
        if (settings.com[i].empty()) continue;
        std::string why;
        const auto form = ParseLineForm(settings.com[i], why);
        if (!form) BadSetting(i, settings.com[i], why);
        std::unique_ptr<Line> line = MakeLine(*form, why);
        if (!line) BadSetting(i, settings.com[i], why);
        SetComLine(i, std::move(line));
    }
    WaitForFarEnds(settings);
}

std::string CheckLineForm(const std::string& form) {
    std::string why;
    return ParseLineForm(form, why) ? std::string() : why;
}

} // namespace pc::lines
