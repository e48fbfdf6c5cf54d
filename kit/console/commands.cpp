// Until the shell, type-file and send-file commands are in the tree, their
// hot keys are taken and do nothing.
#include "kit/console/commands.h"

namespace kit {

void SysopShell() {}
void SysopTypeFile() {}
void SysopSendFile() {}

}  // namespace kit
