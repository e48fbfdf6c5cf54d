// The caller's bytes through GetKey: the wait, the port read and the ANSI
// cursor-key decoding with its ESC window, on a simulated machine with the
// caller on a loopback line. The first input byte seeds the cut points, the
// second the pauses; the rest (at most MAX_BYTES) is what the caller sends,
// in pieces, each piece either right after the one before or after a pause
// well beyond the ESC window. A pause is counted from the moment the door has
// taken every byte sent before it: reading keys takes the door time too, so a
// pause counted from when the bytes were sent could end inside the window of
// an ESC read late. Every key must be the one a plain
// decoding of the stream gives: NUL is no key; ESC with nothing after it
// before a pause is ESC; ESC "[" and a final letter A B C D H K (either case)
// is a cursor key; any other byte after ESC or ESC "[" is itself. No key is
// 0, every key is the caller's, nothing is left unread at the end, and no
// wait ends the program.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "fuzz/fuzz_input.h"
#include "kit/console/keys.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "runtime/exit.h"

namespace {

using fuzzing::Check;

constexpr uint8_t CALLER_COM = 1;
constexpr uint16_t RING_SIZE = 4096;
constexpr std::size_t MAX_BYTES = 1024;
// Twice the window of ESC_WAIT_POLLS polls at one idle step (1 ms) each, so
// an ESC before a pause stands alone; far shorter than the inactivity warning.
constexpr int64_t PAUSE_US = 4'000'000;
// A byte that is no part of any sequence ends the stream, so the last
// GetKey never waits for a byte that will not come.
constexpr uint8_t GUARD = 'g';
constexpr int SETTLE_IDLE_CALLS = 50;

struct Piece {
    bool afterPause;
    std::string bytes;
};

// Hands the caller's pieces to the line: one right after the other, or, for
// a piece after a pause, PAUSE_US after the door has taken the last byte
// before it.
class CallerFeed : public pc::Device {
public:
    void Start(std::vector<Piece> pieces, pc::LoopbackLine* far, comm::SerialPort* port) {
        pieces_ = std::move(pieces);
        next_ = 0;
        far_ = far;
        port_ = port;
        drainedAtUs_ = NOT_DRAINED;
    }
    void Pump() override {
        while (next_ < pieces_.size()) {
            if (pieces_[next_].afterPause && !PauseOver()) return;
            far_->FarWrite(pieces_[next_].bytes);
            ++next_;
            pc::NoteActivity();
        }
    }
    bool Done() const { return next_ >= pieces_.size(); }

private:
    static constexpr int64_t NOT_DRAINED = -1;
    bool PauseOver() {
        if (far_->ToPortPending() != 0 || comm::RxPending(*port_) != 0) {
            drainedAtUs_ = NOT_DRAINED;
            return false;
        }
        const int64_t now = pc::MachineClock().MonotonicUs();
        if (drainedAtUs_ == NOT_DRAINED) drainedAtUs_ = now;
        if (now - drainedAtUs_ < PAUSE_US) return false;
        drainedAtUs_ = NOT_DRAINED;
        return true;
    }

    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
    pc::LoopbackLine* far_ = nullptr;
    comm::SerialPort* port_ = nullptr;
    int64_t drainedAtUs_ = NOT_DRAINED;
};

struct Harness {
    CallerFeed feed;
    pc::LoopbackLine* far = nullptr;
    comm::SerialPort* port = nullptr;
};

void EndedTheProgram() {
    std::fprintf(stderr, "fuzz check failed: a key wait ended the program (exit code %d)\n",
                 runtime::ExitCode);
    std::abort();
}

Harness& Machine() {
    static Harness* harness = [] {
        auto* h = new Harness;
        pc::Settings settings;
        settings.screen = pc::ScreenMode::Off;
        settings.com[CALLER_COM] = "loopback";
        pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
        pc::Boot(settings);
        pc::AttachDevice(&h->feed);
        comm::InitPortRegistry();
        comm::InitUartDriver();
        comm::DriverTable.OpenPort(h->port, CALLER_COM, RING_SIZE, RING_SIZE);
        Check(h->port != nullptr, "the caller's port opens");
        h->far = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(CALLER_COM));
        Check(h->far != nullptr, "COM2 is a loopback line");
        kit::ResetKitState();
        kit::KitState.LocalMode = false;
        kit::KitState.CarrierCheck = true;
        kit::KitState.TimeLimitOn = false;
        kit::KitState.AnsiCaller = true;
        kit::KitState.Port = h->port;
        kit::InitWatchdog();
        runtime::ExitProc = EndedTheProgram;
        return h;
    }();
    return *harness;
}

