// The DBF header: the 32-byte table header, the 32-byte field descriptors and
// what they mean, for the standard and the Visual FoxPro table types. Reading
// turns stored type bytes into the types dbStruct() reports; creating turns
// dbCreate() rows into descriptors exactly as the reference drivers write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::rdd {

enum class TableType : int { Standard = 1, VisualFoxPro = 2 };
enum class MemoType : int { None = 0, Dbt = 1, Fpt = 2, Smt = 3 };

// Descriptor byte 18.
enum : uint8_t { kFieldSystem = 0x01, kFieldNullable = 0x02, kFieldBinary = 0x04 };

constexpr uint32_t kVfpBacklinkSize = 263;

struct FieldDesc {
    std::string name;
    char type = 'C';        // as dbStruct() reports it
    char headerType = 'C';  // the type byte stored
    uint32_t len = 0;       // as dbStruct() reports it
    uint32_t dec = 0;
    uint32_t offset = 0;    // position in the record; byte 0 is the deletion flag
    uint8_t flags = 0;
    int nullBit = -1;       // bit of _NullFlags that marks a short varchar value
    uint8_t raw[32] = {};   // the descriptor as stored

    bool isMemo() const noexcept { return type == 'M' || type == 'W' || type == 'P' || type == 'G'; }
    // Memo block numbers stored as a 4-byte binary number instead of 10 digits.
    bool binaryRef() const noexcept { return isMemo() && len == 4; }
    // Fields whose value lives (partly) in the memo file.
    bool usesMemo() const noexcept { return isMemo() || type == 'V'; }
};

struct TableLayout {
    uint8_t version = 0x03;
    TableType tableType = TableType::Standard;
    std::vector<FieldDesc> fields;
    std::optional<FieldDesc> nullFlags;  // the hidden _NullFlags field
    uint32_t headerLen = 0;
    uint32_t recordLen = 1;
    uint8_t tableFlags = 0;  // byte 28
    uint8_t codePage = 0;    // byte 29

    bool usesMemo() const noexcept;
    // 0-based position of a field by name (case-insensitive), -1 when absent.
    int find(std::string_view name) const noexcept;
    // Offset of the 0Dh terminator.
    uint32_t terminatorAt() const noexcept { return 32 * uint32_t(fields.size() + (nullFlags ? 1 : 0) + 1); }
};

// The first 32 bytes.
struct HeaderStart {
    uint8_t version = 0;
    uint8_t year = 0, month = 0, day = 0;  // year - 1900 (year % 100 in the VFP type)
    uint32_t recCount = 0;
    uint16_t headerLen = 0;
    uint16_t recordLen = 0;
    uint8_t tableFlags = 0;
    uint8_t codePage = 0;
};

HeaderStart parseHeaderStart(const uint8_t* p) noexcept;
bool isVfpVersion(uint8_t version) noexcept;
// SIX encryption marks a standard table by the low four bits 6 of its
// version byte (06h, 86h with DBT memos, F6h with FPT memos); the Visual
// FoxPro type keeps its version byte.
bool isEncryptedVersion(uint8_t version) noexcept;
uint8_t versionMarked(uint8_t version, bool encrypted) noexcept;

// Reads the descriptors of a header (the first headerLen bytes of the file).
// False with a reason when the header cannot be a table's.
bool parseLayout(const uint8_t* hdr, size_t n, TableLayout& out, std::string& why);

// One row of dbCreate()'s structure array.
struct FieldDef {
    std::string name;
    std::string type;
    int64_t len = 0;
    int64_t dec = 0;
};

struct CreateOptions {
    TableType tableType = TableType::Standard;
    MemoType memoType = MemoType::Dbt;
};

struct FieldDefError {
    int genCode = 0;   // EG_ARG, EG_DATATYPE, EG_DATAWIDTH
    size_t row = 0;    // 0-based row of the structure
};

// The layout of a new table, or an error naming the bad row.
bool layoutFromFieldDefs(const std::vector<FieldDef>& rows, const CreateOptions& opt, TableLayout& out, FieldDefError& err);

// The header bytes (table header, descriptors, terminator and the VFP
// backlink area) for a record count and a last-update date.
std::vector<uint8_t> encodeHeader(const TableLayout& layout, uint32_t recCount, int year, int month, int day);
// Bytes 1-3 for a date, as the table type stores it.
void encodeUpdateDate(const TableLayout& layout, uint8_t* p, int year, int month, int day) noexcept;

}  // namespace ts::rdd
