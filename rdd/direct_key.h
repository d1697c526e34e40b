// Key bytes read straight from a record buffer, for the key expressions most
// orders are built on: a character field, Upper() or Lower() of one, or an
// integer numeric field. An index build takes each record's key from here
// and evaluates the expression only for the records this cannot answer, so
// the keys are exactly the ones evaluation gives, without making a value
// per record.
#pragma once

#include <cstdint>
#include <string_view>

#include "rdd/dbf_structure.h"
#include "runtime/functions.h"

namespace ts::rdd {

class DirectKey {
public:
    // How key bytes stand for a number: NTX keeps Str() text made to sort,
    // CDX a double made to compare as bytes.
    enum class Form { Ntx, Cdx };

    // An inactive reading: every key is evaluated.
    DirectKey() = default;
    // The reading of keyText for keys of type `type`, `size` bytes and (NTX
    // numbers) `dec` decimals over the table's layout; inactive when the
    // text is not one of the shapes above, names no field, or Upper/Lower
    // is bound to another function.
    static DirectKey recognise(std::string_view keyText, const TableLayout& layout, Form form, char type,
                               uint16_t size, uint16_t dec);

    explicit operator bool() const noexcept { return kind_ != Kind::None; }
    // Writes the key of the record rec into out; false (out undefined) when
    // the record's bytes are not in the form this reading assumes, or the
    // current code page has no byte table for the case function: the key
    // must be evaluated then.
    bool read(const uint8_t* rec, char* out) const noexcept;

private:
    enum class Kind { None, Text, Integer };
    bool readInteger(const uint8_t* p, char* out) const noexcept;

    Kind kind_ = Kind::None;
    Form form_ = Form::Ntx;
    uint32_t offset_ = 0;
    uint32_t len_ = 0;
    ByteTable caseMap_ = nullptr;  // Upper / Lower applied to the text
};

}  // namespace ts::rdd
