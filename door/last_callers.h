#pragma once
// The door's own screen: on top of the opening screen, the eight most recent
// callers from LASTCALL.DAT, a line of weather and six counters from BBS.DAT,
// then "SMASH A KEY!" fading until a key arrives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace door {

using base::Text;

// The opening screen's base name; the display-file code picks ".ANS" or ".ASC".
// The current folder's screen wins; without one there, the screen installed
// with the door (PREFIX/share/lastcall/) is shown.
inline constexpr std::string_view OPENING_SCREEN = ".\\QRB_SCN1";

inline constexpr std::size_t CALLER_SLOTS = 10;
inline constexpr std::size_t WEATHER_COUNT = 10;
// Characters of a name, location, speed or date kept in a slot; the time
// keeps its first five ("21:02").
inline constexpr std::size_t SLOT_TEXT_LENGTH = 19;
inline constexpr std::size_t SLOT_TIME_LENGTH = 5;

// The weather lines the door draws one of at random ("\xF8" is the degree
// sign of code page 437).
inline constexpr std::array<std::string_view, WEATHER_COUNT> WEATHER_TEXTS = {
    "|07GETTiNG BETTER, UP TO 27\xF8"
    "C, SUN.",
    "|07WiNDY, 17\xF8"
    "C, CLOUDY, RAiN.",
    "|07SUNNY, 35\xF8"
    "C, BLUE SKY, NO WiND.",
    "|07BAD WEATHER, 4\xF8"
    "C, STAY iN BED.",
    "|07TWiSTERS & HAZZARDS, -20\xF8"
    "C.",
    "|07-5\xF8"
    "C, GREY SKY, SNOW, CLOUDY.",
    "|07COLD NORTHWiND, -10\xF8"
    "C, SNOW.",
    "|07WiND FROM THE SOUTH, 14\xF8"
    "C, SUN.",
    "|07-30\xF8"
    "C, SNOW, HAiLSTORM, WiNDY.",
    "|0722\xF8"
    "C, SUNNY, SOME CLOUDS AROUND.",
};

// How the list shows a stored connection speed: compared exactly, in this
// order; any other text is shown as stored.
struct SpeedAbbreviation {
    std::string_view stored;
    std::string_view shown;
};
inline constexpr SpeedAbbreviation SPEED_ABBREVIATIONS[] = {
    {"UnKnow", "28k8"}, {"Local", "64k0"}, {"28800", "28k8"}, {"33600", "33k6"}, {"64000", "64k0"},
    {"26400", "26k4"},  {"24000", "24k0"}, {"21600", "21k6"}, {"19200", "19k2"}, {"16800", "16k8"},
    {"14400", "14k4"},  {"12000", "12k0"}, {"9600", " 9k6"},  {"2400", " 2k4"},
};

// What the list shows of one call, prepared from its LASTCALL.DAT record.
// A slot no record filled holds empty texts.
struct CallerSlot {
    Text Node;
    Text Name;  // "HiDDEN USER" for a caller who asked not to be listed
    Text Location;
    Text Speed;
    Text Date;
    Text Time;
    Text Number;
    // Each a pipe colour code and one character ("|11d" or "|08_").
    Text FlagD;
    Text FlagU;
    Text FlagP;
    Text FlagR;
    Text FlagW;
    Text FlagC;
    Text FlagL;  // "|11l" or "|11g"
};

struct LastCallersRecord {
    // Decimal texts of BBS.DAT's last record; empty when there was none.
    Text TotalCalls;
    Text CallsToday;
    Text MessagesToday;
    Text UploadsToday;
    Text DownloadsToday;
    Text NewUsersToday;
    Text PagesToday;
    // The door's own copy of WEATHER_TEXTS, filled by InitWeatherTexts.
    std::array<Text, WEATHER_COUNT> WeatherTexts;
    // Slot n (1-10) is Slots[n - 1]: the last ten calls in file order, the
    // newest last.
    std::array<CallerSlot, CALLER_SLOTS> Slots;
};
extern LastCallersRecord LastCallers;

// Module start-up: every text empty.
void InitLastCallers();

// Clears the caller's screen and shows ".\QRB_SCN1" (".ANS" or ".ASC").
// The opening screen to show: OPENING_SCREEN, or the installed one.
Text OpeningScreenName();
void ShowOpeningScreen();
void ReadBoardCounters();
void InitWeatherTexts();
void ReadLastCallers();
void DrawLastCallers();
void SmashAKeyPrompt();
// Waits n hundredths of a second on the DOS time of day; 0 or less returns
// at once.
void DelayHundredths(int16_t n);

// The shown form of a stored speed.
Text AbbreviateSpeed(const Text& stored);

}  // namespace door
