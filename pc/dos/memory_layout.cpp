// Conventional memory as the program finds it when it starts: DOS's data with
// the list of lists, the chain of memory control blocks, the command
// interpreter that started the program, the program's environment and its
// block with the PSP and a model of its image.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/trace.h"
#include "pc/dos/internal.h"
#include "pc/dos/memory.h"

// Lays out conventional memory from the DOS data segment up to A000h and tells where the parts of
// the program's image lie. BuildMemory drives the work: it clears the DOS data, then places each
// MCB where the block before it ends, so that the chain walk in memory.cpp arrives exactly at
// A000h. It leaves the program's PSP segment in the module state, and GetProgramImage derives its
// segments from that, so they mean nothing before. LinkDeviceDriver extends the device chain that
// BuildMemory starts afresh, so it has to come later.
extern char* program_invocation_short_name;

namespace pc::dos {

namespace {

constexpr uint8_t OPCODE_INT = 0xCD;
constexpr uint8_t OPCODE_RETF = 0xCB;
constexpr uint8_t OPCODE_CALL_FAR = 0x9A;
constexpr uint8_t INT_TERMINATE = 0x20;
constexpr uint8_t INT_DOS = 0x21;
constexpr uint8_t VECTOR_TERMINATE_ADDRESS = 0x22;
constexpr uint8_t VECTOR_BREAK = 0x23;
constexpr uint8_t VECTOR_CRITICAL_ERROR = 0x24;
constexpr uint32_t NO_POINTER = 0xFFFFFFFF;
constexpr uint16_t DEVICE_NUL_ATTRIBUTE = DEVICE_CHARACTER | 0x0004;
constexpr uint8_t LAST_DRIVE = 26;
// Environment trailer: the word 1 (one string follows) before the program's
// full name, as DOS 3 and later put it.
constexpr uint16_t ENVIRONMENT_STRINGS_AFTER = 1;
// Must not be zero: xorshift turns zero into zero, and the whole pattern would be zero bytes.
constexpr uint32_t IMAGE_PATTERN_SEED = 0x2F6B1D93;

void Fill(uint16_t segment, uint16_t offset, std::size_t count, uint8_t value) {
    for (std::size_t i = 0; i < count; ++i)
        WriteByte(segment, static_cast<uint16_t>(offset + i), value);
}

void WriteText(uint16_t segment, uint16_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        WriteByte(segment, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(text[i]));
}

// The paragraph is cleared first, so a name shorter than eight characters ends in zero bytes. A
// longer one is cut, because the field runs to the MCB's last byte and more would spill into the
// block.
void WriteMcb(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t paragraphs, std::string_view name) {
    Fill(mcb, 0, 16, 0);
    WriteByte(mcb, MCB_SIGNATURE, signature);
    WriteWord(mcb, MCB_OWNER, owner);
    WriteWord(mcb, MCB_SIZE, paragraphs);
    WriteText(mcb, MCB_NAME, name.substr(0, MCB_NAME_LENGTH));
}

std::string HostProgramPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The name DOS shows in a program's MCB: the file name without its
// extension, upper case, eight characters at most.
std::string McbName() {
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return UpperAscii(name.substr(0, MCB_NAME_LENGTH));
}

// The program's arguments as DOS would have been given them: one line, each
// argument with blanks in it quoted.
std::string HostCommandTail() {
    std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return {};
    std::string all;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, n);
    std::fclose(f);
    std::string tail;
    // Zero bytes end the arguments and the first one is the program's own name, so the tail starts
    // after the first zero. The arguments a b and c give a blank, "a b", a blank and c; no
    // arguments give an empty tail.
    std::size_t start = all.find('\0');
    while (start != std::string::npos && start + 1 < all.size()) {
        const std::size_t end = all.find('\0', start + 1);
        const std::string arg = all.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        tail += ' ';
        tail += arg.find_first_of(" \t") == std::string::npos ? arg : '"' + arg + '"';
        start = end;
    }
    return tail;
}

// The environment block's bytes: the strings, an empty one, the trailer.
std::string EnvironmentBytes(const std::string& programPath) {
    std::string trailer;
    trailer += '\0';
    trailer += static_cast<char>(ENVIRONMENT_STRINGS_AFTER & 0xFF);
    trailer += static_cast<char>(ENVIRONMENT_STRINGS_AFTER >> 8);
    trailer += programPath;
    trailer += '\0';
    std::string block;
    for (const std::string& entry : Environment()) {
        // The trailer is counted in for each entry, so the program's path still fits when the
        // strings fill the block. The first entry that doesn't fit ends the list, even if a later
        // one would.
        if (block.size() + entry.size() + 1 + trailer.size() > ENVIRONMENT_MAX_BYTES) {
            Trace(TraceCategory::Dos, "environment full at %s", entry.c_str());
            break;
        }
        block += entry;
        block += '\0';
    }
    // An empty environment still holds its one empty string.
    if (block.empty()) block += '\0';
    return block + trailer;
}

uint16_t ParagraphsFor(std::size_t bytes) {
    return static_cast<uint16_t>((bytes + 15) / 16);
}

// Clears everything below the first MCB, the driver area at 0100h included, so a driver header
// written there before this call is lost.
void BuildListOfLists() {
    // DOS's data up to the device drivers starts out clean.
    Fill(DOS_DATA_SEGMENT, 0, static_cast<std::size_t>(FIRST_MCB_SEGMENT - DOS_DATA_SEGMENT) * 16, 0);
    const uint16_t lol = LIST_OF_LISTS_OFFSET;
    WriteWord(DOS_DATA_SEGMENT, static_cast<uint16_t>(lol - 2), FIRST_MCB_SEGMENT);
    // Tables this DOS keeps elsewhere: pointers that lead nowhere.
    for (const uint16_t field : {0x00, 0x04, 0x12, 0x16, 0x1A})
        WriteDword(DOS_DATA_SEGMENT, static_cast<uint16_t>(lol + field), NO_POINTER);
    uint8_t drives = 0;
    for (uint8_t d = 0; d < LAST_DRIVE; ++d)
        if (!HostFolderOfDrive(d).empty()) ++drives;
    WriteByte(DOS_DATA_SEGMENT, static_cast<uint16_t>(lol + LOL_BLOCK_DEVICES), drives);
    WriteByte(DOS_DATA_SEGMENT, static_cast<uint16_t>(lol + LOL_LAST_DRIVE), LAST_DRIVE);
    const uint16_t nul = static_cast<uint16_t>(lol + LOL_NUL_DEVICE);
    WriteDword(DOS_DATA_SEGMENT, static_cast<uint16_t>(nul + DEVICE_NEXT), NO_POINTER);
    WriteWord(DOS_DATA_SEGMENT, static_cast<uint16_t>(nul + DEVICE_ATTRIBUTE), DEVICE_NUL_ATTRIBUTE);
    WriteText(DOS_DATA_SEGMENT, static_cast<uint16_t>(nul + DEVICE_NAME), "NUL     ");
}

void FillImage(const ProgramImage& image) {
    // xorshift: the same bytes every boot, no two neighbours alike for long.
    uint32_t x = IMAGE_PATTERN_SEED;
    // Steps by segment with offsets 0 to 15, since the two code parts together take 1100h
    // paragraphs, more than one 64 KB segment reaches.
    for (uint16_t seg = image.mainCodeSegment; seg < image.dataSegment; ++seg) {
        for (uint16_t i = 0; i < 16; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            WriteByte(seg, i, static_cast<uint8_t>(x));
        }
    }
}

}  // namespace

