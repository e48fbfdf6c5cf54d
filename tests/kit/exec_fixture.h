/*
 * Gives the exec tests a bootable machine and the means to compare its state before and after a
 * call. ExecMachine ties D: to a host folder and restarts the module after each boot. The free
 * functions ask the EMS and XMS drivers and DOS directly, through registers and memory, so what
 * they report does not rest on the module under test. ReadMedium goes further and fetches the
 * swapped bytes back from EMS, XMS or a file, which works only while the swap is in place.
 */
#pragma once
// A simulated machine for the resolver and the swapper: drive D: is a fresh
// temporary folder, the module starts clean, and helpers read what the
// drivers and DOS hold (EMS pages, XMS kilobytes, the swap medium, the
// program's memory) so a test can compare before and after.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/exec/exec.h"
#include "kit/exec/exec_dos_calls.h"
#include "kit/exec/swap.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory.h"
#include "pc/xmem/ems.h"
#include "pc/xmem/xms.h"
#include "tests/support/support.h"

namespace exec_testing {

// Drives count from A as 0, so D is 3.
constexpr uint8_t DRIVE_D = 3;

class ExecMachine : public testing_support::SimulatedMachine {
protected:
    testing_support::TempDir dir;

    // The order matters: the drive has to be in the settings before Reboot puts them into effect,
    // and the module starts only on the booted machine.
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.drives[DRIVE_D] = dir.Path();
        Reboot();
        kit::InitExec();
    }
    // The module is reset while the machine it works on is still there.
    void TearDown() override {
        kit::InitExec();
        SimulatedMachine::TearDown();
    }
    // Reboots with other settings (EMS or XMS sizes) and starts the module again.
    void RebootWith(uint32_t emsKb, uint32_t xmsKb) {
        // Only the memory sizes change: D: keeps its folder and files through the reboot. What a
        // test gave the module, such as its PutEnv entries, has to be given again.
        settings.emsKb = emsKb;
        settings.xmsKb = xmsKb;
        Reboot();
        kit::InitExec();
    }

    // "D:\" + a name with "\" between folders; the host file under the folder.
    static std::string Dos(const std::string& name) { return "D:\\" + name; }
    // Takes the name without its drive: "BIN\FOO.COM" becomes BIN/FOO.COM below the folder. Case
    // is kept.
    std::string Host(const std::string& name) const {
        std::string path = name;
        for (char& c : path)
            if (c == '\\') c = '/';
        return dir.File(path);
    }
    // Makes one level only, so a parent folder has to be made first.
    void Folder(const std::string& name) const { mkdir(Host(name).c_str(), 0755); }
    // The mode is set by chmod after the write, so the umask cannot take bits from it.
    void File(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        testing_support::WriteFile(Host(name), bytes);
        chmod(Host(name).c_str(), mode);
    }

    static uint16_t Psp() { return pc::dos::CurrentPsp(); }
};

// --- Drivers ------------------------------------------------------------------

inline uint16_t EmsFreePages() {
    // The driver answers with the free pages in BX; DX would hold the total.
    pc::Regs r;
    r.SetAH(pc::ems::EMS_PAGE_COUNTS);
    pc::Interrupt(pc::ems::INT_EMS, r);
    return r.bx;
}

// XMS is called by a far call, not an interrupt. The multiplex interrupt only hands out the
// address, in ES:BX.
inline pc::FarPtr XmsEntry() {
    pc::Regs r;
    r.ax = pc::xms::XMS_GET_ENTRY;
    pc::Interrupt(pc::xms::INT_MULTIPLEX, r);
    return {r.es, r.bx};
}

// DX is the sum of all free memory, while AX would be the largest block. The sum shows a leak even
// when the free memory is in pieces.
inline uint16_t XmsFreeKb() {
    pc::Regs r;
    r.SetAH(pc::xms::XMS_QUERY_FREE);
    pc::CallFar(XmsEntry(), r);
    return r.dx;
}

// AX is 1 on success. A handle the driver does not know gives 0, so a test can see that it was
// released.
inline uint16_t XmsHandleKb(uint16_t handle) {
    pc::Regs r;
    r.SetAH(pc::xms::XMS_HANDLE_INFO);
    r.dx = handle;
    pc::CallFar(XmsEntry(), r);
    return r.ax == 1 ? r.dx : 0;
}

