// The host's files as the door reads them: the dropfile and the host
// configuration once at start-up (other programs may read them meanwhile,
// none may write), the conference list on demand. Every open is tried
// OPEN_ATTEMPTS times, because the host or another node may hold the file
// for a moment; none of these failures shows on the screen, the loaded flags
// simply stay off, but a record that is there and cannot be read is named on
// standard error for the sysop. The files all nodes read are opened for
// reading only, so the nodes do not keep each other out.

#include "kit/core/host_files.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "comm/timers.h"
#include "kit/core/host_records.h"
#include "kit/core/kit_state.h"
#include "kit/screen/screen_utils.h"
#include "kit/screen/shared_file.h"
#include "pc/dos/dos.h"
#include "pc/terminal/terminal.h"
#include "runtime/files.h"
#include "runtime/io.h"

namespace kit {

using base::Text;

namespace {

constexpr std::size_t MESSAGE_BASE_DIR_MAX = 79;

struct HostFilesRecord {
    Text DropFileName;  // as read at start-up; the write-back uses the same
    Text HostConfigName;
};
HostFilesRecord g_hostFiles;

Text FromView(std::string_view s) {
    return Text(s);
}

// Opens with the run time's current FileMode; the last attempt decides.
// Gives its DOS error, 0 when open.
int OpenWithAttempts(runtime::FileRec& file, const Text& name, uint16_t recordSize) {
    runtime::Assign(file, name.View());
    int error = 0;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        runtime::Reset(file, recordSize);
        error = runtime::IOResult();
        if (error == 0) break;
    }
    return error;
}

// Why an open failed, for the sysop.
std::string OpenFailure(int dosError) {
    std::string why;
    if (dosError == static_cast<int>(pc::dos::Error::AccessDenied))
        why = "access is denied";
    else if (IsSharingRefusal(dosError))
        why = "another program holds it";
    else if (dosError == static_cast<int>(pc::dos::Error::TooManyOpenFiles))
        why = "too many files are open";
    else
        why = "it will not open";
    return why + " (DOS error " + std::to_string(dosError) + ")";
}

// A record that is there but cannot be read leaves the door as if it were
// missing, and the screen gives no sign of the difference: the sysop hears
// of it on standard error.
void ReportUnreadable(const Text& name, const std::string& why, const char* without) {
    pc::terminal::ReportOnStandardError(std::string(program_invocation_short_name) + ": " + name.Str() + " " +
                                        why + ". The door goes on " + without + ".");
}

// Reading only, deny-write. Read/write access with deny-write would not do:
// two such opens refuse each other, as each denies the other's write access.
constexpr uint8_t READ_DENY_WRITE = pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_WRITE;
// A writer holds a shared file for a write or two; a tick between attempts
// gives it over a second in all, even on a busy machine.
constexpr int32_t SHARING_RETRY_TICKS = 1;

void CloseQuietly(runtime::FileRec& file) {
    runtime::Close(file);
    runtime::IOResult();
}

// One whole record from the start of the file. A file shorter than one
// record is taken as missing: what it holds is not the host's record, and
// reading it over the zeroed record would hand the door half a caller.
// `without` says how the door goes on then.
template <typename Record> bool ReadWholeRecord(const Text& name, Record& record, const char* without) {
    if (!FileExists(name)) return false;
    const runtime::IoCheckOff unchecked;
    SetShareMode(true, false);
    runtime::FileRec file;
    const int error = OpenWithAttempts(file, name, Record::SIZE);
    if (error != 0) {
        ReportUnreadable(name, "is there but cannot be opened: " + OpenFailure(error), without);
        return false;
    }
    Record read;
    uint16_t got = 0;
    runtime::BlockRead(file, read.bytes.data(), 1, &got);
    const bool whole = runtime::IOResult() == 0 && got == 1;
    CloseQuietly(file);
    if (!whole) {
        ReportUnreadable(name, "is shorter than one " + std::to_string(Record::SIZE) + "-byte record",
                         without);
        return false;
    }
    record = read;
    return true;
}

}  // namespace

Text NodeFileName(const char* baseName) {
    Text name = KitState.HostDir;
    name += baseName;
    name += IntToText(KitState.NodeNumber, 0);
    return name;
}

