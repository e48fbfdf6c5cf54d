#pragma once
// The extended memory manager: PC_XMS_KB of extended memory (0 = none), found
// through interrupt 2Fh (AX = 4300h answers AL = 80h; AX = 4310h gives the
// driver's entry point in ES:BX) and called there with a far call
// (pc::CallFar). Its hook sits in front of the interrupt 2Fh handler that was
// there before and passes every other call on to it.
//
// Functions (AH at the entry point) answer AX = 1 for success, or AX = 0 with
// an error code in BL.

#include <cstdint>

#include "pc/core/settings.h"

namespace pc::xms {

constexpr uint8_t INT_MULTIPLEX = 0x2F;
constexpr uint16_t XMS_INSTALLED_CHECK = 0x4300;
constexpr uint8_t XMS_INSTALLED = 0x80;
constexpr uint16_t XMS_GET_ENTRY = 0x4310;

// Functions (AH).
constexpr uint8_t XMS_VERSION = 0x00;      // AX: version (BCD), BX: revision, DX: HMA present
constexpr uint8_t XMS_QUERY_FREE = 0x08;   // AX: largest free block, DX: all free (KB)
constexpr uint8_t XMS_ALLOCATE = 0x09;     // DX: KB; DX: the handle
constexpr uint8_t XMS_FREE = 0x0A;         // DX: handle
constexpr uint8_t XMS_MOVE = 0x0B;         // DS:SI: move structure
constexpr uint8_t XMS_LOCK = 0x0C;         // DX: handle; DX:BX: linear address
constexpr uint8_t XMS_UNLOCK = 0x0D;       // DX: handle
constexpr uint8_t XMS_HANDLE_INFO = 0x0E;  // DX: handle; BH: locks, BL: free handles, DX: KB

// Error codes (BL).
constexpr uint8_t XMS_NOT_IMPLEMENTED = 0x80;
constexpr uint8_t XMS_ALL_ALLOCATED = 0xA0;
constexpr uint8_t XMS_NO_HANDLES = 0xA1;
constexpr uint8_t XMS_BAD_HANDLE = 0xA2;
constexpr uint8_t XMS_BAD_SOURCE_HANDLE = 0xA3;
constexpr uint8_t XMS_BAD_SOURCE_OFFSET = 0xA4;
constexpr uint8_t XMS_BAD_DEST_HANDLE = 0xA5;
constexpr uint8_t XMS_BAD_DEST_OFFSET = 0xA6;
constexpr uint8_t XMS_BAD_LENGTH = 0xA7;
constexpr uint8_t XMS_NOT_LOCKED = 0xAA;
constexpr uint8_t XMS_LOCKED = 0xAB;
constexpr uint8_t XMS_LOCK_OVERFLOW = 0xAC;

// Extended memory move structure (function 0Bh). Handle 0 is conventional
// memory, its offset a far pointer (segment in the high word).
constexpr uint16_t MOVE_LENGTH = 0x00;         // dword, even
constexpr uint16_t MOVE_SOURCE_HANDLE = 0x04;  // word
constexpr uint16_t MOVE_SOURCE_OFFSET = 0x06;  // dword
constexpr uint16_t MOVE_DEST_HANDLE = 0x0A;    // word
constexpr uint16_t MOVE_DEST_OFFSET = 0x0C;    // dword
constexpr uint16_t MOVE_SIZE = 0x10;
constexpr uint16_t CONVENTIONAL_HANDLE = 0;

constexpr uint16_t XMS_VERSION_30 = 0x0300;
constexpr uint16_t DRIVER_REVISION = 0x0100;
constexpr uint16_t HANDLES = 64;
constexpr uint8_t LOCK_LIMIT = 0xFF;
// Extended memory begins above the high memory area, which this driver does
// not offer; locked blocks report addresses from here.
constexpr uint32_t EXTENDED_BASE = 0x110000;

// Builds the driver from settings.xmsKb and hooks interrupt 2Fh; with 0
// nothing is installed. Called by Boot, after the BIOS's own 2Fh handler.
void Install(const Settings& settings);

}  // namespace pc::xms
