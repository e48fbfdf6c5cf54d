// The call watchdog. WaitForKey runs the carrier check at the start of each
// pass and the other three checks after it has released the time slice, in
// the order inactivity warning, time limit, inactivity time-out. Every check
// that ends the call does so from inside the wait, so the door's code after
// the key read never runs then.

#include "kit/console/watchdog.h"

#include "comm/modem.h"
#include "comm/port_io.h"
#include "comm/timers.h"
#include "kit/core/kit_state.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/dos/dos.h"
#include "runtime/exit.h"

namespace kit {

namespace {

constexpr uint8_t KEY_BEL = 7;
constexpr uint8_t ESC = 27;

// The minutes left at which the caller is warned, once per run.
constexpr int16_t TIME_WARNING_MINUTES = 2;
constexpr int EXIT_HUNG_UP = 0;
// The last words before a hang-up get up to five seconds to go out: over a
// thousand characters even at 2400 bps, and no longer than that for a caller
// whose line has stopped taking them.
constexpr uint16_t HANG_UP_DRAIN_TICKS = 91;

constexpr const char* TIME_WARNING_TEXT = "Warning: Less then 2 minutes remaining for this call.";
constexpr const char* TIME_EXPIRED_TEXT = "Your time limit has expired, please call back tomorrow.";
constexpr const char* TIMEOUT_SCREEN = "TIMEOUT";

Text EscapeSequence(std::string_view body) {
    Text t = Text::FromChar(ESC);
    t += body;
    return t;
}

// A warning on the line above the cursor, starting in the cursor's column,
// with the cursor put back where it was: up, two bells, then the text with
// the way back down and left, as three writes.
void WriteWarning(const Text& text) {
    WriteText(EscapeSequence("[1A"));
    Text bells = Text::FromChar(KEY_BEL);
    bells += static_cast<char>(KEY_BEL);
    WriteText(bells);
    Text line = text;
    line += EscapeSequence("[1B");
    line += EscapeSequence("[");
    line += IntToText(static_cast<int32_t>(text.Length()), 0);
    line += 'D';
    WriteText(line);
}

[[noreturn]] void EndCallTimeExpired() {
    SetColour(7, 0);
    NewLine();
    WriteText(TIME_EXPIRED_TEXT);
    HangUpAndExit();
}

}  // namespace

int16_t MinutesLeftAt(uint8_t hour, uint8_t minute) {
    int32_t h = hour;
    // An hour before the start hour is the next day: the call went on past
    // midnight. (Taking only 0 after 23 as the next day would hand a call
    // that began at 22:30 a whole day of minutes at 00:10.)
    if (h < KitState.StartHour) h += 24;
    const int32_t used = (h - KitState.StartHour) * 60 + minute - KitState.StartMinute;
    return static_cast<int16_t>(KitState.TimeLimit - used);
}

int16_t MinutesLeft() {
    const pc::dos::Time now = pc::dos::GetTime();
    return MinutesLeftAt(now.hour, now.minute);
}

void HangUpAndExit() {
    if (!KitState.LocalMode) {
        // The caller is to read why the call ends before the line drops:
        // a hang-up throws away what the port has not sent yet.
        DrainCallerOutput(HANG_UP_DRAIN_TICKS);
        if (KitState.Modem != nullptr) {
            comm::ModemHangUp(*KitState.Modem, 0, true);
        } else if (KitState.Port != nullptr) {
            // No modem object to ask: the same DTR drop it would make.
            comm::SetDtrLine(*KitState.Port, false);
            comm::DelayTicks(comm::MODEM_DTR_DROP_TICKS);
            comm::SetDtrLine(*KitState.Port, true);
        }
    }
    runtime::Halt(EXIT_HUNG_UP);
}

// The same test every write makes: in local mode, or with no port open,
// there is no carrier to lose.
void WatchdogCarrierCheck() {
    CheckCarrier();
}

void StartInactivityCountdown() {
    comm::SetTimerSecs(KitState.InactivityTimer, KitState.InactivityTimeout);
    KitState.InactivityWarningGiven = false;
}

void InactivityWarningCheck() {
    if (KitState.InactivityWarningGiven) return;
    if (comm::ElapsedSecs(KitState.InactivityTimer) < KitState.InactivityWarning) return;
    KitState.InactivityWarningGiven = true;
    Text text = "Warning: Inactivity timeout in ";
    text += IntToText(static_cast<int32_t>(KitState.InactivityTimeout) - KitState.InactivityWarning, 0);
    text += " sec.";
    WriteWarning(text);
}

TimeLimitAction TimeLimitStep(bool warningGiven, int16_t minutesLeft) {
    if (minutesLeft == TIME_WARNING_MINUTES && !warningGiven) return TimeLimitAction::WARN;
    if (minutesLeft <= 0) return TimeLimitAction::EXPIRE;
    return TimeLimitAction::NONE;
}

void TimeLimitCheck() {
    if (!KitState.TimeLimitOn) return;
    switch (TimeLimitStep(KitState.TimeWarningGiven, MinutesLeft())) {
    case TimeLimitAction::NONE: return;
    case TimeLimitAction::WARN:
        KitState.TimeWarningGiven = true;
        WriteWarning(TIME_WARNING_TEXT);
        return;
    case TimeLimitAction::EXPIRE: EndCallTimeExpired();
    }
}

void InactivityTimeoutCheck() {
    if (comm::ElapsedSecs(KitState.InactivityTimer) < KitState.InactivityTimeout) return;
    Text screen = KitState.HostConfig.TextDirectory();
    screen += TIMEOUT_SCREEN;
    DisplayFile(screen, false);
    NewLine();
    // The report below is coloured by its pipe code whatever the door chose.
    KitState.PipeCodesOn = true;
    WriteText(Text("|07ZARNEX: Inactivity occured at ") + TimeText('E'));
    WriteText(Text(" on ") + DateText('L') + Text("."));
    HangUpAndExit();
}

void WatchdogEndChecks() {
    if (KitState.TimeLimitOn && MinutesLeft() <= 0) EndCallTimeExpired();
    InactivityTimeoutCheck();
}

void InitWatchdog() {
    KitState.TimeWarningGiven = false;
    KitState.InactivityWarningGiven = false;
}

}  // namespace kit
