#pragma once
// The host stand-in's commands: write, show, fields and help.

#include <iosfwd>
#include <string>
#include <vector>

namespace hostfiles {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_REFUSED = 1; // input refused or a file that could not be read or written
inline constexpr int EXIT_USAGE = 2;

// Runs the tool with its arguments (the program name left out) and gives
// the exit code.
int RunHostFiles(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

} // namespace hostfiles
