// Field values in the record buffer: what each field type stores and how a
// runtime value is written into it, byte for byte as the reference drivers
// write them (numbers as right-aligned texts, dates as YYYYMMDD, binary
// integers little-endian, memo references as ten digits or four bytes,
// varchar lengths in the last byte, SIX variant values, ...).
#pragma once

#include <cstdint>

#include "rdd/dbf_structure.h"
#include "rdd/memo_file.h"
#include "runtime/item.h"

namespace ts::rdd {

enum class PutResult { Ok, DataType, DataWidth };

// The value of field f in record rec. Memo-backed values come from memo
// (null: the empty value).
Item decodeField(const TableLayout& layout, const FieldDesc& f, const uint8_t* rec, MemoFile* memo);

// Writes value into field f of rec; memo-backed values are stored in memo
// first. Nothing changes when the value does not fit the field.
PutResult encodeField(const TableLayout& layout, const FieldDesc& f, uint8_t* rec, const Item& value, MemoFile* memo);

// A record of blank fields, as an append makes it.
void blankRecord(const TableLayout& layout, uint8_t* rec);

// The memo block a memo field refers to (0: none).
uint32_t memoRef(const FieldDesc& f, const uint8_t* rec) noexcept;
void putMemoRef(const FieldDesc& f, uint8_t* rec, uint32_t block) noexcept;

// Automatic fields: the binary value of a counter or timestamp.
void putInteger(uint8_t* p, uint32_t len, int64_t v) noexcept;
int64_t getInteger(const uint8_t* p, uint32_t len) noexcept;
void putTimestamp(uint8_t* p, int32_t julian, int32_t millis) noexcept;

// The SIX variant field's layout, shared with the table description.
struct VariantValue {
    char valtype = 'C';
    uint32_t memoBlock = 0;  // block of the part kept in the memo file
    uint32_t memoLen = 0;    // bytes there
};
VariantValue variantLayout(const FieldDesc& f, const uint8_t* rec) noexcept;

}  // namespace ts::rdd
