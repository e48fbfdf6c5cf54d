// The machine's identity and the calls a program makes to share the processor:
// the model byte and the configuration table of interrupt 15h function C0h,
// the equipment word, and the time-slice releases of interrupts 15h and 2Fh,
// which here are idle calls of the machine.

#include "pc/bios/bios.h"
#include "pc/bios/internal.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"

namespace pc::bios {

namespace {

// Interrupt 15h functions (AH) and the calls of AX.
[[maybe_unused]] constexpr uint8_t SYS_MULTITASKER = 0x10;  // AH of the call below
constexpr uint16_t SYS_GIVE_UP_TIME_SLICE = 0x1000;
constexpr uint8_t SYS_CONFIGURATION = 0xC0;
// AH of an interrupt 15h function the BIOS does not have (carry set).
constexpr uint8_t SYS_UNSUPPORTED = 0x86;

// Interrupt 2Fh: the release-time-slice call, answered with AL = 0.
constexpr uint16_t MUX_RELEASE_TIME_SLICE = 0x1680;

constexpr uint8_t MODEL_AT = 0xFC;
constexpr uint8_t MODEL_XT = 0xFE;
constexpr uint8_t SUBMODEL_AT = 0x00;
constexpr uint8_t SUBMODEL_PS2 = 0x04; // a PS/2 Model 50: Micro Channel

// Configuration table: a word with the size of what follows, then model,
// submodel, BIOS revision and five feature bytes.
constexpr uint16_t CFG_SIZE = 0;
constexpr uint16_t CFG_MODEL = 2;
constexpr uint16_t CFG_SUBMODEL = 3;
constexpr uint16_t CFG_REVISION = 4;
constexpr uint16_t CFG_FEATURES = 5;
constexpr uint16_t CFG_BYTES_AFTER_SIZE = 8;
constexpr uint8_t FEAT_HARD_DISK_DMA3 = 0x80;
constexpr uint8_t FEAT_SECOND_PIC = 0x40;
constexpr uint8_t FEAT_REAL_TIME_CLOCK = 0x20;
constexpr uint8_t FEAT_KEYBOARD_INTERCEPT = 0x10;
constexpr uint8_t FEAT_MICRO_CHANNEL = 0x02;

// Equipment word bits outside the video field.
constexpr uint16_t EQUIP_MATHS_COPROCESSOR = 0x0002;
constexpr int EQUIP_SERIAL_SHIFT = 9; // bits 11-9: number of serial ports
constexpr int EQUIP_SERIAL_MAX = 4;   // the data area has four COM addresses

struct SystemModule {
    MachineModel model = MachineModel::At;
};
SystemModule g_system;

void WriteConfigurationTable(uint8_t submodel, uint8_t revision, uint8_t features) {
    const uint16_t t = CONFIG_TABLE_OFFSET;
    WriteWord(ROM_SEGMENT, t + CFG_SIZE, CFG_BYTES_AFTER_SIZE);
    WriteByte(ROM_SEGMENT, t + CFG_MODEL, MODEL_AT);
    WriteByte(ROM_SEGMENT, t + CFG_SUBMODEL, submodel);
    WriteByte(ROM_SEGMENT, t + CFG_REVISION, revision);
    WriteByte(ROM_SEGMENT, t + CFG_FEATURES, features);
    for (uint16_t i = CFG_FEATURES + 1; i < 2 + CFG_BYTES_AFTER_SIZE; ++i)
        WriteByte(ROM_SEGMENT, t + i, 0);
}

void Int15(Regs& r) {
    if (r.ax == SYS_GIVE_UP_TIME_SLICE) {
        // As a multitasker would, hand the time to the rest of the machine:
        // the host side is pumped and the host CPU may rest.
        Idle();
        return;
    }
    if (r.AH() == SYS_CONFIGURATION && g_system.model != MachineModel::Xt) {
        r.es = ROM_SEGMENT;
        r.bx = CONFIG_TABLE_OFFSET;
        r.SetAH(0);
        r.SetCarry(false);
        return;
    }
    // Everything else, the XT's missing configuration call included.
    r.SetAH(SYS_UNSUPPORTED);
    r.SetCarry(true);
}

void Int2F(Regs& r) {
    // Only the time-slice release is answered; every other call returns as
    // it came, so a driver hooked in front later (XMS) sees a plain chain end.
    if (r.ax != MUX_RELEASE_TIME_SLICE) return;
    Idle();
    r.SetAL(0);
}

} // namespace

void InstallSystem(const Settings& settings) {
    g_system.model = settings.model;
    switch (settings.model) {
    case MachineModel::At:
        WriteByte(ROM_SEGMENT, MODEL_BYTE_OFFSET, MODEL_AT);
        WriteConfigurationTable(SUBMODEL_AT, 1,
                                FEAT_SECOND_PIC | FEAT_REAL_TIME_CLOCK | FEAT_KEYBOARD_INTERCEPT);
        break;
    case MachineModel::Ps2:
        WriteByte(ROM_SEGMENT, MODEL_BYTE_OFFSET, MODEL_AT);
        WriteConfigurationTable(SUBMODEL_PS2, 0,
                                FEAT_HARD_DISK_DMA3 | FEAT_SECOND_PIC | FEAT_REAL_TIME_CLOCK |
                                    FEAT_KEYBOARD_INTERCEPT | FEAT_MICRO_CHANNEL);
        break;
    case MachineModel::Xt: WriteByte(ROM_SEGMENT, MODEL_BYTE_OFFSET, MODEL_XT); break;
    }

    // The serial count is what the start-up tests would find: one UART per
    // COM line among the four the data area has room for.
    uint16_t serial = 0;
    for (int i = 0; i < EQUIP_SERIAL_MAX; ++i)
        if (!settings.com[i].empty()) ++serial;
    const uint16_t video = ReadWord(bda::SEGMENT, bda::EQUIPMENT) & EQUIP_VIDEO_MASK;
    WriteWord(bda::SEGMENT, bda::EQUIPMENT,
              static_cast<uint16_t>(video | EQUIP_MATHS_COPROCESSOR | (serial << EQUIP_SERIAL_SHIFT)));

    SetVector(0x15, RegisterHandler(Int15, "bios-int15"));
    SetVector(0x2F, RegisterHandler(Int2F, "bios-int2f"));
}

} // namespace pc::bios
