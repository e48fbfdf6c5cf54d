// The last-callers door. The host starts it for one caller on one node; the
// toolkit reads the command line and the host's files and opens the caller's
// port, and the door then shows the board's last callers, or, when the node
// has no dropfile, its offline banner on the local screen. Every way out ends
// through the run time's exit chain, so the toolkit's exit procedure always
// hands the node back to the host.

#include "door/banner.h"
#include "door/last_callers.h"
#include "kit/core/kit_state.h"
#include "kit/core/modules.h"
#include "kit/core/startup.h"
#include "kit/screen/screen_utils.h"
#include "pc/boot.h"
#include "runtime/exit.h"

namespace {

void RunLastCallers() {
    // The exit procedure gives the cursor its shape back.
    kit::HideCursor();
    door::ShowOpeningScreen();
    door::ReadBoardCounters();
    door::InitWeatherTexts();
    door::ReadLastCallers();
    door::DrawLastCallers();
    door::SmashAKeyPrompt();
}

}  // namespace

int main(int argc, char** argv) {
    pc::BootFromEnvironment("lastcall");
    runtime::InstallFaultTrap();
    kit::InitModules();
    kit::SetCommandLine(argc, argv);
    // Returns only when the door is to go on.
    kit::KitStartUp();
    if (kit::KitState.DropFileLoaded)
        RunLastCallers();
    else
        door::ShowOfflineBanner();
    runtime::Halt(0);
}
