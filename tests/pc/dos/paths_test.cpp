/*
 * Checks how DOS paths turn into host paths and how DOS's current drive and directory follow the
 * host's working directory. Each test starts from the fixture's folder on drive D:, then calls
 * HostPath through Resolve, or the functions that read and change drive and directory. Drive
 * mappings sit in the settings, and a test that alters them reboots before relying on the change.
 * The working directory belongs to the whole process, so the fixture saves it and puts it back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pc/dos/dos.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using pc::dos::Error;
using testing_support::TempDir;

// Puts the host's working directory back however a test ends.
class CwdGuard {
public:
    CwdGuard() : saved_(std::filesystem::current_path()) {}
    ~CwdGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// A host folder mapped as drive D:, with names in mixed case.
class DosPaths : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        testing_support::SimulatedMachine::SetUp();
        // Symbolic links are resolved here because current_path() reports the real folder, and the
        // tests compare it with root as text.
        root = std::filesystem::canonical(dir.Path()).string();
        for (const char* d : {"Data", "UPPER", "two"})
            mkdir((root + "/" + d).c_str(), 0755);
        // Same and SAME must be two files, so the host file system has to tell case apart.
        for (const char* f : {"Data/Records.DAT", "Data/lower.txt", "UPPER/File.Txt",
                              "LongFileName.Extension", "Same", "SAME"})
            testing_support::WriteFile(root + "/" + f, "x");
        settings.drives[3] = root;
        Reboot();
    }

    // Gives an empty string when HostPath yields no path, so e has to be read to learn why.
    std::string Resolve(const std::string& dosPath, Error& e) {
        const auto host = pc::dos::HostPath(dosPath, e);
        return host ? *host : std::string();
    }

    TempDir dir;
    std::string root;
    // Members are destroyed in reverse order, so the working directory is restored before dir
    // goes, and the process is not left standing in it.
    CwdGuard cwd;
};

TEST_F(DosPaths, ResolvesEachComponentWithoutRegardToCase) {
    struct Row {
        std::string dosPath;
        std::string expected; // below the drive's folder; empty with an error
        Error error;
    };
    // Only the last component may be missing: New.Txt in DATA resolves, while NEW.TXT below the
    // absent folder MISSING is PathNotFound, as is a name below a file.
    const std::vector<Row> rows = {
        {"D:\\DATA\\RECORDS.DAT", "/Data/Records.DAT", Error::None},
        {"d:/data/records.dat", "/Data/Records.DAT", Error::None},
        {"D:\\Data\\Records.DAT", "/Data/Records.DAT", Error::None},
        {"D:\\upper/FILE.TXT", "/UPPER/File.Txt", Error::None},
        {"D:\\DATA\\New.Txt", "/Data/New.Txt", Error::None}, // a new name keeps its case
        {"D:\\LONGFILENAME.EXTENSION", "/LongFileName.Extension", Error::None},
        {"D:\\Same", "/Same", Error::None}, // an exact match wins
        {"D:\\SAME", "/SAME", Error::None},
        {"D:\\same", "/SAME", Error::None}, // else the same spelling every time
        {"D:\\DATA\\..\\UPPER\\FILE.TXT", "/UPPER/File.Txt", Error::None},
        {"D:\\..\\..\\DATA", "/Data", Error::None}, // nothing climbs out of a drive
        {"D:\\DATA\\.\\LOWER.TXT", "/Data/lower.txt", Error::None},
        {"D:\\DATA\\LOWER.TXT.", "/Data/lower.txt", Error::None},
        {"D:\\DATA\\", "/Data", Error::None},
        {"D:\\", "", Error::None},
        {"D:\\MISSING\\NEW.TXT", "", Error::PathNotFound},
        {"D:\\DATA\\RECORDS.DAT\\X", "", Error::PathNotFound},
        {"Q:\\X", "", Error::InvalidDrive},
    };
    for (const Row& row : rows) {
        // Starts as an error no row expects, so a call that leaves e unset fails the comparison.
        Error e = Error::GeneralFailure;
        const std::string host = Resolve(row.dosPath, e);
        EXPECT_EQ(e, row.error) << row.dosPath;
        if (row.error == Error::None) {
            EXPECT_EQ(host, root + row.expected) << row.dosPath;
        }
    }
}

TEST_F(DosPaths, NativePathsAndDevices) {
    Error e;
    EXPECT_EQ(Resolve(root + "/data/RECORDS.dat", e), root + "/Data/Records.DAT");
    EXPECT_EQ(Resolve(root + "\\DATA\\records.dat", e), root + "/Data/Records.DAT");
    EXPECT_EQ(Resolve("D:\\DATA\\NUL", e), "/dev/null");
    EXPECT_EQ(Resolve("nul.txt", e), "/dev/null");
    // A native path opens like any other.
    uint16_t h = 0;
    ASSERT_EQ(pc::dos::Open(root + "/DATA/LOWER.TXT", pc::dos::ACCESS_READ, h), Error::None);
    EXPECT_EQ(pc::dos::Close(h), Error::None);
}

TEST_F(DosPaths, CDriveIsTheHostRootUnlessMapped) {
    Error e;
    EXPECT_EQ(Resolve("C:\\", e), "/");
    // substr(1) drops the leading slash, so with root /tmp/x the path is c:\tmp/x\DATA, mixing
    // both separators.
    EXPECT_EQ(Resolve("c:\\" + root.substr(1) + "\\DATA", e), root + "/Data");
    settings.drives[2] = root + "/UPPER";
    Reboot();
    EXPECT_EQ(Resolve("C:\\FILE.TXT", e), root + "/UPPER/File.Txt");
}

TEST_F(DosPaths, RelativePathsFollowTheWorkingDirectory) {
    ASSERT_EQ(chdir((root + "/Data").c_str()), 0);
    Error e;
    EXPECT_EQ(Resolve("records.dat", e), root + "/Data/Records.DAT");
    EXPECT_EQ(Resolve("..\\upper\\file.txt", e), root + "/UPPER/File.Txt");
    EXPECT_EQ(Resolve("\\UPPER", e), root + "/UPPER"); // the root of the current drive, D:
    // Without a separator after the colon, the name starts at D:'s current directory, Data, not at
    // its root.
    EXPECT_EQ(Resolve("D:LOWER.TXT", e), root + "/Data/lower.txt");
}

TEST_F(DosPaths, CurrentDriveAndDirectoryComeFromTheHost) {
    ASSERT_EQ(chdir((root + "/Data").c_str()), 0);
    // C: (the root) holds the folder too; the longest folder wins.
    EXPECT_EQ(pc::dos::CurrentDrive(), 3);
    std::string d;
    // This call counts drives from 1, with 0 for the current one, so D: is 4 here but 3 for
    // CurrentDrive. The answer is in upper case and has no drive or leading backslash.
    ASSERT_EQ(pc::dos::CurrentDirectory(0, d), Error::None);
    EXPECT_EQ(d, "DATA");
    ASSERT_EQ(pc::dos::CurrentDirectory(4, d), Error::None);
    EXPECT_EQ(d, "DATA");
    EXPECT_EQ(pc::dos::CurrentDirectory(5, d), Error::InvalidDrive);

    ASSERT_EQ(pc::dos::ChangeDirectory("d:\\upper"), Error::None);
    EXPECT_EQ(std::filesystem::current_path().string(), root + "/UPPER");
    EXPECT_EQ(pc::dos::ChangeDirectory("D:\\NOWHERE"), Error::PathNotFound);
    EXPECT_EQ(pc::dos::ChangeDirectory("D:\\DATA\\LOWER.TXT"), Error::PathNotFound);

    // Changing another drive's directory leaves the host where it is, until
    // that drive is selected.
    ASSERT_EQ(pc::dos::ChangeDirectory("C:\\" + root.substr(1) + "\\two"), Error::None);
    EXPECT_EQ(std::filesystem::current_path().string(), root + "/UPPER");
    ASSERT_EQ(pc::dos::SetCurrentDrive(2), Error::None);
    EXPECT_EQ(std::filesystem::current_path().string(), root + "/two");
    EXPECT_EQ(pc::dos::CurrentDrive(), 3); // D: still holds the folder
    EXPECT_EQ(pc::dos::SetCurrentDrive(7), Error::InvalidDrive);
}

TEST_F(DosPaths, SelectingADriveGoesBackToItsDirectory) {
    const std::string other = root + "/two";
    settings.drives[4] = other; // E:
    Reboot();
    ASSERT_EQ(chdir((root + "/UPPER").c_str()), 0);
    // E: has had no directory chosen, so selecting it lands in its own folder. That folder is also
    // inside D:, and the longer mapping makes 4 the current drive.
    ASSERT_EQ(pc::dos::SetCurrentDrive(4), Error::None);
    EXPECT_EQ(std::filesystem::current_path().string(), other);
    EXPECT_EQ(pc::dos::CurrentDrive(), 4);
    // D: was left in UPPER through a plain chdir, not ChangeDirectory, and still has to be
    // remembered there.
    ASSERT_EQ(pc::dos::SetCurrentDrive(3), Error::None);
    EXPECT_EQ(std::filesystem::current_path().string(), root + "/UPPER");
}

} // namespace
