/*
 * Supplies the run-time choices that the compile-time field constants cannot make: a colour text
 * picked by slot number, and a record layout picked by kind or by file name. Both layout searches
 * walk HOST_RECORD_LAYOUTS and return a pointer into that static table, so callers never free it.
 */
#include "kit/core/host_records.h"

#include <cctype>

namespace kit {

namespace {

// Slot n sits at index n - 1. Pointers are needed because Get and Put take their field as a
// template argument, which a run-time slot cannot be.
constexpr const RecordField* COLOUR_STRINGS[COLOUR_STRING_COUNT] = {&HC_COLOUR_STRING_1, &HC_COLOUR_STRING_2,
                                                                    &HC_COLOUR_STRING_3, &HC_COLOUR_STRING_4};
constexpr const RecordField* CHAT_COLOURS[CHAT_COLOUR_COUNT] = {&HC_CHAT_COLOUR_1, &HC_CHAT_COLOUR_2};

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: toupper is undefined for negative char values other than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

base::Text HostConfigRecord::ColourString(std::size_t slot) const {
    if (slot < 1 || slot > COLOUR_STRING_COUNT) return {};
    // Slot 3 takes index 2, HC_COLOUR_STRING_3, so the text is read at offset 1942.
    const RecordField& f = *COLOUR_STRINGS[slot - 1];
    return Str(f.offset, f.width);
}

void HostConfigRecord::SetColourString(std::size_t slot, const base::Text& v) {
    // A slot out of range leaves the record unchanged.
    if (slot < 1 || slot > COLOUR_STRING_COUNT) return;
    const RecordField& f = *COLOUR_STRINGS[slot - 1];
    SetStr(f.offset, f.width, v);
}

base::Text HostConfigRecord::ChatColour(std::size_t slot) const {
    if (slot < 1 || slot > CHAT_COLOUR_COUNT) return {};
    const RecordField& f = *CHAT_COLOURS[slot - 1];
    return Str(f.offset, f.width);
}

void HostConfigRecord::SetChatColour(std::size_t slot, const base::Text& v) {
    if (slot < 1 || slot > CHAT_COLOUR_COUNT) return;
    const RecordField& f = *CHAT_COLOURS[slot - 1];
    SetStr(f.offset, f.width, v);
}

// Unlike file names, kinds must match in case.
const RecordLayout* FindLayout(std::string_view kind) {
    for (const RecordLayout& layout : HOST_RECORD_LAYOUTS)
        if (layout.kind == kind) return &layout;
    return nullptr;
}

const RecordLayout* LayoutForFileName(std::string_view fileName) {
    for (const RecordLayout& layout : HOST_RECORD_LAYOUTS) {
        if (layout.perNode) {
            // Any one character after the base name: the node digit.
            if (fileName.size() == layout.fileName.size() + 1 &&
                SameLetters(fileName.substr(0, layout.fileName.size()), layout.fileName))
                return &layout;
        } else if (SameLetters(fileName, layout.fileName)) {
            // Without a node digit the whole name must match.
            return &layout;
        }
    }
    return nullptr;
}

} // namespace kit
