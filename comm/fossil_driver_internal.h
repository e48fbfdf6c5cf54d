#pragma once
// What the parts of the FOSSIL driver share: its driver-table routines and
// the steps they call into each other for.

#include <cstdint>

#include "comm/fossil_driver.h"
#include "comm/port.h"

namespace comm {

// --- Driver-table routines ---------------------------------------------------

void FossilOpenPortWithLine(SerialPort*& port, uint8_t comPort, int32_t baud, uint8_t parity,
                            uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                            uint16_t options);
void FossilOpenPort(SerialPort*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize);
void FossilClosePort(SerialPort*& port);
void FossilSetLineParams(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void FossilGetLineParams(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                         uint8_t& stopBits, bool fromHardware);
void FossilSetModemLines(SerialPort& port, bool dtr, bool rts);
void FossilGetModemLines(SerialPort& port, bool& dtr, bool& rts);
void FossilRxTake(SerialPort& port, uint8_t& ch);
void FossilRxPeek(SerialPort& port, uint8_t& ch, uint16_t n);
void FossilTxPut(SerialPort& port, uint8_t ch);
bool FossilRxReady(SerialPort& port);
bool FossilOutputReady(SerialPort& port);
void FossilTxBreak(SerialPort& port);
void FossilHookPort(SerialPort& port, bool setVector);
void FossilUnhookPort(SerialPort& port, bool restoreVector);
void FossilSavePortState(SerialPort& port, UartSaveBlock& block);
void FossilRestorePortState(SerialPort& port, const UartSaveBlock& block);
uint8_t FossilReadLineStatus(SerialPort& port);
uint8_t FossilReadModemStatus(SerialPort& port);
void FossilConfigureHardwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                                 uint16_t options);
uint8_t FossilHardwareFlowState(SerialPort& port);
void FossilConfigureSoftwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                                 uint16_t options);
uint8_t FossilSoftwareFlowState(SerialPort& port);
void FossilSetFlowChars(SerialPort& port, uint8_t xonChar, uint8_t xoffChar, bool forceResume);
void FossilQueryBuffers(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                        uint16_t& outUsed);
void FossilFlushBuffers(SerialPort& port, bool flushIn, bool flushOut);
void FossilConfigureComPort(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector);

// --- Shared steps ------------------------------------------------------------

// FossilCall for the port's own number.
inline void PortCall(const SerialPort& port, uint8_t function) {
    FossilCall(function, port.ComIndex);
}
// The status call (03h), both bytes stored in the record through the masks.
inline void ReadStatus(SerialPort& port) {
    PortCall(port, FOSSIL_FN_STATUS);
    port.LineStatus = FossilDriver.Regs.AH() & FOSSIL_LINE_STATUS_MASK;
    port.ModemStatus = FossilDriver.Regs.AL() & FOSSIL_MODEM_STATUS_MASK;
}
// The information call (1Bh) into the transfer area, filled with FFh first;
// the number of bytes the resident driver copied.
uint16_t ReadInformation(const SerialPort& port);
uint8_t InfoByte(uint16_t at);
uint16_t InfoWord(uint16_t at);
// Whether the port has the look-ahead ring.
inline bool HasLookahead(const SerialPort& port) {
    return (port.Options & OPT_DRIVER_PRIVATE) != 0 && !port.InBuf.Empty();
}
// Moves what the resident driver holds into the look-ahead ring, as far as
// the ring has room.
void FillLookahead(SerialPort& port);

}  // namespace comm
