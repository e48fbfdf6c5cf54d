// The three built-in tables of the modem layer and what their values mean.

#include "comm/driver.h"
#include "comm/modem.h"
#include "comm/status.h"

namespace comm {

namespace {

// Number is a key, not an index: 18 is absent, so 19 sits at index 17. Flags 0x00 leave "A/" and
// "+++" without prefix and end byte; 0x07 is prefix, end and long timeout.
constexpr ModemCommand COMMANDS[] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},   {4, "D", 0x0F},   {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},   {9, "O", 0x03},   {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03},  {14, "V", 0x03},  {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

// Texts must be upper case to match in ClassifyVerbal. Since containment is enough, "NO DIAL" also
// covers "NO DIALTONE" and "NO DIAL TONE".
constexpr ModemResponse RESPONSES[] = {
    {"CONNECT", MRC_CONNECT},     {"NO CARRIER", MRC_NO_CARRIER},
    {"ERROR", MRC_ERROR},         {"NO DIAL", MRC_NO_DIALTONE},
    {"NO TONE", MRC_NO_DIALTONE}, {"BUSY", MRC_BUSY},
    {"NO ANSWER", MRC_NO_ANSWER}, {"VOICE", MRC_VOICE},
    {"RING", MRC_RING},           {"OK", MRC_OK},
};

// Code 5 carries 0x0008, which SpeedFromBits turns into 1200, and code 10 gives 2400. Code 1
// carries 0x0002, which has no case there, so its speed is 0. No row sets MSB_RELIABLE.
constexpr ModemCode CODES[] = {
    {0, 0x0000, MRC_OK},          {1, 0x0002, MRC_CONNECT},  {2, 0x0000, MRC_RING},
    {3, 0x0000, MRC_NO_CARRIER},  {4, 0x0000, MRC_ERROR},    {5, 0x0008, MRC_CONNECT},
    {6, 0x0000, MRC_NO_DIALTONE}, {7, 0x0000, MRC_BUSY},     {8, 0x0000, MRC_NO_ANSWER},
    {9, 0x0000, MRC_UNKNOWN},     {10, 0x0010, MRC_CONNECT}, {255, 0x0000, MRC_OK},
};

}  // namespace

// Constant initialization makes these spans usable from static initializers in other files, and
// the arrays behind them last for the whole program.
constinit const std::span<const ModemCommand> HAYES_COMMANDS(COMMANDS);
constinit const std::span<const ModemResponse> HAYES_RESPONSES(RESPONSES);
constinit const std::span<const ModemCode> HAYES_CODES(CODES);

int32_t SpeedFromBits(uint16_t speedBits) {
    // The mask drops the reliable bit, so 0x0011 still gives 2400. Exactly one known speed bit
    // must remain; 0x0018 gives 0.
    switch (speedBits & MSB_SPEED_MASK) {
    case 0x004: return 600;
    case 0x008: return 1200;
    case 0x010: return 2400;
    case 0x020: return 4800;
    case 0x040: return 7200;
    case 0x080: return 9600;
    case 0x100: return 12000;
    case 0x200: return 14400;
    default: return 0;
    }
}

// Known failures are only translated here; GetModemResponse reports them.
uint16_t ClassToStatus(ModemRecord& modem, uint8_t responseClass) {
    switch (responseClass) {
    case MRC_OK: return ST_OK;
    case MRC_CONNECT: return ST_MODEM_CONNECT;
    case MRC_RING: return ST_MODEM_RING;
    case MRC_NO_CARRIER: return ST_MODEM_NO_CARRIER;
    case MRC_ERROR: return ST_MODEM_ERROR;
    case MRC_NO_DIALTONE: return ST_MODEM_NO_DIALTONE;
    case MRC_BUSY: return ST_MODEM_BUSY;
    case MRC_NO_ANSWER: return ST_MODEM_NO_ANSWER;
    // MRC_VOICE and MRC_UNKNOWN both end here. Without a port the status is returned but nothing
    // is reported.
    default:
        if (modem.Port != nullptr) DriverTable.ReportError(*modem.Port, Reported(ST_MODEM_UNKNOWN));
        return ST_MODEM_UNKNOWN;
    }
}

// Returns a pointer into the table itself, valid only as long as the storage behind Commands.
const ModemCommand* FindModemCommand(const ModemRecord& modem, uint16_t number) {
    for (const ModemCommand& c : modem.Commands)
        if (c.Number == number) return &c;
    return nullptr;
}

}  // namespace comm
