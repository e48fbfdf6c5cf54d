// File handles: the job file table, open files over host descriptors, and
// the handle services (open, create, read, write, seek, close, duplicate).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/core/memory.h"
#include "pc/core/trace.h"
#include "pc/dos/internal.h"
#include "pc/dos/memory.h"

namespace pc::dos {

namespace {

bool IsRegular(const std::string& hostPath) {
    struct stat st {};
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The far pointer to the current PSP's table (PSP:34h).
FarPtr TableAddress() {
    return FarPtr::FromPacked(ReadDword(CurrentPsp(), PSP_HANDLE_TABLE));
}

int FreeHandle() {
    const uint16_t count = HandleCount();
    for (uint16_t h = FIRST_FILE_HANDLE; h < count; ++h)
        if (HandleEntry(h) == JFT_FREE) return static_cast<int>(h);
    return -1;
}

OpenFile* FileOf(uint16_t handle) {
    const uint8_t entry = HandleEntry(handle);
    return entry == JFT_FREE ? nullptr : &State().openFiles[entry];
}

// A handle table entry is one byte and FFh means free, so there are at most
// 255 open files between all the PSPs; -1 when they are all in use.
int NewOpenFileEntry(const OpenFile& file) {
    DosState& s = State();
    for (std::size_t i = 0; i < s.openFiles.size(); ++i) {
        if (!s.openFiles[i].used) {
            s.openFiles[i] = file;
            return static_cast<int>(i);
        }
    }
    if (s.openFiles.size() >= JFT_FREE) return -1;
    s.openFiles.push_back(file);
    return static_cast<int>(s.openFiles.size() - 1);
}

int HostFlags(uint8_t access) {
    switch (access) {
    case ACCESS_WRITE: return O_WRONLY;
    case ACCESS_READ_WRITE: return O_RDWR;
    default: return O_RDONLY;
    }
}

// Opens the descriptor the sharing locks hang on and announces the open.
// Writable when we may write the file, so it can take the gate; read-only
// otherwise. A file we can neither read nor write for locking is opened
// without sharing, which the trace says.
Error Share(const std::string& hostPath, uint8_t mode, int& lockFd) {
    lockFd = open(hostPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    bool gated = lockFd >= 0;
    if (lockFd < 0) lockFd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (lockFd < 0) {
        Trace(TraceCategory::Dos, "no sharing locks on %s", hostPath.c_str());
        return Error::None;
    }
    const Error e = TakeShare(lockFd, gated, mode);
    if (e == Error::None) return e;
    close(lockFd);
    lockFd = -1;
    if (e != Error::GeneralFailure) return e;
    // A file system without these locks (some network and user-space ones)
    // still opens its files, as DOS without SHARE would.
    Trace(TraceCategory::Dos, "sharing locks not available on %s", hostPath.c_str());
    return Error::None;
}

// Finishes an open: shares the file, enters it in the tables.
Error Enter(const std::string& hostPath, int fd, uint8_t mode, uint16_t& handle, const char* what) {
    const int h = FreeHandle();
    if (h < 0) {
        close(fd);
        return Fail(Error::TooManyOpenFiles, what, hostPath);
    }
    int lockFd = -1;
    if (IsRegular(hostPath)) {
        const Error e = Share(hostPath, mode, lockFd);
        if (e != Error::None) {
            close(fd);
            return Fail(e, what, hostPath);
        }
    }
    OpenFile file;
    file.used = true;
    file.fd = fd;
    file.lockFd = lockFd;
    file.mode = mode;
    file.references = 1;
    file.hostPath = hostPath;
    const int entry = NewOpenFileEntry(file);
    if (entry < 0) {
        close(fd);
        if (lockFd >= 0) close(lockFd);
        return Fail(Error::TooManyOpenFiles, what, hostPath);
    }
    SetHandleEntry(static_cast<uint16_t>(h), static_cast<uint8_t>(entry));
    handle = static_cast<uint16_t>(h);
    Trace(TraceCategory::Dos, "%s %s mode %02Xh: handle %d", what, hostPath.c_str(), mode, h);
    return Error::None;
}

// File systems that serve another machine's disk, where locks and
// pre-extending a file cost a round trip each.
bool IsNetworkFileSystem(long type) {
    static constexpr long NETWORK_TYPES[] = {
        0x6969,                         // NFS
        0x517B,                         // SMB
        static_cast<long>(0xFF534D42),  // CIFS
        static_cast<long>(0xFE534D42),  // SMB2
        0x564C,                         // NCP
        0x73757245,                     // Coda
        0x5346414F,                     // AFS
        0x6B414653,                     // kAFS
        0x00C36400,                     // Ceph
        0x01021997,                     // 9P
        0x47504653,                     // GPFS
        0x013111A8,                     // IBRIX
        0x0BD00BD0,                     // Lustre
    };
    for (const long t : NETWORK_TYPES)
        if (type == t) return true;
    return false;
}

bool ValidMode(uint8_t mode) {
    const uint8_t access = mode & 0x07;
    const uint8_t share = mode & 0x70;
    return access <= ACCESS_READ_WRITE && share <= SHARE_DENY_NONE;
}

// Creates (or truncates) with DOS rules; `exclusive` fails on an existing file.
Error CreateFile(std::string_view path, uint16_t attributes, bool exclusive, uint16_t& handle,
                 const char* what) {
    // The host would take "*" and "?" in a name; DOS never makes such a file.
    const auto lastSeparator = path.find_last_of("\\/:");
    const std::string_view name =
        lastSeparator == std::string_view::npos ? path : path.substr(lastSeparator + 1);
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos)
        return Fail(Error::PathNotFound, what, path);
    Error e;
    const auto host = HostPath(path, e);
    if (!host) return Fail(e, what, path);
    struct stat st {};
    const bool exists = stat(host->c_str(), &st) == 0;
    if (exists && exclusive) return Fail(Error::FileExists, what, *host);
    if (exists && S_ISDIR(st.st_mode)) return Fail(Error::AccessDenied, what, *host);
    if (exists && S_ISREG(st.st_mode) && IsReadOnly(st)) return Fail(Error::AccessDenied, what, *host);
    if (FreeHandle() < 0) return Fail(Error::TooManyOpenFiles, what, *host);
    const mode_t permissions = (attributes & ATTR_READ_ONLY) ? 0444 : 0666;
    // Not truncated yet: another process may hold the file in a mode that
    // forbids it, and its data must survive the refused create.
    const int fd =
        open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : 0), permissions);
    if (fd < 0) return Fail(ErrorOfErrno(errno), what, *host);
    e = Enter(*host, fd, ACCESS_READ_WRITE | SHARE_COMPATIBILITY, handle, what);
    if (e != Error::None) return e;
    if (exists && S_ISREG(st.st_mode) && ftruncate(FileOf(handle)->fd, 0) != 0) {
        const int err = errno;
        Close(handle);
        return Fail(ErrorOfErrno(err), what, *host);
    }
    return Error::None;
}

} // namespace