// --- Memory -------------------------------------------------------------------

inline std::vector<uint8_t> Bytes(uint32_t linear, uint32_t count) {
    // A copy, so a snapshot stays as it was when the memory changes later.
    std::vector<uint8_t> out(count);
    std::memcpy(out.data(), pc::LinearPointer(linear), count);
    return out;
}

// A segment counts 16-byte paragraphs: 0x1234 becomes 0x12340, which needs more than 16 bits.
inline uint32_t Linear(uint16_t segment) {
    return static_cast<uint32_t>(segment) << 4;
}

inline std::vector<pc::dos::MemoryBlock> Chain() {
    std::vector<pc::dos::MemoryBlock> blocks;
    EXPECT_TRUE(pc::dos::ReadMemoryChain(blocks));
    return blocks;
}

// The chain once an allocation has walked it and joined the free blocks
// that frees left side by side.
inline std::vector<pc::dos::MemoryBlock> SettledChain() {
    // The request is too large to be met, so it takes nothing; it is made only for the walk
    // through the chain.
    uint16_t segment = 0, largest = 0;
    pc::dos::AllocateMemory(0xFFFF, segment, largest);
    return Chain();
}

inline bool SameChain(const std::vector<pc::dos::MemoryBlock>& a,
                      const std::vector<pc::dos::MemoryBlock>& b) {
    // The sizes come first, so that the loop can index both lists.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].mcb != b[i].mcb || a[i].signature != b[i].signature || a[i].owner != b[i].owner ||
            a[i].paragraphs != b[i].paragraphs)
            return false;
    return true;
}

// Everything of the program's in memory: the vector table, and every block
// it owns with its header.
struct ProgramMemory {
    std::vector<uint8_t> vectors;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<pc::dos::MemoryBlock> chain;
};

inline ProgramMemory TakeProgramMemory(uint16_t psp) {
    ProgramMemory m;
    // 0x400 bytes are the 256 vectors of 4 bytes each.
    m.vectors = Bytes(0, 0x400);
    // The chain is settled before any block is copied, so the headers copied below agree with it.
    m.chain = SettledChain();
    // A block's size does not count its header, hence the extra paragraph: a block of 16
    // paragraphs gives 17 * 16, or 272 bytes, starting at the header.
    for (const pc::dos::MemoryBlock& b : m.chain)
        if (b.owner == psp) m.blocks.push_back(Bytes(Linear(b.mcb), (b.paragraphs + 1u) * 16));
    return m;
}

// A block of the program's filled with a pattern of its own.
inline uint16_t OwnedBlock(uint16_t paragraphs, uint8_t seed) {
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(pc::dos::AllocateMemory(paragraphs, segment, largest), pc::dos::Error::None);
    // Each byte is 7 more than the last, modulo 256: seed 0x10 gives 10, 17, 1E. The pattern
    // repeats only after 256 bytes, so data put back at a slightly wrong place is noticed. Offsets
    // have 16 bits, which limits a block to 0x1000 paragraphs.
    for (uint32_t i = 0; i < paragraphs * 16u; ++i)
        pc::WriteByte(segment, static_cast<uint16_t>(i), static_cast<uint8_t>(seed + i * 7));
    return segment;
}

inline std::string ReadText(uint16_t segment, uint16_t offset) {
    std::string s;
    for (uint8_t c; (c = pc::ReadByte(segment, offset)) != 0; ++offset)
        s += static_cast<char>(c);
    return s;
}

// The strings of an environment block.
inline std::vector<std::string> EnvironmentStrings(uint16_t segment) {
    std::vector<std::string> out;
    uint16_t at = 0;
    // An empty string ends the block. For "A=1" and "B=2" the strings start at 0 and 4, and the
    // zero at 8 stops the loop.
    while (pc::ReadByte(segment, at) != 0) {
        out.push_back(ReadText(segment, at));
        at = static_cast<uint16_t>(at + out.back().size() + 1);
    }
    return out;
}

// --- The swap medium, read while the child runs -----------------------------------