uint8_t CursorCode(uint8_t final) {
    switch (final) {
    case 'A':
    case 'a': return kit::KEY_UP;
    case 'B':
    case 'b': return kit::KEY_DOWN;
    case 'C':
    case 'c': return kit::KEY_RIGHT;
    case 'D':
    case 'd': return kit::KEY_LEFT;
    case 'H':
    case 'h': return kit::KEY_HOME;
    case 'K':
    case 'k': return kit::KEY_END;
    default: return 0;
    }
}

// The keys the stream stands for. pausedAfter[i]: a pause comes between
// byte i and byte i + 1.
std::vector<uint8_t> ExpectedKeys(const std::string& stream, const std::vector<bool>& pausedAfter) {
    std::vector<uint8_t> keys;
    std::size_t i = 0;
    // The next byte that is a key (NUL is none), from position i on.
    auto nextKey = [&](std::size_t& at) -> int {
        while (at < stream.size() && stream[at] == '\0')
            ++at;
        if (at >= stream.size()) return -1;
        return static_cast<uint8_t>(stream[at++]);
    };
    for (;;) {
        const int first = nextKey(i);
        if (first < 0) return keys;
        // The window sees any byte, a NUL too; a pause outlasts it.
        if (first != 27 || i >= stream.size() || pausedAfter[i - 1]) {
            keys.push_back(static_cast<uint8_t>(first));
            continue;
        }
        const int second = nextKey(i);
        if (second < 0) return keys;
        if (second != '[') {
            keys.push_back(static_cast<uint8_t>(second));
            continue;
        }
        const int final = nextKey(i);
        if (final < 0) return keys;
        const uint8_t code = CursorCode(static_cast<uint8_t>(final));
        keys.push_back(code != 0 ? code : static_cast<uint8_t>(final));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Harness& h = Machine();
    fuzzing::Input input(data, size);
    fuzzing::Cuts cuts(input.Byte());
    uint32_t pauses = 0x2545F491u ^ (input.Byte() * 0x01000193u);
    std::string stream(input.Take(MAX_BYTES));
    stream += static_cast<char>(GUARD);

    // Cut the stream, each piece after the one before or after a pause.
    std::vector<Piece> pieces;
    std::vector<bool> pausedAfter(stream.size(), false);
    bool pauseNext = false;
    for (std::size_t pos = 0; pos < stream.size();) {
        std::size_t len = cuts.Next();
        if (len == 0) continue;
        if (len > stream.size() - pos) len = stream.size() - pos;
        pieces.push_back({pauseNext, stream.substr(pos, len)});
        pos += len;
        pauses ^= pauses << 13;
        pauses ^= pauses >> 17;
        pauses ^= pauses << 5;
        pauseNext = (pauses & 3) == 0;
        if (pauseNext) pausedAfter[pos - 1] = true;
    }
    const std::vector<uint8_t> expected = ExpectedKeys(stream, pausedAfter);

    comm::RxDiscard(*h.port);
    h.feed.Start(std::move(pieces), h.far, h.port);
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const uint8_t key = kit::GetKey();
        Check(key != 0, "GetKey returned 0");
        Check(kit::KitState.LastKeyRemote, "a caller's key counted as local");
        if (key != expected[n]) {
            std::fprintf(stderr, "key %zu: got %u, expected %u\n", n, key, expected[n]);
            Check(false, "a key that the stream does not give");
        }
    }
    for (int i = 0; i < SETTLE_IDLE_CALLS; ++i)
        pc::Idle();
    Check(h.feed.Done(), "the caller's stream was not all sent");
    Check(h.far->ToPortPending() == 0 && comm::RxPending(*h.port) == 0,
          "bytes left unread after the last key");
    // Whatever the door wrote (a warning) is of no interest here.
    h.far->FarRead();
    return 0;
}
