#pragma once
// I/O checking. A failed file operation stores its DOS or I/O error number in
// InOutRes; with checking on (the default) that ends the program as a
// run-time fault at once. Code that wants to handle the failure itself turns
// checking off around the operation and asks IOResult.

#include <cstdint>

namespace runtime {

extern bool IoChecking;
extern int InOutRes;

// The last I/O error (0 = none), cleared by reading it.
int IOResult();

// With checking on, a pending error becomes a run-time fault; file
// operations call it after storing InOutRes.
void CheckIo();

// Checking off for a scope (the {$I-} of the code this run time serves).
class IoCheckOff {
public:
    IoCheckOff() : previous_(IoChecking) { IoChecking = false; }
    ~IoCheckOff() { IoChecking = previous_; }
    IoCheckOff(const IoCheckOff&) = delete;
    IoCheckOff& operator=(const IoCheckOff&) = delete;

private:
    bool previous_;
};

}  // namespace runtime
