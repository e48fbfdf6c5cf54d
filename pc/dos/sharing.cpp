// Sharing modes between processes. Each open announces what it does and what
// it denies by holding shared open-file-description locks on reserved bytes
// far beyond any DOS file's end; a new open tests the bytes that would
// conflict with it before it announces itself. The locks belong to the open
// (not the process), so two opens in one process are checked against each
// other too, and they vanish when the open is closed or its process dies.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pc/core/machine.h"
#include "pc/core/trace.h"
#include "pc/dos/internal.h"

namespace pc::dos {

namespace {

// Far past the 4 GiB a DOS file can reach, so record locks never meet them.
constexpr off_t SHARE_BASE = 0x7FFFFFFF00000000LL;

enum ShareByte : off_t {
    SB_GATE = 0,          // held exclusively around check-and-take
    SB_OPEN = 1,          // every open
    SB_ACCESS_READ = 2,   // the open reads
    SB_ACCESS_WRITE = 3,  // the open writes
    SB_DENY_READ = 4,     // the open denies others reading
    SB_DENY_WRITE = 5,    // the open denies others writing
    SB_COMPATIBILITY = 6, // the open is in compatibility mode
    SB_SHARING = 7,       // the open is in one of the sharing modes
};

// When the gate is busy, tries before giving up with a sharing violation;
// the gate is held only for a few system calls, so this is generous.
constexpr int GATE_TRIES = 2000;

flock Range(short type, ShareByte b) {
    flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = SHARE_BASE + b;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

// True when an open other than lockFd's holds a lock on the byte.
bool HeldByOthers(int lockFd, ShareByte b) {
    flock fl = Range(F_WRLCK, b);
    if (fcntl(lockFd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool SetLock(int lockFd, short type, ShareByte b) {
    flock fl = Range(type, b);
    while (fcntl(lockFd, F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

struct ShareBits {
    bool reads = false, writes = false, denyRead = false, denyWrite = false, compatibility = false;
};

ShareBits BitsOf(uint8_t mode) {
    ShareBits b;
    const uint8_t access = mode & 0x07;
    b.reads = access == ACCESS_READ || access == ACCESS_READ_WRITE;
    b.writes = access == ACCESS_WRITE || access == ACCESS_READ_WRITE;
    switch (mode & 0x70) {
    case SHARE_DENY_ALL: b.denyRead = b.denyWrite = true; break;
    case SHARE_DENY_WRITE: b.denyWrite = true; break;
    case SHARE_DENY_READ: b.denyRead = true; break;
    case SHARE_DENY_NONE: break;
    default: b.compatibility = true; break;
    }
    return b;
}

// Compatibility opens live with each other and with nothing else; between
// sharing modes, each open's access must be allowed by the other's sharing.
bool Conflicts(int lockFd, const ShareBits& b) {
    if (b.compatibility) return HeldByOthers(lockFd, SB_SHARING);
    if (HeldByOthers(lockFd, SB_COMPATIBILITY)) return true;
    if (b.reads && HeldByOthers(lockFd, SB_DENY_READ)) return true;
    if (b.writes && HeldByOthers(lockFd, SB_DENY_WRITE)) return true;
    if (b.denyRead && HeldByOthers(lockFd, SB_ACCESS_READ)) return true;
    if (b.denyWrite && HeldByOthers(lockFd, SB_ACCESS_WRITE)) return true;
    return false;
}

bool Announce(int lockFd, const ShareBits& b) {
    bool ok = SetLock(lockFd, F_RDLCK, SB_OPEN);
    if (b.reads) ok = ok && SetLock(lockFd, F_RDLCK, SB_ACCESS_READ);
    if (b.writes) ok = ok && SetLock(lockFd, F_RDLCK, SB_ACCESS_WRITE);
    if (b.denyRead) ok = ok && SetLock(lockFd, F_RDLCK, SB_DENY_READ);
    if (b.denyWrite) ok = ok && SetLock(lockFd, F_RDLCK, SB_DENY_WRITE);
    ok = ok && SetLock(lockFd, F_RDLCK, b.compatibility ? SB_COMPATIBILITY : SB_SHARING);
    return ok;
}

void Withdraw(int lockFd) {
    flock fl = Range(F_UNLCK, SB_OPEN);
    fl.l_len = SB_SHARING - SB_OPEN + 1;
    fcntl(lockFd, F_OFD_SETLK, &fl);
}

} // namespace

Error TakeShare(int lockFd, bool gated, uint8_t mode) {
    const ShareBits bits = BitsOf(mode);
    for (int attempt = 0; attempt < GATE_TRIES; ++attempt) {
        if (gated) {
            // Check and take under the gate, so two opens racing for the same
            // file cannot both pass the check.
            if (!SetLock(lockFd, F_WRLCK, SB_GATE)) {
                if (errno != EAGAIN && errno != EACCES) return Error::GeneralFailure;
                Idle();
                continue;
            }
            const bool conflict = Conflicts(lockFd, bits);
            const bool announced = !conflict && Announce(lockFd, bits);
            SetLock(lockFd, F_UNLCK, SB_GATE);
            if (conflict) return Error::SharingViolation;
            if (!announced) {
                Withdraw(lockFd);
                return Error::GeneralFailure;
            }
            return Error::None;
        }
        // A file we may not write cannot carry the exclusive gate lock. Take
        // first, then check: while the gate is busy, an open in progress may
        // not have seen us yet, so step back and try again once it is done.
        if (!Announce(lockFd, bits)) {
            Withdraw(lockFd);
            return Error::GeneralFailure;
        }
        if (HeldByOthers(lockFd, SB_GATE)) {
            Withdraw(lockFd);
            Idle();
            continue;
        }
        if (Conflicts(lockFd, bits)) {
            Withdraw(lockFd);
            return Error::SharingViolation;
        }
        return Error::None;
    }
    Trace(TraceCategory::Dos, "sharing gate stayed busy");
    return Error::SharingViolation;
}

bool OthersDenyWrite(int lockFd) {
    return HeldByOthers(lockFd, SB_DENY_WRITE);
}

} // namespace pc::dos