Text DropFileName() {
    return g_hostFiles.DropFileName;
}
Text HostConfigName() {
    return g_hostFiles.HostConfigName;
}

void LoadDropFile() {
    g_hostFiles.DropFileName = NodeFileName(DROPFILE_NAME.data());
    if (!ReadWholeRecord(g_hostFiles.DropFileName, KitState.DropFile, "as without a dropfile: off line"))
        return;
    const DropFileRecord& drop = KitState.DropFile;
    KitState.AnsiCaller = drop.UsesAnsi();
    KitState.LocalMode = drop.LocalCall();
    KitState.TimeLimit = drop.MinutesLeft();
    KitState.TimeLimitOn = true;
    const pc::dos::Time now = pc::dos::GetTime();
    KitState.StartHour = now.hour;
    KitState.StartMinute = now.minute;
    KitState.DropFileLoaded = true;
}

void LoadHostConfig() {
    g_hostFiles.HostConfigName = NodeFileName(HOST_CONFIG_NAME.data());
    if (!ReadWholeRecord(g_hostFiles.HostConfigName, KitState.HostConfig,
                         "as without a configuration: locally, with no caller"))
        return;
    KitState.HostConfigLoaded = true;
}

bool IsSharingRefusal(int dosError) {
    return dosError == static_cast<int>(pc::dos::Error::SharingViolation) ||
           dosError == static_cast<int>(pc::dos::Error::LockViolation);
}

int OpenSharedReadOnly(runtime::FileRec& file, const Text& name, uint16_t recordSize) {
    const uint8_t savedMode = runtime::FileMode;
    runtime::FileMode = READ_DENY_WRITE;
    runtime::Assign(file, name.View());
    int error = 0;
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        runtime::Reset(file, recordSize);
        error = runtime::IOResult();
        if (!IsSharingRefusal(error) || attempt == OPEN_ATTEMPTS) break;
        comm::DelayTicks(SHARING_RETRY_TICKS);
    }
    runtime::FileMode = savedMode;
    return error;
}

void LookUpConference(uint8_t number) {
    if (number > CONFERENCE_MAX) return;
    const runtime::IoCheckOff unchecked;
    runtime::FileRec file;
    if (OpenSharedReadOnly(file, KitState.HostDir + FromView(CONFERENCE_FILE_NAME), CONFERENCE_SIZE) != 0) {
        KitState.MessageBaseDir = NO_MESSAGE_BASE;
        return;
    }
    // Conferences 0 and 1 are both the first record.
    if (number >= 2) runtime::Seek(file, number - 1);
    ConferenceRecord read;
    uint16_t got = 0;
    runtime::BlockRead(file, read.bytes.data(), 1, &got);
    const bool whole = runtime::IOResult() == 0 && got == 1;
    CloseQuietly(file);
    // A conference past the end of the list is treated like a list that
    // cannot be opened: no message base, and the record last read stays.
    if (!whole) {
        KitState.MessageBaseDir = NO_MESSAGE_BASE;
        return;
    }
    KitState.Conference = read;
    const Text directory = read.Directory();
    if (directory.Empty() || !read.HasMessageBase()) {
        KitState.MessageBaseDir = NO_MESSAGE_BASE;
        return;
    }
    Text dir = directory + "MSGBASE\\";
    if (dir.Length() > MESSAGE_BASE_DIR_MAX) dir.SetLength(MESSAGE_BASE_DIR_MAX);
    KitState.MessageBaseDir = dir;
}

bool WriteBackRecord(const Text& name, std::span<const uint8_t> record) {
    const runtime::IoCheckOff unchecked;
    // A fault that ended the program may have left its I/O error pending,
    // and every file operation does nothing while one is.
    runtime::IOResult();
    SetShareMode(false, false);
    runtime::FileRec file;
    if (OpenWithAttempts(file, name, static_cast<uint16_t>(record.size())) != 0) return false;
    uint16_t put = 0;
    runtime::BlockWrite(file, record.data(), 1, &put);
    const bool whole = runtime::IOResult() == 0 && put == 1;
    CloseQuietly(file);
    return whole;
}

}  // namespace kit