uint16_t HandleCount() {
    return CurrentPsp() == 0 ? 0 : ReadWord(CurrentPsp(), PSP_HANDLE_COUNT);
}

uint8_t HandleEntry(uint16_t handle) {
    if (handle >= HandleCount()) return JFT_FREE;
    const FarPtr table = TableAddress();
    const uint8_t entry = ReadByte(table.segment, static_cast<uint16_t>(table.offset + handle));
    // The table is memory a program can write: only an entry that names an
    // open file counts.
    const std::vector<OpenFile>& files = State().openFiles;
    return entry < files.size() && files[entry].used ? entry : JFT_FREE;
}

void SetHandleEntry(uint16_t handle, uint8_t entry) {
    if (handle >= HandleCount()) return;
    const FarPtr table = TableAddress();
    WriteByte(table.segment, static_cast<uint16_t>(table.offset + handle), entry);
}

void ReferenceOpenFile(uint8_t entry) {
    ++State().openFiles[entry].references;
}

void ReleaseOpenFile(uint8_t entry) {
    OpenFile& f = State().openFiles[entry];
    if (--f.references > 0) return;
    if (!f.hostOwned && f.fd >= 0) close(f.fd);
    if (f.lockFd >= 0) close(f.lockFd);
    f = OpenFile{};
}

