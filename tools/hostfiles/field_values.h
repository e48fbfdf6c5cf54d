#pragma once
// Reading and writing any field of a host record through its RecordField,
// whatever its type: what the text form needs to handle every kind alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/record.h"
#include "kit/core/host_records.h"

namespace hostfiles {

struct IntegerRange {
    int64_t min;
    int64_t max;
};

bool IsInteger(kit::FieldType type); // every type but the texts
// The values a numeric field holds; a flag is a byte.
IntegerRange RangeOf(kit::FieldType type);
int64_t ReadInteger(base::ConstBytes rec, const kit::RecordField& field);
// The value must lie in RangeOf(field.type).
void WriteInteger(base::Bytes rec, const kit::RecordField& field, int64_t value);

// Where the text of a plain text field (entry 0) or of a table entry starts.
std::size_t TextOffset(const kit::RecordField& field, std::size_t entry);
// The characters of the text as the door reads them: a length byte above the
// width counts as the width.
std::string ReadText(base::ConstBytes rec, const kit::RecordField& field, std::size_t entry);
// Sets the length byte and the characters; `pc` holds at most field.width
// bytes. The bytes after the text inside its field are left alone.
void WriteText(base::Bytes rec, const kit::RecordField& field, std::size_t entry, std::string_view pc);

// "unsigned 16", "text 30", "35 x text 15, every 16 bytes"...
std::string TypeName(const kit::RecordField& field);

} // namespace hostfiles
