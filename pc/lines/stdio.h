#pragma once
// stdio[,utf8]: the caller on standard input and output, raw. A terminal there
// is put in raw mode while the line has it; a hang-up leaves both descriptors
// on /dev/null so nothing later writes to a connection that is gone.

#include <memory>
#include <string>

#include "pc/lines/stream.h"

namespace pc {

class StdioLine final : public StreamLine {
public:
    // Null with the reason when standard input or output is closed or faces
    // the wrong way.
    static std::unique_ptr<StdioLine> Open(std::string& error);
    ~StdioLine() override { Close(); }

private:
    StdioLine();
};

} // namespace pc
