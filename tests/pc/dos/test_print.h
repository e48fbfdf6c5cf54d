#pragma once
// Shows DOS error codes by number in test failures.

#include <ostream>

#include "pc/dos/dos.h"

namespace pc::dos {

inline void PrintTo(Error e, std::ostream* os) {
    *os << "DOS error " << static_cast<unsigned>(e);
}

} // namespace pc::dos
