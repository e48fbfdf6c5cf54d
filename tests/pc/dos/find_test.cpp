/*
 * Checks DOS file searching at two levels: the wildcard matcher alone, then FindFirst and FindNext
 * over a host directory mapped as a drive. The matcher test runs down a table of patterns and
 * names and needs no simulated machine. The search tests share a fixture that fills a temporary
 * directory, maps it as D: and reboots, and one FindData carries each search from call to call.
 * The attribute test joins the names found into one string, so it checks their order as well as
 * which ones appear.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "tests/pc/dos/test_print.h"
#include "tests/support/support.h"

namespace {

using namespace pc::dos;
using testing_support::TempDir;

TEST(DosWildcards, MatchNameAndExtensionApart) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Row rows[] = {
        {"*.*", "README", true},
        {"*.*", "archive.tar.gz", true},
        {"*.*", "..", true},
        {"*", "README", true},
        {"*", "NOTES.TXT", false}, // no dot: no extension
        {"*.", "README", true},
        {"*.", "NOTES.TXT", false},
        {"*.TXT", "notes.txt", true},
        {"NOTES.*", "NOTES", true},
        {"N?TES.TXT", "NOTES.TXT", true},
        {"NOTE?.TXT", "NOTE.TXT", true}, // "?" also matches the padding
        {"NOTE?.TXT", "NOTES2.TXT", false},
        {"????.TXT", "NOTES.TXT", false},
        {"*S.TXT", "ABC.TXT", true}, // what follows "*" is ignored, as in DOS
        {"*.T*", "x.tar", true},
        {"*.GZ", "archive.tar.gz", true}, // long names split at the last dot
        {"ARCHIVE.TAR.*", "archive.tar.gz", true},
        {"ARCHIVE.*", "archive.tar.gz", false},
        {"LONGNAME.MARKDOWN", "LongName.Markdown", true},
        {"LONGNAME.MARK", "LongName.Markdown", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MatchesWildcard(row.pattern, row.name), row.matches)
            << row.pattern << " against " << row.name;
}

class DosFind : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        testing_support::SimulatedMachine::SetUp();
        root = std::filesystem::canonical(dir.Path()).string();
        // The names mix upper and lower case, long names and a leading dot, since the rows below
        // depend on all of these.
        for (const char* f :
             {"README", "NOTES.TXT", "notes2.txt", "LongName.Markdown", "archive.tar.gz", ".hidden"})
            testing_support::WriteFile(root + "/" + f, "12345");
        mkdir((root + "/SUBDIR").c_str(), 0755);
        testing_support::WriteFile(root + "/SUBDIR/INNER.TXT", "");
        (void)!symlink("/nonexistent/target", (root + "/broken").c_str());
        // The index counts from A: as 0, so 3 is D:. The mapping is set before Reboot(), which
        // starts the machine again with it in place.
        settings.drives[3] = root;
        Reboot();
    }

    // Every name a search finds, or the error that ends it first.
    std::string Names(const std::string& pattern, uint16_t attributes) {
        FindData data;
        // A failure of the first call becomes text such as "error 18", so a table row can hold
        // either names or an error in the same column.
        Error e = FindFirst(pattern, attributes, data);
        if (e != Error::None) return "error " + std::to_string(static_cast<unsigned>(e));
        std::string names;
        while (e == Error::None) {
            names += (names.empty() ? "" : " ") + data.name;
            e = FindNext(data);
        }
        EXPECT_EQ(e, Error::NoMoreFiles) << pattern;
        return names;
    }

    TempDir dir;
    std::string root;
};

TEST_F(DosFind, AttributesChooseWhichEntriesShow) {
    struct Row {
        const char* pattern;
        uint16_t attributes;
        const char* names;
    };
    // Names are expected in byte order, capitals before small letters, so NOTES.TXT comes well
    // before notes2.txt. The dangling link "broken" appears in no row. A plain name that is not
    // found gives error 2, a wildcard without matches 18, a missing directory 3 and an unmapped
    // drive 15.
    const Row rows[] = {
        {"D:\\*.*", 0, "LongName.Markdown NOTES.TXT README archive.tar.gz notes2.txt"},
        {"D:\\*.*", ATTR_HIDDEN, ".hidden LongName.Markdown NOTES.TXT README archive.tar.gz notes2.txt"},
        {"D:\\*.*", ATTR_DIRECTORY, "LongName.Markdown NOTES.TXT README SUBDIR archive.tar.gz notes2.txt"},
        {"D:\\*.*", ATTR_READ_ONLY | ATTR_ARCHIVE,
         "LongName.Markdown NOTES.TXT README archive.tar.gz notes2.txt"},
        {"D:\\SUBDIR\\*.*", ATTR_DIRECTORY, ". .. INNER.TXT"},
        {"d:/subdir/*.*", 0, "INNER.TXT"},
        {"D:\\*.TXT", 0, "NOTES.TXT notes2.txt"},
        {"D:\\readme", 0, "README"},
        {"D:\\SUBDIR", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, "SUBDIR"},
        {"D:\\SUBDIR", 0, "error 2"},
        {"D:\\*.XYZ", 0, "error 18"},
        {"D:\\MISSING", 0, "error 2"},
        {"D:\\NONE\\*.*", 0, "error 3"},
        {"D:\\*.*", ATTR_VOLUME, "error 18"}, // host drives have no label
        {"Q:\\*.*", 0, "error 15"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Names(row.pattern, row.attributes), row.names)
            << row.pattern << " attributes " << row.attributes;
}

TEST_F(DosFind, GivesSizeAndPackedDateAndTime) {
    testing_support::WriteFile(root + "/STAMPED.DAT", std::string(1234, 'x'));
    tm local{};
    local.tm_year = 1996 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 9; // DOS keeps two-second steps: 9 shows as 8
    // A negative value lets mktime work out whether summer time applies, so the hour stays 9 in
    // any time zone.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes((root + "/STAMPED.DAT").c_str(), times), 0);

    FindData data;
    ASSERT_EQ(FindFirst("D:\\STAMPED.DAT", 0, data), Error::None);
    EXPECT_EQ(data.name, "STAMPED.DAT");
    EXPECT_EQ(data.size, 1234u);
    EXPECT_EQ(data.attribute, ATTR_ARCHIVE);
    // The year since 1980 sits above bit 9, the month above bit 5 and the day below: 16, 3 and 5
    // give 2065h.
    EXPECT_EQ(data.date, ((1996 - 1980) << 9) | (3 << 5) | 5);
    // Hours, minutes and halved seconds: 9, 5 and 9 / 2 = 4 give 48A4h.
    EXPECT_EQ(data.time, (9 << 11) | (5 << 5) | 4);

    // Before DOS's first day, the date is pinned there.
    const timeval old[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(utimes((root + "/STAMPED.DAT").c_str(), old), 0);
    ASSERT_EQ(FindFirst("D:\\STAMPED.DAT", 0, data), Error::None);
    // Year 0, month 1, day 1 is 1 January 1980. Host time 0 falls in 1969 or 1970, depending on
    // the time zone.
    EXPECT_EQ(data.date, (1 << 5) | 1);
}

} // namespace
