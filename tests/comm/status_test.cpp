/*
 * Checks how a status code is stored, compared and turned into text, where a reported code is the
 * plain code plus 10000. The reporting tests pass codes to ReportErrorCommon and read the result
 * from the global CommStatus, while a recording hook notes in g_hook what it was handed. Both are
 * shared by the whole program, so the table test resets them before each row. The remaining tests
 * need no port and check that the marker makes no difference to comparisons or names.
 */
#include <gtest/gtest.h>

#include "comm/driver.h"
#include "comm/status.h"

namespace comm {
namespace {

struct HookLog {
    int calls = 0;
    void* data = nullptr;
    uint16_t code = 0;
};
// Global because the hook is a plain function that cannot capture a local log.
HookLog g_hook;

// Saves the code before overwriting its argument, so the log shows what was passed in and
// CommStatus shows whether the overwrite leaked out.
void RecordingHook(void* data, uint16_t& code) {
    ++g_hook.calls;
    g_hook.data = data;
    g_hook.code = code;
    code = 1; // a change to the copy must not reach CommStatus
}

TEST(ReportErrorTest, StoresCodeCallsHookAndStripsMarkerOnRequest) {
    int hookData = 0;
    struct Row {
        const char* name;
        bool strip;
        bool hook;
        uint16_t code;
        uint16_t stored;
    };
    // Stripping takes 10000 off a marked code, 12923 becoming 2923, and leaves 8903 alone because
    // it carries no marker. In the last row the hook must get 18904 although 8904 is stored, which
    // fixes the order: hook first, strip second.
    const Row rows[] = {
        {"reported code kept", false, false, 12923, 12923},
        {"reported code stripped", true, false, 12923, 2923},
        {"plain code with strip", true, false, 8903, 8903},
        {"hook sees the code, its change is lost", false, true, 12921, 12921},
        {"hook sees the marker before it is stripped", true, true, 18904, 8904},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialPort port;
        port.StripReportMarker = row.strip;
        if (row.hook) {
            port.ErrorHook = &RecordingHook;
            port.ErrorHookData = &hookData;
        }
        g_hook = {};
        CommStatus = ST_OK;

        ReportErrorCommon(port, row.code);

        EXPECT_EQ(CommStatus, row.stored);
        // Exactly one call is expected, so a hook run twice for one error would fail here too.
        EXPECT_EQ(g_hook.calls, row.hook ? 1 : 0);
        if (row.hook) {
            EXPECT_EQ(g_hook.data, &hookData);
            EXPECT_EQ(g_hook.code, row.code);
        }
    }
}

// A null hook must be skipped, not called, and the code must still be stored.
TEST(ReportErrorTest, MissingHookIsTreatedAsTheDefault) {
    SerialPort port;
    port.ErrorHook = nullptr;
    ReportErrorCommon(port, 12922);
    EXPECT_EQ(CommStatus, 12922);
}

// Either side may carry the marker: 12923 matches 2923 and 2923 matches 12923, while 12922 differs
// by more than the marker.
TEST(StatusTest, CodesCompareModuloTheReportMarker) {
    EXPECT_TRUE(StatusIs(12923, ST_TIMEOUT));
    EXPECT_TRUE(StatusIs(2923, Reported(ST_TIMEOUT)));
    EXPECT_FALSE(StatusIs(12922, ST_TIMEOUT));
    EXPECT_EQ(Reported(18901), 18901) << "a code already marked is not marked twice";
    EXPECT_EQ(Reported(ST_BAD_SIZE), 18901);
}

TEST(StatusTest, EveryCodeHasItsOwnName) {
// Stringizes the constant's own identifier, so the expected name cannot drift from the code it is
// paired with.
#define ROW(code)                                                                                            \
    { code, #code }
    const struct {
        uint16_t code;
        const char* name;
    } rows[] = {
        ROW(ST_OK),
        ROW(ST_NO_MEMORY),
        ROW(ST_NO_PORT_SLOT),
        ROW(ST_OVERRUN),
        ROW(ST_PARITY),
        ROW(ST_FRAMING),
        ROW(ST_BUFFER_FULL),
        ROW(ST_NO_CHAR),
        ROW(ST_TIMEOUT),
        ROW(ST_STRING_INCOMPLETE),
        ROW(ST_STRING_OVERRUN),
        ROW(ST_USER_ABORT),
        ROW(ST_BAD_MODEM_COMMAND),
        ROW(ST_NO_FOSSIL),
        ROW(ST_LINE_NOT_SET),
        ROW(ST_BAD_SIZE),
        ROW(ST_BAD_BAUD),
        ROW(ST_BAD_ARGUMENT),
        ROW(ST_NO_DRIVER),
        ROW(ST_NO_UART),
        ROW(ST_BAD_PARITY),
        ROW(ST_CANNOT_PEEK),
        ROW(ST_NOT_SUPPORTED),
        ROW(ST_MODEM_UNKNOWN),
        ROW(ST_MODEM_CONNECT),
        ROW(ST_MODEM_RING),
        ROW(ST_MODEM_NO_CARRIER),
        ROW(ST_MODEM_NO_DIALTONE),
        ROW(ST_MODEM_BUSY),
        ROW(ST_MODEM_NO_ANSWER),
        ROW(ST_MODEM_ERROR),
    };
#undef ROW
    for (const auto& row : rows) {
        EXPECT_EQ(StatusName(row.code).Str(), row.name) << row.code;
        EXPECT_EQ(StatusName(Reported(row.code)).Str(), row.name) << Reported(row.code);
        // A code that has a name but no description would fall back to the unknown text and fail
        // here.
        EXPECT_NE(StatusDescription(row.code).Str(), "Unknown status") << row.name;
    }
    EXPECT_EQ(StatusName(1234).Str(), "1234");
    // An unlisted code is named by its decimal digits, and the marker comes off first, so 11234
    // also gives 1234.
    EXPECT_EQ(StatusName(11234).Str(), "1234");
    EXPECT_EQ(StatusDescription(1234).Str(), "Unknown status");
}

} // namespace
} // namespace comm
