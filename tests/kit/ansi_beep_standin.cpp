// The screen utilities' two-tone beep, for the emulator's tests until that
// module is in the build: the same tones through the virtual speaker, so the
// tests read the tone log either way. Test-only; the library has none.

#include "kit/screen/screen_utils.h"
#include "pc/speaker.h"

namespace kit {

void Beep() {
    pc::speaker::Sound(400);
    pc::speaker::Delay(150);
    pc::speaker::Sound(300);
    pc::speaker::Delay(100);
    pc::speaker::NoSound();
}

} // namespace kit
