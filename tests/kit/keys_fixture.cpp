/*
 * Boots a simulated machine with the caller's port open over a loopback line, fills the kit's
 * global state for a call, and lets a test act on both ends of it. Output and input move only
 * while pc::Idle is called, so the helpers that read the line spin it first. Later events wait in
 * a list sorted by time and run when the machine pumps the timeline. For endings of the program,
 * RunCall forks, hooks an exit routine in the child and reads back the file that routine writes;
 * writer and reader must keep the same order of fields.
 */
#include "tests/kit/keys_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/serial/line.h"

namespace kit_testing {

namespace {

// A child that hangs is killed by its own alarm: a safety net, not a timing.
constexpr unsigned CHILD_LIMIT_SECONDS = 60;
// Exit code of a child whose body came back instead of ending the program. RunCall takes it as
// "not ended", so a body under test must not exit with 111 itself.
constexpr int BODY_RETURNED = 111;
// Idle calls the report allows the port to drain its output in.
constexpr int DRAIN_IDLE_CALLS = 20000;

// What the child's exit routine needs; set in the child only.
struct ChildRun {
    std::string reportPath;
    // Points into the child's own copy of the machine, as does port; neither is owned here.
    pc::LoopbackLine* far = nullptr;
    comm::SerialPort* port = nullptr;
    // Clock reading just before the body runs, the zero point of the reported elapsed time.
    int64_t startUs = 0;
    runtime::ExitRoutine previousExit = nullptr;
};
ChildRun g_child;

// The length in front lets a value hold newlines or any other byte: "a\nb" is written as 3, a
// newline, then the three bytes.
void PutField(std::ostream& out, const std::string& value) {
    out << value.size() << '\n' << value;
}

std::string GetField(std::istream& in) {
    std::size_t size = 0;
    in >> size;
    // Takes exactly the one newline behind the length. Skipping white space instead would eat the
    // start of a value such as "\r\nThe Sysop".
    in.get();
    std::string value(size, '\0');
    in.read(value.data(), static_cast<std::streamsize>(size));
    return value;
}

// Puts the previous routine back first, so that the rest of the exit chain runs after the report.
void ReportExit() {
    runtime::ExitProc = g_child.previousExit;
    // What the port still holds reaches the caller, as it would on a line
    // that gets time to drain.
    for (int i = 0; i < DRAIN_IDLE_CALLS && comm::TxPending(*g_child.port) != 0; ++i)
        pc::Idle();
    // An empty output count need not mean that the last bytes have reached the far end, so the
    // machine gets some more idle calls.
    for (int i = 0; i < 50; ++i)
        pc::Idle();
    std::ofstream out(g_child.reportPath, std::ios::binary);
    // RunCall reads these four fields in this order: sent bytes, hang-ups, elapsed milliseconds,
    // screen. The time is taken after the draining above and so includes it.
    PutField(out, g_child.far->FarRead());
    PutField(out, std::to_string(g_child.far->HangUps()));
    PutField(out, std::to_string((pc::MachineClock().MonotonicUs() - g_child.startUs) / 1000));
    PutField(out, LocalScreenText());
}

}  // namespace

// The moment is absolute, in microseconds. The stable sort keeps events for the same moment in the
// order they were added.
void Timeline::At(int64_t us, std::function<void()> action) {
    events_.push_back({us, std::move(action)});
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.us < b.us; });
}

void Timeline::Pump() {
    const int64_t now = pc::MachineClock().MonotonicUs();
    while (!events_.empty() && events_.front().us <= now) {
        // The action is moved out and its entry erased before it runs, because an action may call
        // At, which changes the list. An event it adds for a moment already due runs in this same
        // loop.
        const std::function<void()> action = std::move(events_.front().action);
        events_.erase(events_.begin());
        action();
        pc::NoteActivity();
    }
}

void CallTest::SetUp() {
    SimulatedMachine::SetUp();
    savedExit_ = runtime::ExitProc;
    settings.com[CALLER_COM] = "loopback";
    settings.pace = paced;
    // The registry and the driver are globals, so they start empty here and are emptied again in
    // TearDown; nothing is carried from one test to the next.
    comm::PortRegistry = {};
    comm::UartDriver = {};
    Reboot();
    pc::AttachDevice(&timeline);
    comm::InitPortRegistry();
    comm::InitUartDriver();
    comm::CommStatus = comm::ST_OK;
    comm::DriverTable.OpenPort(port_, CALLER_COM, RING_SIZE, outRingSize);
    ASSERT_NE(port_, nullptr) << "COM2 did not open, status " << comm::CommStatus;
    // Hang-ups are counted as drops of DTR, so the line has to be up before a test can see one.
    comm::SetDtrLine(*port_, true);
    comm::SetRtsLine(*port_, true);
    comm::ModemInit(modem_, *port_);
    ASSERT_NE(modem_, nullptr);
    Run();

    // The reset comes before the settings below, as it would undo them.
    kit::ResetKitState();
    kit::KitState.LocalMode = false;
    kit::KitState.CarrierCheck = true;
    // The limit is switched off although TimeLimit is 60 below, so long simulated waits do not run
    // into it while tests can still check the value.
    kit::KitState.TimeLimitOn = false;
    kit::KitState.AnsiCaller = true;
    kit::KitState.Port = port_;
    kit::KitState.Modem = modem_;
    kit::KitState.DropFile.SetScreenLength(24);
    kit::KitState.StartHour = 9;
    kit::KitState.StartMinute = 5;
    kit::KitState.TimeLimit = 60;
    kit::KitState.HostConfig.SetTextDirectory(base::Text(textDir.Path() + "/"));
    kit::InitWatchdog();
}

