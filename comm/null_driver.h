#pragma once
// The null driver: what the driver table holds before a real driver is
// installed. Every operation stores ST_NO_DRIVER (8905) and does nothing
// else; queries answer false or 0 and out-arguments get neutral values, so a
// caller that ignores the status still sees "nothing there". Slot 19
// (ReportError) is not part of it and keeps what was installed before.

namespace comm {

// Writes the 28 null routines into the driver table, leaving slot 19 alone.
void InstallNullDriver();

} // namespace comm
