// Display files. A file goes to the caller and the local screen one
// character at a time through the output pipeline, so the code translators
// never see a whole pipe code, macro or @X code: a file arrives as stored,
// except that every line end is sent as CR LF (and BEL goes in quiet mode).
// ANSI sequences in it pass unchanged and the local emulator follows them
// across the one-character writes.

#include "kit/output/display.h"

#include "comm/port_io.h"
#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "kit/screen/shared_file.h"
#include "runtime/io.h"

namespace kit {

namespace {

// DOS keeps a name in an 80-byte buffer with its terminating zero.
constexpr std::size_t MAX_NAME = 79;
constexpr const char* MORE_PROMPT = "More [Y/n] >";

Text WithExtension(const Text& name, const char* extension) {
    Text t = name;
    t += extension;
    return t;
}

bool CarrierLost() {
    if (!KitState.CarrierCheck || KitState.LocalMode || KitState.Port == nullptr) return false;
    return !comm::CarrierDetect(*KitState.Port);
}

// The prompt after a page: true when the caller wants to go on. The prompt
// is not erased; what follows overwrites it from the saved position.
bool MorePromptGoOn() {
    AnsiSaveCursor();
    WriteText(MORE_PROMPT);
    const uint8_t key = GetKey();
    if (key == 'N' || key == 'n') {
        NewLine();
        return false;
    }
    AnsiRestoreCursor();
    return true;
}

}  // namespace

bool OpenWithRetries(runtime::TextRec& file) {
    runtime::IoCheckOff checkOff;
    // Another node or the host may hold the file for a moment; DOS refuses
    // the open (sharing violation) until it lets go.
    for (int attempt = 0; attempt < OPEN_RETRIES; ++attempt) {
        runtime::Reset(file);
        if (runtime::IOResult() == 0) return true;
    }
    return false;
}

void SendTextFile(const Text& path, bool morePrompt) {
    runtime::TextRec file;
    SharedTextFile(file, path.View(), true, true);
    if (!OpenWithRetries(file)) return;

    runtime::IoCheckOff checkOff;
    // The comparison is unsigned 16-bit: a page length of 0 gives the
    // largest threshold, and the prompt never comes.
    const uint16_t threshold = static_cast<uint16_t>(KitState.DropFile.ScreenLength() - 1);
    uint8_t lines = 0;
    // Each character goes as a text of its own; one text serves them all.
    Text one = Text::FromChar(' ');
    // Whether the file stands at a line end, when already known for where
    // it stands: after a character the same question comes up again at the
    // top of the loop, and neither the end test nor the carrier test moves
    // the file.
    bool lineEndKnown = false;
    bool atLineEnd = false;
    while (!runtime::Eof(file)) {
        // The next write or key wait ends the program; the display just stops.
        if (CarrierLost()) break;
        if (!lineEndKnown) atLineEnd = runtime::Eoln(file);
        lineEndKnown = false;
        // An empty line has no character to send, only its line end.
        if (!atLineEnd) {
            char c = 0;
            runtime::Read(file, c);
            one.Set(1, static_cast<uint8_t>(c));
            WriteText(one);
            atLineEnd = runtime::Eoln(file);
            if (!atLineEnd) {
                lineEndKnown = true;
                continue;
            }
        }
        runtime::ReadLn(file);
        NewLine();
        ++lines;
        if (morePrompt && lines >= threshold) {
            if (!MorePromptGoOn()) {
                runtime::Close(file);
                (void)runtime::IOResult();
                DiscardAll();
                return;
            }
            lines = 0;
        }
    }
    runtime::Close(file);
    (void)runtime::IOResult();
}

void DisplayFile(const Text& name, bool morePrompt) {
    const Text base = Copy(name, 1, MAX_NAME);
    if (FileExists(base)) {
        SendTextFile(base, morePrompt);
        return;
    }
    const Text ans = WithExtension(base, ".ANS");
    const Text asc = WithExtension(base, ".ASC");
    if (KitState.AnsiCaller && FileExists(ans)) {
        SendTextFile(ans, morePrompt);
    } else if (FileExists(asc)) {
        // Plain text serves an ANSI caller too when there is no ANSI screen.
        SendTextFile(asc, morePrompt);
    }
}

}  // namespace kit
