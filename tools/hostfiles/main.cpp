// hostfiles: the stand-in for the host program's record files.
#include <iostream>
#include <string>
#include <vector>

#include "tools/hostfiles/commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return hostfiles::RunHostFiles(args, std::cin, std::cout, std::cerr);
}