inline std::vector<uint8_t> ReadMedium(const kit::SwapParameters& p, uint16_t scratchSegment,
                                       uint32_t bytes) {
    std::vector<uint8_t> out;
    switch (p.method) {
    case kit::SWAP_METHOD_EMS:
        // Maps one page after another at physical page 1, which is why the bytes are read one page
        // above the frame's start. The frame's other pages keep their mapping.
        for (uint16_t page = 0; out.size() < bytes; ++page) {
            pc::Regs r;
            r.SetAH(pc::ems::EMS_MAP);
            r.SetAL(1);
            r.bx = page;
            r.dx = p.handle;
            pc::Interrupt(pc::ems::INT_EMS, r);
            EXPECT_EQ(r.AH(), pc::ems::EMS_OK) << "page " << page;
            // The last page may be used only in part: 20000 bytes are taken as 16384 and then
            // 3616.
            const uint32_t take =
                std::min<uint32_t>(pc::ems::PAGE_BYTES, bytes - static_cast<uint32_t>(out.size()));
            const std::vector<uint8_t> part = Bytes(Linear(p.emsFrame) + pc::ems::PAGE_BYTES, take);
            out.insert(out.end(), part.begin(), part.end());
        }
        break;
    case kit::SWAP_METHOD_XMS: {
        // The scratch segment's first paragraph holds the move block and the data lands from the
        // next one on. The caller must therefore own one paragraph more than the data needs; EMS
        // and file swaps do not use it.
        const uint16_t move = 0;
        pc::WriteDword(scratchSegment, move + pc::xms::MOVE_LENGTH, bytes);
        pc::WriteWord(scratchSegment, move + pc::xms::MOVE_SOURCE_HANDLE, p.handle);
        pc::WriteDword(scratchSegment, move + pc::xms::MOVE_SOURCE_OFFSET, 0);
        // Handle 0 stands for conventional memory, and the offset is then read as a segment:offset
        // pointer.
        pc::WriteWord(scratchSegment, move + pc::xms::MOVE_DEST_HANDLE, 0);
        pc::WriteDword(scratchSegment, move + pc::xms::MOVE_DEST_OFFSET,
                       pc::FarPtr{static_cast<uint16_t>(scratchSegment + 1), 0}.Packed());
        pc::Regs r;
        r.SetAH(pc::xms::XMS_MOVE);
        r.ds = scratchSegment;
        r.si = move;
        pc::CallFar(p.xmsEntry, r);
        EXPECT_EQ(r.ax, 1);
        out = Bytes(Linear(static_cast<uint16_t>(scratchSegment + 1)), bytes);
        break;
    }
    case kit::SWAP_METHOD_FILE: {
        pc::dos::Error e;
        const auto host = pc::dos::HostPath(p.fileName.View(), e);
        EXPECT_TRUE(host.has_value());
        const std::string content = host ? testing_support::ReadFile(*host) : std::string();
        // The whole file is returned, not cut to the bytes asked for, so a comparison also checks
        // its length.
        out.assign(content.begin(), content.end());
        break;
    }
    default: ADD_FAILURE() << "no medium"; break;
    }
    return out;
}

inline std::vector<uint8_t> DescriptorBytes(uint16_t mcb, uint16_t paragraphs, uint16_t offset,
                                            uint16_t saved, uint16_t following) {
    const uint16_t words[] = {mcb, paragraphs, offset, saved, following};
    // Five words, low byte first, so 0x1234 is stored as 34 12. Whatever BD_SIZE has beyond these
    // 10 bytes stays zero.
    std::vector<uint8_t> out(kit::BD_SIZE, 0);
    for (std::size_t i = 0; i < 5; ++i) {
        out[i * 2] = static_cast<uint8_t>(words[i]);
        out[i * 2 + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return out;
}

inline const char* MethodName(uint8_t method) {
    switch (method) {
    case kit::SWAP_METHOD_EMS: return "EMS";
    case kit::SWAP_METHOD_XMS: return "XMS";
    case kit::SWAP_METHOD_FILE: return "file";
    default: return "?";
    }
}

// The swap options that pick exactly one medium.
inline uint16_t OnlyMedium(uint8_t method) {
    // Anything that is neither EMS nor XMS gets the file option.
    switch (method) {
    case kit::SWAP_METHOD_EMS: return kit::SWAP_EMS;
    case kit::SWAP_METHOD_XMS: return kit::SWAP_XMS;
    default: return kit::SWAP_FILE;
    }
}

}  // namespace exec_testing
