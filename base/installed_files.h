#pragma once
// Where an installed program finds the files installed with it. The install
// puts the programs in PREFIX/bin and their data in PREFIX/share/lastcall,
// so the data folder is found from the program's own place, wherever PREFIX
// is, and moving the whole tree keeps it working.

#include <string>

namespace base {

// PREFIX/share/lastcall/ (with the final "/") for a program running from
// PREFIX/bin, when that folder exists; empty otherwise (a program run from
// its build folder).
std::string InstalledDataFolder();

}  // namespace base
