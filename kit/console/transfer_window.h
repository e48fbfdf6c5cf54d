#pragma once
// Sending the caller files by Z-modem, with a window on the sysop's screen
// that follows the transfer: the file, its size, what has gone and what is
// left, the times, the speed and a progress bar. The window is local only;
// the caller's line carries nothing but the Z-modem stream, and the sysop's
// screen comes back as it was when the batch ends. ESC on the local keyboard
// cancels the transfer.

#include <cstdint>

#include "base/text.h"
#include "transfer/protocol.h"

namespace kit {

// Shown in the window's first row; SendFileByZmodem sets it.
extern base::Text TransferTitle;

constexpr uint8_t TRANSFER_BAR_WIDTH = 74;
// The first page of text video memory, characters and attributes.
constexpr uint16_t SCREEN_SAVE_BYTES = 4000;

// Sends every file the name matches (wildcards allowed, cut to 79
// characters) to the caller; true when the whole batch ended well. False in
// local mode, where nothing is sent.
bool SendFileByZmodem(const base::Text& name);

// The transfer's status hook: the window opens at the batch's first call,
// follows the figures at every refresh and goes at the last.
void TransferStatusHook(transfer::TransferState& t, bool starting, bool ending);
// The port's abort check during a send: a local key waiting is taken, and
// it is ESC or it is lost.
bool EscPressed();

// The window's pieces.
void DrawTransferWindow(const base::Text& title);
// "mmm:ss", minutes right-aligned in 3.
base::Text FormatMinutesSeconds(int32_t seconds);
// Up to `width` blocks at the cursor for the fraction done.
void DrawProgressBar(double fraction, uint8_t width);
void ClearProgressBar();
void SaveLocalScreen();
void RestoreLocalScreen();

// The window's remembered figures back to their start (module start; tests).
void InitTransferWindow();

}  // namespace kit
