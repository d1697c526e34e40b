#include "rdd/table_verify.h"

#include "rdd/byte_order.h"
#include "rdd/dbf_fields.h"
#include "rdd/dbf_table.h"
#include "rdd/file_names.h"

namespace ts::rdd {

namespace {

constexpr uint8_t kEofMark = 0x1A;
constexpr size_t kMaxListed = 10;

// Memo references that point past the end of the memo file, over the records
// that are wholly in the table's file.
void checkMemoReferences(DbfTable& table, uint32_t records, std::vector<std::string>& out) {
    MemoFile* memo = table.memo();
    if (!memo || !table.layout().usesMemo()) return;
    long long memoSize = memo->file().size();
    if (memoSize < 0) {
        out.push_back("cannot read the size of " + std::string(fileNameOf(memo->path())));
        return;
    }
    const uint64_t size = uint64_t(memoSize);
    const bool lengthStored = memo->type() == MemoType::Fpt;
    size_t bad = 0;
    DbfTable::ReadAhead ahead(table);
    for (uint32_t r = 1; r <= records; ++r) {
        if (!table.load(r)) return;
        for (const FieldDesc& f : table.layout().fields) {
            if (!f.isMemo()) continue;
            uint32_t block = memoRef(f, table.record());
            if (block == 0) continue;
            uint64_t at = uint64_t(block) * memo->blockSize();
            uint64_t end = at + 1;
            // An FPT block says how long its value is: the whole value must be there.
            uint8_t head[8];
            if (lengthStored && at + 8 <= size && memo->file().readAt(at, head, 8) == 8) end = at + 8 + be32(head + 4);
            if (end <= size) continue;
            if (++bad <= kMaxListed)
                out.push_back("record " + std::to_string(r) + " field " + f.name + ": memo block " +
                              std::to_string(block) + " lies past the end of " +
                              std::string(fileNameOf(memo->path())) + " (" + std::to_string(size) + " bytes)");
        }
    }
    if (bad > kMaxListed) out.push_back(std::to_string(bad) + " memo references out of range in all");
}

}  // namespace

TableCheck checkTable(DbfTable& table) {
    TableCheck check;
    std::vector<std::string>& out = check.problems;
    const TableLayout& layout = table.layout();
    // The count the header holds, not the one the driver clamps to the file.
    uint8_t head[32];
    long long fileSize = table.file().size();
    if (fileSize < 0 || table.file().readAt(0, head, sizeof head) != sizeof head) {
        out.push_back("cannot read the header of " + std::string(fileNameOf(table.path())));
        return check;
    }
    const uint32_t count = parseHeaderStart(head).recCount;
    const uint64_t size = uint64_t(fileSize);
    const uint64_t end = uint64_t(layout.headerLen) + uint64_t(count) * layout.recordLen;
    uint32_t whole = count;
    if (size < end) {
        whole = size > layout.headerLen ? uint32_t((size - layout.headerLen) / layout.recordLen) : 0;
        out.push_back("the header counts " + std::to_string(count) + " records of " + std::to_string(layout.recordLen) +
                      " bytes after a " + std::to_string(layout.headerLen) + "-byte header (" + std::to_string(end) +
                      " bytes), but the file has " + std::to_string(size) + " bytes: " + std::to_string(whole) +
                      " whole records");
    } else {
        uint8_t mark = 0;
        if (size == end)
            check.notes.push_back("no end-of-file mark after the last record");
        else if (table.file().readAt(end, &mark, 1) != 1)
            out.push_back("cannot read byte " + std::to_string(end) + " after the last record");
        else if (mark != kEofMark)
            out.push_back("byte " + std::to_string(end) +
                          " after the last record is not the end-of-file mark: the file holds more than the header counts");
    }
    checkMemoReferences(table, whole, out);
    return check;
}

}  // namespace ts::rdd