// The kit's state goes first because it holds plain pointers to the port and the modem. The
// timeline is a member of the fixture, so it is detached before the machine is torn down.
void CallTest::TearDown() {
    kit::ResetKitState();
    comm::ModemDone(modem_);
    comm::PortRegistryExit();
    runtime::ExitProc = savedExit_;
    comm::PortRegistry = {};
    comm::UartDriver = {};
    pc::DetachDevice(&timeline);
    SimulatedMachine::TearDown();
}

pc::LoopbackLine& CallTest::Far() {
    auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(CALLER_COM));
    if (line == nullptr) ADD_FAILURE() << "COM2 has no loopback line";
    return *line;
}

void CallTest::Caller(const std::string& bytes) {
    Far().FarWrite(bytes);
}

void CallTest::CallerAfterMs(int64_t ms, const std::string& bytes) {
    pc::LoopbackLine* far = &Far();
    // The bytes are captured by value, since the action runs long after this call has returned.
    // The factor 1000 turns milliseconds into the clock's microseconds.
    timeline.At(pc::MachineClock().MonotonicUs() + ms * 1000, [far, bytes] { far->FarWrite(bytes); });
}

void CallTest::LocalKeyAfterMs(int64_t ms, uint16_t key) {
    timeline.At(pc::MachineClock().MonotonicUs() + ms * 1000, [key] { pc::bios::PushKey(key); });
}

void CallTest::CarrierDropAfterMs(int64_t ms) {
    pc::LoopbackLine* far = &Far();
    timeline.At(pc::MachineClock().MonotonicUs() + ms * 1000, [far] { far->FarSetCarrier(false); });
}

void CallTest::Run(int idleCalls) {
    for (int i = 0; i < idleCalls; ++i)
        pc::Idle();
}

// Waits for the output to drain, but for no more than DRAIN_IDLE_CALLS idle calls, so a blocked
// port yields a short result and not an endless loop.
std::string CallTest::Sent() {
    for (int i = 0; i < DRAIN_IDLE_CALLS && comm::TxPending(*port_) != 0; ++i)
        pc::Idle();
    Run(50);
    return Far().FarRead();
}

int64_t CallTest::NowMs() {
    return pc::MachineClock().MonotonicUs() / 1000;
}

std::string LocalScreenText() {
    const pc::bios::VideoState video = pc::bios::Video();
    std::string screen;
    for (int row = 0; row < video.rows; ++row) {
        std::string line;
        // A cell is two bytes, character then attribute, and only the first is read. With 80
        // columns, row 1, column 2 is at (80 + 2) * 2 = 164.
        for (int column = 0; column < video.columns; ++column)
            line += static_cast<char>(
                pc::ReadByte(video.segment, static_cast<uint16_t>((row * video.columns + column) * 2)));
        // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line;
        screen += '\n';
    }
    screen.erase(screen.find_last_not_of('\n') + 1);
    return screen;
}

CallReport CallTest::RunCall(const std::function<void()>& body) {
    const std::string reportPath = reportDir.File("report");
    // Buffered output would be copied by the fork and could appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        alarm(CHILD_LIMIT_SECONDS);
        g_child.reportPath = reportPath;
        g_child.far = &Far();
        g_child.port = port_;
        g_child.startUs = pc::MachineClock().MonotonicUs();
        g_child.previousExit = runtime::ExitProc;
        // Hooked before the body starts, so a routine the body adds runs ahead of it and must pass
        // the chain on.
        runtime::ExitProc = ReportExit;
        body();
        // Leaves at once, without the exit chain and without running the rest of the test program
        // a second time in the child.
        _exit(BODY_RETURNED);
    }
    CallReport report;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return report;
    }
    int status = 0;
    // A signal can interrupt the wait; only then is it tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) report.exitCode = WEXITSTATUS(status);
    // Needs both a code other than 111 and a report file. Otherwise the remaining fields keep
    // their defaults.
    report.ended = report.exitCode != BODY_RETURNED && testing_support::FileExists(reportPath);
    if (!report.ended) return report;
    std::ifstream in(reportPath, std::ios::binary);
    report.sent = GetField(in);
    report.hangUps = std::stoi(GetField(in));
    report.elapsedMs = std::stoll(GetField(in));
    report.screen = GetField(in);
    return report;
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // The backslash is escaped too, as \x5C, so a real ESC byte (\x1B) cannot be confused with
        // those four characters sent as text.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace kit_testing
