// Display files. A file goes to the caller and the local screen through the
// output pipeline one character at a time wherever a code translator could
// act, so the translators never see a whole pipe code, macro or @X code: a
// file arrives as stored, except that every line end is sent as CR LF (and
// BEL goes in quiet mode). A stretch of a line that no step of the pipeline
// would change goes as one write: the caller and the local screen get the
// same as from its characters one by one, at a fraction of the cost. ANSI
// sequences pass unchanged and the local emulator follows them across the
// writes.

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
    // The characters of a line up to its end (a longer line comes in
    // pieces of a text's length); an empty line has none, only its line end.
    Text stretch;
    Text one = Text::FromChar(' ');
    bool carrierLost = false;
    while (!runtime::Eof(file)) {
        // The next write or key wait ends the program; the display just stops.
        if (CarrierLost()) break;
        runtime::Read(file, stretch);
        if (PassesUnchanged(stretch)) {
            if (stretch.Length() > 0) WriteText(stretch);
        } else {
            // Each character as a text of its own, the carrier tested before
            // each as before the first.
            for (std::size_t i = 1; i <= stretch.Length(); ++i) {
                if (i > 1 && CarrierLost()) {
                    carrierLost = true;
                    break;
                }
                one.Set(1, stretch.At(i));
                WriteText(one);
            }
            if (carrierLost) break;
        }
        if (!runtime::Eoln(file)) continue;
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
