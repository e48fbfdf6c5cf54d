/*
 * Gets and sets one field of a record's bytes by switching on the type in its RecordField, at the
 * offset given there. Numbers travel as int64_t, wide enough for U32 and S32 alike, texts as byte
 * strings. The switches name each type and have no default, so a compiler that warns about
 * unhandled enumerators points to where a new FieldType must be added. Ranges and widths are the
 * caller's to check before a write.
 */
#include "tools/hostfiles/field_values.h"

namespace hostfiles {

using kit::FieldType;

bool IsInteger(FieldType type) {
    return type != FieldType::TEXT && type != FieldType::TEXT_TABLE;
}

// FLAG takes the full byte range, so a flag byte of 5 can be shown and read back as a number. The
// text types give {0, 0}; test IsInteger first.
IntegerRange RangeOf(FieldType type) {
    switch (type) {
    case FieldType::U8:
    case FieldType::FLAG: return {0, UINT8_MAX};
    case FieldType::U16: return {0, UINT16_MAX};
    case FieldType::S16: return {INT16_MIN, INT16_MAX};
    case FieldType::U32: return {0, UINT32_MAX};
    case FieldType::S32: return {INT32_MIN, INT32_MAX};
    case FieldType::TEXT:
    case FieldType::TEXT_TABLE: break;
    }
    return {0, 0};
}

int64_t ReadInteger(base::ConstBytes rec, const kit::RecordField& field) {
    switch (field.type) {
    case FieldType::U8:
    case FieldType::FLAG: return base::GetU8(rec, field.offset);
    case FieldType::U16: return base::GetU16(rec, field.offset);
    case FieldType::S16: return base::GetS16(rec, field.offset);
    case FieldType::U32: return base::GetU32(rec, field.offset);
    case FieldType::S32: return base::GetS32(rec, field.offset);
    case FieldType::TEXT:
    case FieldType::TEXT_TABLE: break;
    }
    return 0;
}

// The casts drop high bits silently: 300 written to a U8 would store 44, hence the range rule.
void WriteInteger(base::Bytes rec, const kit::RecordField& field, int64_t value) {
    switch (field.type) {
    case FieldType::U8:
    case FieldType::FLAG: base::SetU8(rec, field.offset, static_cast<uint8_t>(value)); break;
    case FieldType::U16: base::SetU16(rec, field.offset, static_cast<uint16_t>(value)); break;
    case FieldType::S16: base::SetS16(rec, field.offset, static_cast<int16_t>(value)); break;
    case FieldType::U32: base::SetU32(rec, field.offset, static_cast<uint32_t>(value)); break;
    case FieldType::S32: base::SetS32(rec, field.offset, static_cast<int32_t>(value)); break;
    case FieldType::TEXT:
    case FieldType::TEXT_TABLE: break;
    }
}

// Table entries lie `stride` bytes apart: with a stride of 16, entry 2 starts 32 bytes after the
// field's offset. A single text ignores `entry`.
std::size_t TextOffset(const kit::RecordField& field, std::size_t entry) {
    return field.offset + (field.type == FieldType::TEXT_TABLE ? entry * field.stride : 0);
}

std::string ReadText(base::ConstBytes rec, const kit::RecordField& field, std::size_t entry) {
    return base::GetText(rec, TextOffset(field, entry), field.width).Str();
}

void WriteText(base::Bytes rec, const kit::RecordField& field, std::size_t entry, std::string_view pc) {
    base::SetText(rec, TextOffset(field, entry), field.width, base::Text(pc));
}

std::string TypeName(const kit::RecordField& field) {
    switch (field.type) {
    case FieldType::U8: return "unsigned 8";
    case FieldType::U16: return "unsigned 16";
    case FieldType::S16: return "signed 16";
    case FieldType::U32: return "unsigned 32";
    case FieldType::S32: return "signed 32";
    case FieldType::FLAG: return "flag";
    case FieldType::TEXT: return "text " + std::to_string(field.width);
    case FieldType::TEXT_TABLE:
        return std::to_string(field.entries) + " x text " + std::to_string(field.width) + ", every " +
               std::to_string(field.stride) + " bytes";
    }
    return "?";
}

} // namespace hostfiles
