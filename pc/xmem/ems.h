#pragma once
// The expanded memory manager: PC_EMS_KB of memory in 16 KB pages behind
// interrupt 67h (0 = none). Its device header, with the name "EMMXXXX0" at
// offset 10, starts the segment the vector points into, which is how a
// program finds it. The 64 KB page frame in the upper memory area holds the
// mapped pages themselves: a page is copied into its frame window when it is
// mapped and back out when the window gets another page or none, so what a
// program wrote through the frame is there when it maps the page again.

#include <cstdint>

#include "pc/core/settings.h"
#include "pc/dos/memory.h"

namespace pc::ems {

constexpr uint8_t INT_EMS = 0x67;

// Functions (AH).
constexpr uint8_t EMS_STATUS = 0x40;
constexpr uint8_t EMS_PAGE_FRAME = 0x41;   // BX: the frame's segment
constexpr uint8_t EMS_PAGE_COUNTS = 0x42;  // BX: free pages, DX: all pages
constexpr uint8_t EMS_ALLOCATE = 0x43;     // BX pages; DX: the handle
constexpr uint8_t EMS_MAP = 0x44;          // AL physical page, BX logical page, DX handle
constexpr uint8_t EMS_FREE = 0x45;         // DX handle
constexpr uint8_t EMS_VERSION = 0x46;      // AL: BCD

// Status (AH).
constexpr uint8_t EMS_OK = 0x00;
constexpr uint8_t EMS_BAD_HANDLE = 0x83;
constexpr uint8_t EMS_BAD_FUNCTION = 0x84;
constexpr uint8_t EMS_NO_HANDLES = 0x85;
constexpr uint8_t EMS_MORE_THAN_TOTAL = 0x87;
constexpr uint8_t EMS_MORE_THAN_FREE = 0x88;
constexpr uint8_t EMS_ZERO_PAGES = 0x89;
constexpr uint8_t EMS_BAD_LOGICAL_PAGE = 0x8A;
constexpr uint8_t EMS_BAD_PHYSICAL_PAGE = 0x8B;

constexpr uint8_t EMS_VERSION_40 = 0x40;
// Logical page FFFFh unmaps the physical page (version 4.0).
constexpr uint16_t EMS_UNMAP = 0xFFFF;

constexpr uint16_t PAGE_FRAME_SEGMENT = 0xD000;
constexpr uint32_t PAGE_BYTES = 16384;
constexpr uint32_t PAGE_KB = 16;
constexpr uint8_t PHYSICAL_PAGES = 4;
// Handle 0 belongs to the system (no pages); programs get 1 to 254.
constexpr uint16_t HANDLES = 255;
// Where the driver lies: its header at offset 0, the interrupt's entry after it.
constexpr uint16_t DRIVER_SEGMENT = dos::DEVICE_AREA_SEGMENT;
constexpr uint16_t ENTRY_OFFSET = 0x0012;
// What an unmapped window reads, as on a bus with nothing behind it.
constexpr uint8_t UNMAPPED_BYTE = 0xFF;

// Builds the driver from settings.emsKb (whole pages; the rest unused) and
// hooks interrupt 67h; with 0 nothing is installed. Called by Boot.
void Install(const Settings& settings);

}  // namespace pc::ems