// The 256 bytes are cleared first, so a field not written here reads as zero. The three vectors
// are copied as they stand at the time of the call. The handle table is the PSP's own, with its 20
// entries free; the caller fills in what is open.
void BuildPsp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t top) {
    Fill(psp, 0, PSP_PARAGRAPHS * 16, 0);
    WriteByte(psp, PSP_INT20, OPCODE_INT);
    WriteByte(psp, PSP_INT20 + 1, INT_TERMINATE);
    WriteWord(psp, PSP_TOP, top);
    WriteByte(psp, PSP_DISPATCHER, OPCODE_CALL_FAR);
    WriteDword(psp, PSP_TERMINATE, GetVector(VECTOR_TERMINATE_ADDRESS).Packed());
    WriteDword(psp, PSP_BREAK, GetVector(VECTOR_BREAK).Packed());
    WriteDword(psp, PSP_CRITICAL_ERROR, GetVector(VECTOR_CRITICAL_ERROR).Packed());
    WriteWord(psp, PSP_PARENT, parent);
    Fill(psp, PSP_HANDLES, PSP_HANDLE_ENTRIES, HANDLE_FREE);
    WriteWord(psp, PSP_ENVIRONMENT, environment);
    WriteWord(psp, PSP_HANDLE_COUNT, PSP_HANDLE_ENTRIES);
    WriteDword(psp, PSP_HANDLE_TABLE, FarPtr{psp, PSP_HANDLES}.Packed());
    WriteDword(psp, PSP_PREVIOUS, NO_POINTER);
    const Version v = GetVersion();
    WriteWord(psp, PSP_VERSION, static_cast<uint16_t>(v.major | (v.minor << 8)));
    WriteByte(psp, PSP_DOS_CALL, OPCODE_INT);
    WriteByte(psp, PSP_DOS_CALL + 1, INT_DOS);
    WriteByte(psp, PSP_DOS_CALL + 2, OPCODE_RETF);
    SetCommandTail(psp, "");
}