Error Open(std::string_view path, uint8_t mode, uint16_t& handle) {
    if (!ValidMode(mode)) return Fail(Error::InvalidAccessCode, "open", path);
    if (FreeHandle() < 0) return Fail(Error::TooManyOpenFiles, "open", path);
    Error e;
    const auto host = HostPath(path, e);
    if (!host) return Fail(e, "open", path);
    struct stat st {};
    if (stat(host->c_str(), &st) != 0) return Fail(ErrorOfErrno(errno), "open", *host);
    if (S_ISDIR(st.st_mode)) return Fail(Error::AccessDenied, "open", *host);
    const uint8_t access = mode & 0x07;
    // Root may write anything on the host; DOS still refuses a read-only file.
    if (S_ISREG(st.st_mode) && access != ACCESS_READ && IsReadOnly(st))
        return Fail(Error::AccessDenied, "open", *host);
    const int fd = open(host->c_str(), HostFlags(access) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(ErrorOfErrno(errno), "open", *host);
    return Enter(*host, fd, mode, handle, "open");
}

Error Create(std::string_view path, uint16_t attributes, uint16_t& handle) {
    return CreateFile(path, attributes, false, handle, "create");
}

Error CreateNew(std::string_view path, uint16_t attributes, uint16_t& handle) {
    return CreateFile(path, attributes, true, handle, "create new");
}

Error CreateUnique(std::string_view directory, uint16_t attributes, std::string& path, uint16_t& handle) {
    static unsigned counter = 0;
    std::string prefix(directory);
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':')
        prefix += '\\';
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Eight hex digits from the process and a counter: unique between the
        // nodes of one machine, and a clash only costs another try.
        char name[16];
        std::snprintf(name, sizeof name, "%08X",
                      (static_cast<unsigned>(getpid()) * 40503u + counter++) & 0xFFFFFFFFu);
        const Error e = CreateNew(prefix + name, attributes, handle);
        if (e == Error::FileExists) continue;
        if (e == Error::None) path = prefix + name;
        return e;
    }
    return Fail(Error::AccessDenied, "create unique", directory);
}

Error Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* f = FileOf(handle);
    if (!f) return Error::InvalidHandle;
    if ((f->mode & 0x07) == ACCESS_WRITE) return Fail(Error::AccessDenied, "read", f->hostPath);
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = read(f->fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? Error::None : Fail(ErrorOfErrno(errno), "read", f->hostPath);
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
        // A device (the standard input) hands over what it has, like CON.
        if (f->hostOwned) break;
    }
    return Error::None;
}

Error Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* f = FileOf(handle);
    if (!f) return Error::InvalidHandle;
    if ((f->mode & 0x07) == ACCESS_READ) return Fail(Error::AccessDenied, "write", f->hostPath);
    if (count == 0) {
        struct stat st {};
        // Only a file has a size to set; for a device this writes nothing.
        if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error::None;
        const off_t position = lseek(f->fd, 0, SEEK_CUR);
        if (position < 0 || ftruncate(f->fd, position) != 0)
            return Fail(ErrorOfErrno(errno), "truncate", f->hostPath);
        return Error::None;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = write(f->fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A full disk is a short count without an error, as DOS reports it.
            if (errno == ENOSPC || errno == EDQUOT || done > 0) break;
            return Fail(ErrorOfErrno(errno), "write", f->hostPath);
        }
        done = static_cast<uint16_t>(done + n);
    }
    return Error::None;
}

Error Seek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position) {
    OpenFile* f = FileOf(handle);
    if (!f) return Error::InvalidHandle;
    int whence;
    switch (origin) {
    case SEEK_FROM_START: whence = SEEK_SET; break;
    case SEEK_FROM_CURRENT: whence = SEEK_CUR; break;
    case SEEK_FROM_END: whence = SEEK_END; break;
    default: return Error::InvalidFunction;
    }
    // DOS reads the offset of a seek from the start as unsigned.
    const off_t where =
        origin == SEEK_FROM_START ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset;
    const off_t p = lseek(f->fd, where, whence);
    if (p < 0) {
        if (errno == ESPIPE) {
            position = 0; // a device: nothing to move
            return Error::None;
        }
        return Fail(Error::SeekError, "seek", f->hostPath);
    }
    position = static_cast<uint32_t>(p);
    return Error::None;
}

