// Chat runs inside the hot-key dispatcher and reads keys with GetKey, so the
// watchdog still watches every wait and the sysop's hot keys (another Alt-C
// included) are served in the middle of it.

#include "kit/console/chat.h"

#include "kit/console/keys.h"
#include "kit/core/kit_state.h"
#include "kit/output/display.h"
#include "kit/output/output.h"

namespace kit {

namespace {

constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESCAPE = 27;

constexpr const char* CHAT_START_SCREEN = "CHATSTART";
constexpr const char* CHAT_END_SCREEN = "CHATEND";

void ShowChatScreen(const char* name) {
    DisplayFile(KitState.HostConfig.TextDirectory() + name, false);
}

Text BackspaceErase() {
    // Cursor left and a space over the character; the backspace byte that
    // follows puts the cursor back on the space.
    Text erase;
    erase += '\x1b';
    erase += "[1D ";
    return erase;
}

}  // namespace

void Chat() {
    ShowChatScreen(CHAT_START_SCREEN);
    for (;;) {
        const uint8_t key = GetKey();
        // ESC ends the chat and is not echoed: a lone ESC would open an
        // escape sequence on both screens and swallow what comes next, the
        // CHATEND screen's own first sequence on the local one.
        if (key == KEY_ESCAPE) break;
        if (key == KEY_BACKSPACE) WriteText(BackspaceErase());
        if (key == KEY_ENTER) NewLine();
        // Every key carries its side's colour, whether or not the caller has
        // ANSI, and goes out in one write with it.
        Text out = KitState.HostConfig.ChatColour(KitState.LastKeyRemote ? CHAT_CALLER_COLOUR_SLOT
                                                                         : CHAT_SYSOP_COLOUR_SLOT);
        out.Append(key);
        WriteText(out);
    }
    ShowChatScreen(CHAT_END_SCREEN);
}

}  // namespace kit