void SetCommandTail(uint16_t psp, std::string_view tail) {
    if (tail.size() > TAIL_MAX_LENGTH) tail = tail.substr(0, TAIL_MAX_LENGTH);
    WriteByte(psp, PSP_TAIL, static_cast<uint8_t>(tail.size()));
    WriteText(psp, PSP_TAIL + 1, tail);
    // With the full 126 characters the CR lands at 80h + 1 + 126 = FFh, the PSP's last byte; one
    // more would push it out of the PSP. The length byte doesn't count it.
    WriteByte(psp, static_cast<uint16_t>(PSP_TAIL + 1 + tail.size()), TAIL_END);
    // The FCBs hold the first two names of the tail, as DOS parses them.
    Fill(psp, PSP_FCB1, PSP_TAIL - PSP_FCB1, 0);
    std::size_t used = 0;
    ParseFileName(tail, PARSE_SKIP_SEPARATORS, {psp, PSP_FCB1}, used);
    std::size_t more = 0;
    // The second parse goes on where the first one stopped, so it finds the next name.
    ParseFileName(tail.substr(used), PARSE_SKIP_SEPARATORS, {psp, PSP_FCB2}, more);
}

void BuildMemory() {
    DosState& s = State();
    BuildListOfLists();

    WriteMcb(FIRST_MCB_SEGMENT, MCB_MORE, MCB_OWNER_DOS, DOS_BLOCK_PARAGRAPHS, "SC");
    const uint16_t shellPsp = SHELL_MCB_SEGMENT + 1;
    WriteMcb(SHELL_MCB_SEGMENT, MCB_MORE, shellPsp, SHELL_BLOCK_PARAGRAPHS, "COMMAND");
    // The interpreter is its own parent, which marks the root of the programs, and its block ends
    // where the environment's MCB begins.
    BuildPsp(shellPsp, shellPsp, 0, ENVIRONMENT_MCB_SEGMENT);

    const std::string hostPath = HostProgramPath();
    const std::string environment = EnvironmentBytes(hostPath.empty() ? std::string() : DosFormOf(hostPath));
    // Everything above the environment moves with its size. One of 100 bytes takes 7 paragraphs
    // from 0301h, which puts the program's MCB at 0308h, its PSP at 0309h and the free block's MCB
    // at 3309h.
    const uint16_t environmentParagraphs = ParagraphsFor(environment.size());
    const uint16_t programMcb = static_cast<uint16_t>(ENVIRONMENT_MCB_SEGMENT + 1 + environmentParagraphs);
    const uint16_t psp = static_cast<uint16_t>(programMcb + 1);
    const uint16_t freeMcb = static_cast<uint16_t>(psp + PROGRAM_PARAGRAPHS);

    WriteMcb(ENVIRONMENT_MCB_SEGMENT, MCB_MORE, psp, environmentParagraphs, "");
    const uint16_t environmentSegment = ENVIRONMENT_MCB_SEGMENT + 1;
    Fill(environmentSegment, 0, static_cast<std::size_t>(environmentParagraphs) * 16, 0);
    WriteText(environmentSegment, 0, environment);
    WriteMcb(programMcb, MCB_MORE, psp, PROGRAM_PARAGRAPHS, McbName());
    // The size makes the chain end at A000h: an MCB at 3309h gets A000h - 3309h - 1 = 6CF6h
    // paragraphs.
    WriteMcb(freeMcb, MCB_LAST, MCB_FREE, static_cast<uint16_t>(MEMORY_TOP_SEGMENT - freeMcb - 1), "");

    BuildPsp(psp, shellPsp, environmentSegment, freeMcb);
    // Both are set before the calls below: SetHandleEntry writes to the current PSP's table, and
    // GetProgramImage starts from programPsp.
    s.programPsp = psp;
    s.currentPsp = psp;
    for (uint8_t h = STDIN; h <= STDERR; ++h)
        SetHandleEntry(h, h);
    SetCommandTail(psp, HostCommandTail());
    FillImage(GetProgramImage());
    Trace(TraceCategory::Dos, "memory: environment %04Xh (%u bytes), PSP %04Xh, free from %04Xh",
          environmentSegment, static_cast<unsigned>(environment.size()), psp, freeMcb + 1);
}

