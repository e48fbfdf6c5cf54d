#pragma once
// The driver table: the 29 operations through which every caller reaches the
// installed serial driver. A driver installs itself by writing its routines
// into the slots; one driver is installed at a time, and a port is used with
// the driver that opened it (installing another does not re-bind open ports).
//
// Ports are passed by reference, except that the open routines take the
// caller's port reference and set it (to none on failure), ClosePort takes it
// and sets it to none, and ConfigureComPort takes no port.

#include <cstdint>

#include "comm/port.h"

namespace comm {

// The error-reporting rule both real drivers use for slot 19: store the code
// in CommStatus; unless the port's hook is the default, call it with the
// hook data and a copy of the code; with StripReportMarker, keep only the
// code modulo 10000.
void ReportErrorCommon(SerialPort& port, uint16_t code);

struct DriverTableRecord {
    // 1
    void (*OpenPortWithLine)(SerialPort*& port, uint8_t comPort, int32_t baud, uint8_t parity,
                             uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                             uint16_t options) = nullptr;
    // 2
    void (*OpenPort)(SerialPort*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize) = nullptr;
    // 3
    void (*ClosePort)(SerialPort*& port) = nullptr;
    // 4: baud 0 keeps the current rate.
    void (*SetLineParams)(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                          uint8_t stopBits) = nullptr;
    // 5
    void (*GetLineParams)(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                          uint8_t& stopBits, bool fromHardware) = nullptr;
    // 6
    void (*SetModemLines)(SerialPort& port, bool dtr, bool rts) = nullptr;
    // 7
    void (*GetModemLines)(SerialPort& port, bool& dtr, bool& rts) = nullptr;
    // 8
    void (*RxTake)(SerialPort& port, uint8_t& ch) = nullptr;
    // 9: n = 1 is the oldest unread byte.
    void (*RxPeek)(SerialPort& port, uint8_t& ch, uint16_t n) = nullptr;
    // 10
    void (*TxPut)(SerialPort& port, uint8_t ch) = nullptr;
    // 11
    void (*KickTransmitter)(SerialPort& port) = nullptr;
    // 12
    bool (*RxReady)(SerialPort& port) = nullptr;
    // 13
    bool (*OutputReady)(SerialPort& port) = nullptr;
    // 14
    void (*TxBreak)(SerialPort& port) = nullptr;
    // 15
    void (*HookPort)(SerialPort& port, bool setVector) = nullptr;
    // 16
    void (*UnhookPort)(SerialPort& port, bool restoreVector) = nullptr;
    // 17
    void (*SavePortState)(SerialPort& port, UartSaveBlock& block) = nullptr;
    // 18
    void (*RestorePortState)(SerialPort& port, const UartSaveBlock& block) = nullptr;
    // 19
    void (*ReportError)(SerialPort& port, uint16_t code) = &ReportErrorCommon;
    // 20
    uint8_t (*ReadLineStatus)(SerialPort& port) = nullptr;
    // 21
    uint8_t (*ReadModemStatus)(SerialPort& port) = nullptr;
    // 22
    void (*ConfigureHardwareFlow)(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                                  uint16_t options) = nullptr;
    // 23
    uint8_t (*HardwareFlowState)(SerialPort& port) = nullptr;
    // 24
    void (*ConfigureSoftwareFlow)(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                                  uint16_t options) = nullptr;
    // 25
    uint8_t (*SoftwareFlowState)(SerialPort& port) = nullptr;
    // 26
    void (*SetFlowChars)(SerialPort& port, uint8_t xonChar, uint8_t xoffChar, bool forceResume) = nullptr;
    // 27
    void (*QueryBuffers)(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                         uint16_t& outUsed) = nullptr;
    // 28
    void (*FlushBuffers)(SerialPort& port, bool flushIn, bool flushOut) = nullptr;
    // 29
    void (*ConfigureComPort)(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector) = nullptr;
};

constexpr int DRIVER_TABLE_SLOTS = 29;
static_assert(sizeof(DriverTableRecord) == DRIVER_TABLE_SLOTS * sizeof(void (*)()));

// The installed driver. Start-up fills it with the null driver and then the
// real drivers; slot 19 starts out holding ReportErrorCommon, so it is never
// empty even before a driver that provides it is installed.
extern DriverTableRecord DriverTable;

} // namespace comm
