#pragma once
// Conventional memory as DOS lays it out: the field offsets of memory control
// blocks, PSPs, the EXEC parameter block and the list of lists, the segments
// of the layout built at boot, and the model of the running program's image.
//
// At boot, below 640 KB:
//
//   0070h           DOS data: the list of lists (with the NUL device header)
//   0100h-01FFh     resident device drivers (EMS, XMS)
//   0200h           first MCB: DOS's own block (owner 0008h)
//   0240h           the command interpreter that started the program
//   0300h           the program's environment (owner: the program)
//   after it        the program's block: PSP and image, PROGRAM_PARAGRAPHS
//   after it        the rest, free, the last block ("Z"), up to A000h

#include <cstdint>
#include <string>
#include <vector>

#include "pc/core/memory.h"

namespace pc::dos {

// Memory control block: the paragraph before every block.
constexpr uint16_t MCB_SIGNATURE = 0x00;  // byte
constexpr uint16_t MCB_OWNER = 0x01;      // word: PSP segment, MCB_FREE, MCB_OWNER_DOS
constexpr uint16_t MCB_SIZE = 0x03;       // word: paragraphs after the MCB
constexpr uint16_t MCB_NAME = 0x08;       // 8 bytes: the owner's program name
constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t MCB_FREE = 0x0000;
constexpr uint16_t MCB_OWNER_DOS = 0x0008;
constexpr std::size_t MCB_NAME_LENGTH = 8;

// Program segment prefix.
constexpr uint16_t PSP_INT20 = 0x00;           // CD 20
constexpr uint16_t PSP_TOP = 0x02;             // word: segment past the program's block
constexpr uint16_t PSP_DISPATCHER = 0x05;      // far call to DOS
constexpr uint16_t PSP_TERMINATE = 0x0A;       // far pointer: interrupt 22h as it was
constexpr uint16_t PSP_BREAK = 0x0E;           // far pointer: interrupt 23h
constexpr uint16_t PSP_CRITICAL_ERROR = 0x12;  // far pointer: interrupt 24h
constexpr uint16_t PSP_PARENT = 0x16;          // word: the parent's PSP
constexpr uint16_t PSP_HANDLES = 0x18;         // 20 bytes: the job file table
constexpr uint16_t PSP_ENVIRONMENT = 0x2C;     // word: environment segment
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;    // word: entries of the handle table
constexpr uint16_t PSP_HANDLE_TABLE = 0x34;    // far pointer: the handle table in use
constexpr uint16_t PSP_PREVIOUS = 0x38;        // far pointer
constexpr uint16_t PSP_VERSION = 0x40;         // word: the DOS version it is told
constexpr uint16_t PSP_DOS_CALL = 0x50;        // CD 21 CB
constexpr uint16_t PSP_FCB1 = 0x5C;
constexpr uint16_t PSP_FCB2 = 0x6C;
constexpr uint16_t PSP_TAIL = 0x80;  // length byte, text, CR
constexpr uint16_t PSP_PARAGRAPHS = 0x10;
constexpr uint16_t PSP_HANDLE_ENTRIES = 20;
constexpr uint8_t HANDLE_FREE = 0xFF;
// The longest command tail: 126 characters and the CR in the 128 bytes.
constexpr std::size_t TAIL_MAX_LENGTH = 126;
constexpr uint8_t TAIL_END = 0x0D;

// EXEC parameter block (4B00h).
constexpr uint16_t EPB_ENVIRONMENT = 0x00;  // word: 0 = the parent's
constexpr uint16_t EPB_TAIL = 0x02;         // far pointer
constexpr uint16_t EPB_FCB1 = 0x06;         // far pointer
constexpr uint16_t EPB_FCB2 = 0x0A;         // far pointer
constexpr uint16_t EPB_SIZE = 0x0E;

// An unopened FCB as 29h fills it.
constexpr uint16_t FCB_DRIVE = 0x00;      // 0 = default, 1 = A
constexpr uint16_t FCB_NAME = 0x01;       // 8 bytes, blank padded
constexpr uint16_t FCB_EXTENSION = 0x09;  // 3 bytes
constexpr uint16_t FCB_PARSED_SIZE = 0x0C;
constexpr uint16_t FCB_SIZE = 0x10;  // as the PSP holds them

// The list of lists (52h): the first MCB in the word before it, the NUL
// device, which starts the chain of device drivers, at LOL_NUL_DEVICE.
constexpr uint16_t LOL_BLOCK_DEVICES = 0x20;  // byte
constexpr uint16_t LOL_LAST_DRIVE = 0x21;     // byte
constexpr uint16_t LOL_NUL_DEVICE = 0x22;

// Device driver header.
constexpr uint16_t DEVICE_NEXT = 0x00;       // far pointer, FFFF:FFFF at the end
constexpr uint16_t DEVICE_ATTRIBUTE = 0x04;  // word
constexpr uint16_t DEVICE_STRATEGY = 0x06;   // word
constexpr uint16_t DEVICE_INTERRUPT = 0x08;  // word
constexpr uint16_t DEVICE_NAME = 0x0A;       // 8 bytes
constexpr uint16_t DEVICE_HEADER_SIZE = 0x12;
constexpr uint16_t DEVICE_CHARACTER = 0x8000;
constexpr uint16_t DEVICE_IOCTL = 0x4000;

// Layout at boot.
constexpr uint16_t DOS_DATA_SEGMENT = 0x0070;
constexpr uint16_t LIST_OF_LISTS_OFFSET = 0x0026;
constexpr uint16_t DEVICE_AREA_SEGMENT = 0x0100;
constexpr uint16_t FIRST_MCB_SEGMENT = 0x0200;
constexpr uint16_t DOS_BLOCK_PARAGRAPHS = 0x003F;
constexpr uint16_t SHELL_MCB_SEGMENT = 0x0240;
constexpr uint16_t SHELL_BLOCK_PARAGRAPHS = 0x00BF;
constexpr uint16_t ENVIRONMENT_MCB_SEGMENT = 0x0300;
constexpr uint16_t MEMORY_TOP_SEGMENT = 0xA000;
// The largest environment DOS keeps.
constexpr std::size_t ENVIRONMENT_MAX_BYTES = 32768;

// The program's block: 192 KB from the PSP, shared out as a compiled program
// of this kind lays itself out (the lengths in paragraphs).
constexpr uint16_t PROGRAM_PARAGRAPHS = 0x3000;
constexpr uint16_t IMAGE_MAIN_CODE_PARAGRAPHS = 0x0100;     // the main program's code
constexpr uint16_t IMAGE_LIBRARY_CODE_PARAGRAPHS = 0x1000;  // the units' code
constexpr uint16_t IMAGE_DATA_PARAGRAPHS = 0x0800;
constexpr uint16_t IMAGE_STACK_PARAGRAPHS = 0x0400;

// Where the parts of the program's image lie. The code of the units (the
// toolkit, with the swapper's resident routines) comes after the main
// program's, well above PSP + 58h paragraphs; the code holds a fixed
// pseudo-random pattern, so a copy that loses or moves a byte shows.
struct ProgramImage {
    uint16_t psp = 0;
    uint16_t mainCodeSegment = 0;     // psp + 10h
    uint16_t libraryCodeSegment = 0;  // after the main code
    uint16_t dataSegment = 0;
    uint16_t stackSegment = 0;
    uint16_t stackPointer = 0;  // top of the stack
    uint16_t heapSegment = 0;   // the heap runs from here to endSegment
    uint16_t endSegment = 0;    // past the program's block, as PSP:02h says
};
ProgramImage GetProgramImage();

// Links a resident driver's header (character device) into the device chain
// after NUL, as loading it from the configuration would.
void LinkDeviceDriver(uint16_t headerSegment);

// One block of the chain as read from memory.
struct MemoryBlock {
    uint16_t mcb = 0;
    uint8_t signature = 0;
    uint16_t owner = 0;
    uint16_t paragraphs = 0;
};
// The chain from the first MCB through the last; false when it is damaged
// (blocks read so far are kept).
bool ReadMemoryChain(std::vector<MemoryBlock>& blocks);

}  // namespace pc::dos