// Adds up the part lengths from the PSP and reads no emulated memory. A PSP at 0309h gives main
// code at 0319h, library code at 0419h, data at 1419h, stack at 1C19h, heap at 2019h and the end
// at 3309h.
ProgramImage GetProgramImage() {
    ProgramImage image;
    const uint16_t psp = State().programPsp;
    image.psp = psp;
    image.mainCodeSegment = static_cast<uint16_t>(psp + PSP_PARAGRAPHS);
    image.libraryCodeSegment = static_cast<uint16_t>(image.mainCodeSegment + IMAGE_MAIN_CODE_PARAGRAPHS);
    image.dataSegment = static_cast<uint16_t>(image.libraryCodeSegment + IMAGE_LIBRARY_CODE_PARAGRAPHS);
    image.stackSegment = static_cast<uint16_t>(image.dataSegment + IMAGE_DATA_PARAGRAPHS);
    image.stackPointer = static_cast<uint16_t>(IMAGE_STACK_PARAGRAPHS * 16);
    image.heapSegment = static_cast<uint16_t>(image.stackSegment + IMAGE_STACK_PARAGRAPHS);
    image.endSegment = static_cast<uint16_t>(psp + PROGRAM_PARAGRAPHS);
    return image;
}

// Inserts the driver right after NUL, so the one linked last comes first. The header takes over
// NUL's next pointer before NUL is pointed at the header; the other way round the rest of the
// chain would be lost. Link a header once only, as a second time closes the chain into a loop.
void LinkDeviceDriver(uint16_t headerSegment) {
    const uint16_t nul = static_cast<uint16_t>(LIST_OF_LISTS_OFFSET + LOL_NUL_DEVICE);
    WriteDword(headerSegment, DEVICE_NEXT,
               ReadDword(DOS_DATA_SEGMENT, static_cast<uint16_t>(nul + DEVICE_NEXT)));
    WriteDword(DOS_DATA_SEGMENT, static_cast<uint16_t>(nul + DEVICE_NEXT), FarPtr{headerSegment, 0}.Packed());
}

}  // namespace pc::dos