Error Close(uint16_t handle) {
    const uint8_t entry = HandleEntry(handle);
    if (entry == JFT_FREE) return Error::InvalidHandle;
    Trace(TraceCategory::Dos, "close handle %u", handle);
    SetHandleEntry(handle, JFT_FREE);
    ReleaseOpenFile(entry);
    return Error::None;
}

Error Duplicate(uint16_t handle, uint16_t& duplicate) {
    const uint8_t entry = HandleEntry(handle);
    if (entry == JFT_FREE) return Error::InvalidHandle;
    const int h = FreeHandle();
    if (h < 0) return Error::TooManyOpenFiles;
    ReferenceOpenFile(entry);
    SetHandleEntry(static_cast<uint16_t>(h), entry);
    duplicate = static_cast<uint16_t>(h);
    return Error::None;
}

Error ForceDuplicate(uint16_t handle, uint16_t target) {
    const uint8_t entry = HandleEntry(handle);
    if (entry == JFT_FREE || target >= HandleCount()) return Error::InvalidHandle;
    if (handle == target) return Error::None;
    // The new reference first: closing the target may drop the file's last
    // other one when both name the same file.
    ReferenceOpenFile(entry);
    if (FileOf(target)) Close(target);
    SetHandleEntry(target, entry);
    return Error::None;
}

int HostDescriptor(uint16_t handle) {
    const OpenFile* f = FileOf(handle);
    return f ? f->fd : -1;
}

Error Delete(std::string_view path) {
    Error e;
    const auto host = HostPath(path, e);
    if (!host) return Fail(e, "delete", path);
    struct stat st {};
    if (lstat(host->c_str(), &st) != 0) return Fail(ErrorOfErrno(errno), "delete", *host);
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(Error::AccessDenied, "delete", *host);
    if (S_ISREG(st.st_mode)) {
        // Deleting changes the file, so an open that denies writing keeps it.
        const int probe = open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (probe >= 0) {
            const bool kept = OthersDenyWrite(probe);
            close(probe);
            if (kept) return Fail(Error::SharingViolation, "delete", *host);
        }
    }
    if (unlink(host->c_str()) != 0) return Fail(ErrorOfErrno(errno), "delete", *host);
    Trace(TraceCategory::Dos, "delete %s", host->c_str());
    return Error::None;
}

Error GetAttributes(std::string_view path, uint16_t& attributes) {
    Error e;
    const auto host = HostPath(path, e);
    if (!host) return Fail(e, "attributes", path);
    struct stat st {};
    if (stat(host->c_str(), &st) != 0) return Fail(ErrorOfErrno(errno), "attributes", *host);
    const auto slash = host->rfind('/');
    attributes = AttributesOf(host->substr(slash + 1), st);
    return Error::None;
}

Error IoctlIsRemoteDrive(uint8_t drive, bool& remote) {
    const uint8_t d = drive == 0 ? CurrentDrive() : static_cast<uint8_t>(drive - 1);
    const std::string folder = HostFolderOfDrive(d);
    if (folder.empty()) return Error::InvalidDrive;
    struct statfs fs {};
    remote = statfs(folder.c_str(), &fs) == 0 && IsNetworkFileSystem(fs.f_type);
    return Error::None;
}

Error IoctlIsRemoteHandle(uint16_t handle, uint16_t& information) {
    const OpenFile* f = FileOf(handle);
    if (!f) return Error::InvalidHandle;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return Fail(ErrorOfErrno(errno), "ioctl", f->hostPath);
    // The standard handles are the console, whatever the host put there.
    if (f->hostOwned || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        information = IOCTL_DEVICE;
        return Error::None;
    }
    const int drive = DriveOfHostPath(f->hostPath, nullptr);
    information = static_cast<uint16_t>(drive >= 0 ? drive : DRIVE_C);
    struct statfs fs {};
    if (fstatfs(f->fd, &fs) == 0 && IsNetworkFileSystem(fs.f_type)) information |= IOCTL_REMOTE;
    return Error::None;
}

} // namespace pc::dos
