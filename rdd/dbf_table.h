// One open DBF table: its files, header, record count, the current record's
// buffer and the byte-range locks of shared access.
//
// Record count and end-of-file byte follow the reference drivers: the count
// is the number of whole records the file holds, taken again whenever it
// matters in shared mode; the count in the header is written for other
// readers but not trusted, since a writer that died between its record and
// the header leaves it one short. Opened exclusively, the header's count,
// the last-update date and the trailing 1Ah are written when the table is
// committed or closed; opened shared, the header's count is rewritten under
// the append lock at each append, and no 1Ah is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/dbf_fields.h"
#include "rdd/dbf_structure.h"
#include "rdd/driver.h"
#include "rdd/lock_scheme.h"
#include "rdd/memo_file.h"
#include "rdd/os_file.h"
#include "rdd/six_cipher.h"
#include "runtime/item.h"

namespace ts::rdd {

class DbfTable {
public:
    ~DbfTable();

    enum class OpenResult { Ok, Failed, SharingViolation };

    // Opens a table; errors go through the error block (EG_OPEN,
    // EG_CORRUPTION) and give null. A sharing violation is raised as the
    // defaultable open error with OS code 32 and reported in *result.
    static std::unique_ptr<DbfTable> open(const std::string& path, Driver& driver, bool shared, bool readOnly,
                                          OpenResult* result);
    // Writes a new, empty table (and its memo file when it has memo fields).
    // False after an error was raised.
    static bool create(const std::string& path, Driver& driver, const TableLayout& layout);

    const TableLayout& layout() const noexcept { return layout_; }
    const std::string& path() const noexcept { return file_.path(); }
    Driver& driver() const noexcept { return *driver_; }
    bool shared() const noexcept { return shared_; }
    bool readOnly() const noexcept { return readOnly_; }
    MemoFile* memo() noexcept { return memo_.get(); }
    OsFile& file() noexcept { return file_; }

    // --- record count --------------------------------------------------------
    // The count as last known; shared tables take it again from the file.
    uint32_t recCount() noexcept { return shared_ ? refreshCount() : count_; }
    uint32_t knownCount() const noexcept { return count_; }
    uint32_t refreshCount() noexcept;

    // --- the current record ----------------------------------------------------
    uint32_t recNo() const noexcept { return recNo_; }
    // Makes recno current, reading it from the file (after writing back a
    // changed record). A number outside 1..count gives the blank record past
    // the end, and so does a record of a shared table that another program
    // cut short meanwhile. False when the read failed (an error was raised).
    bool load(uint32_t recno);
    // Reads the current record again (shared tables: another process may
    // have changed it).
    bool reload() { return load(recNo_); }
    const uint8_t* record() const noexcept { return rec_.data(); }
    bool deleted() const noexcept { return rec_[0] == '*'; }
    // Whether the buffer holds changes not yet written.
    bool dirty() const noexcept { return dirty_; }

    Item getField(size_t index);
    // Writes a value into the buffer; raises the data type or width error
    // (or lock / read-only errors) and returns false when it cannot.
    bool putField(size_t index, const Item& value);
    // Writes a value into the buffer when its field takes it; a value it
    // does not take changes nothing and is answered, not raised. The caller
    // has checked canWrite().
    PutResult storeField(size_t index, const Item& value);
    bool setDeleted(bool on);
    // Checks that the current record may be changed now.
    bool canWrite();
    // Writes the buffer back when it changed.
    bool flush();

    // Appends a blank record and makes it current (and locked). When the
    // append lock or the new record's lock is refused (another program holds
    // the file lock) the defaultable append-lock error is raised and false
    // given; false too after any other error.
    bool append(bool releaseLocks);

    // --- locks -----------------------------------------------------------------
    bool lockRecord(uint32_t recno);
    void unlockRecord(uint32_t recno);
    void unlockAll();
    // False when refused; the record locks held are given up then.
    bool lockFile();
    bool fileLocked() const noexcept { return fileLocked_; }
    bool recordLocked(uint32_t recno) const noexcept;
    const std::vector<uint32_t>& lockedRecords() const noexcept { return locked_; }
    const LockLayout& lockLayout() const noexcept { return locks_; }
    // Orders change where record locks lie in the FoxPro scheme.
    void setIndexOpen(bool open) noexcept;
    // Header byte 28, bit 0: the table has a structural index bag. False
    // after an error was raised.
    bool markStructuralIndex(bool on);

    // --- sequential reads ------------------------------------------------------
    // While a ReadAhead lives, records are read from the file in runs of many
    // at a time, so a pass over the whole table (an index build) costs a
    // read per run instead of one per record. Records this process writes
    // meanwhile are kept in the run; another process's changes to records
    // already read are seen only after the pass, as with any such pass.
    class ReadAhead {
    public:
        explicit ReadAhead(DbfTable& table) noexcept : table_(table) { ++table_.readAheadDepth_; }
        ~ReadAhead() {
            if (--table_.readAheadDepth_ == 0) table_.runCount_ = 0;
        }
        ReadAhead(const ReadAhead&) = delete;
        ReadAhead& operator=(const ReadAhead&) = delete;

    private:
        DbfTable& table_;
    };

    // --- whole table -----------------------------------------------------------
    // Writes the buffer, the header (exclusive) and syncs when asked.
    bool commit(bool sync);
    void close();
    // Exclusive maintenance: drops deleted records (and rewrites the memo
    // file compactly), or every record.
    bool pack();
    bool zap();

    // --- encryption -----------------------------------------------------------
    // SIX-compatible: with a key set, records are written enciphered (their
    // deletion flag stored as 'E' or 'D') and such records are read
    // deciphered; a record stored with a plain flag is read as it is.
    // Without a key an enciphered record reads as stored, its flag still
    // telling whether it is deleted. Tables with memo fields take no key.
    // The table is marked encrypted in its version byte.
    bool encrypted() const noexcept { return encrypted_; }
    bool takesPassword() const noexcept { return !layout_.usesMemo(); }
    // The key records are read and written with; null when none.
    const SixKey* key() const noexcept { return key_ ? &*key_ : nullptr; }
    // Sets the key of a password ("" = none) for the records read from now
    // on; the record in the buffer is not read again. False (and no change)
    // when the table takes no key.
    bool setPassword(std::string_view password);
    // Enciphers every record with the password's key (or the key set when
    // the password is empty) and marks the table encrypted; the key stays
    // set. Only an exclusive, writable table without memo fields is
    // enciphered: false when refused, and nothing changes. A table already
    // marked is left alone (true).
    bool encryptAll(std::string_view password);
    // Deciphers every record of a table marked encrypted with the
    // password's key (or the key set) and drops the mark and the key. True
    // when the table is no longer marked; false after an error was raised
    // (a read-only table, or a shared one without the file lock).
    bool decryptAll(std::string_view password);

    // --- facts for dbInfo() -----------------------------------------------------
    uint8_t versionByte() const noexcept { return layout_.version; }
    // Bytes 1-3 as stored.
    void lastUpdate(int& year, int& month, int& day);

private:
    DbfTable() = default;

    static std::unique_ptr<DbfTable> open(const std::string& path, Driver& driver, bool shared, bool readOnly,
                                          const std::string& password, OpenResult* result);

    bool readRecord(uint32_t recno, uint8_t* out);
    bool readStored(uint32_t recno, uint8_t* out);
    void decodeRecord(uint8_t* rec, const SixKey* key) const noexcept;
    // The bytes to store for a record: enciphered when a key is set.
    const uint8_t* storedBytes(const uint8_t* plain);
    bool writeRecord(uint32_t recno, const uint8_t* plain);
    bool rewriteAll(const std::optional<SixKey>& from);
    bool writeVersion(bool encrypted);
    void stampAutomatic();
    bool writeHeaderCount();
    bool writeDescriptor(size_t index);
    bool writeClosingHeader();
    bool zapMemo();
    bool readAutoCounters();
    uint64_t recordOffset(uint32_t recno) const noexcept {
        return uint64_t(layout_.headerLen) + uint64_t(recno - 1) * layout_.recordLen;
    }
    void raiseIo(int genCode, int subCode);
    uint32_t wholeRecords(long long fileSize) const noexcept;

    OsFile file_;
    std::unique_ptr<MemoFile> memo_;
    Driver* driver_ = nullptr;
    TableLayout layout_;
    LockLayout locks_;
    bool shared_ = false;
    bool readOnly_ = false;

    uint32_t count_ = 0;
    uint32_t recNo_ = 1;
    std::vector<uint8_t> rec_;      // the current record
    bool dirty_ = false;
    bool modified_ = false;         // something was written since open
    bool headerDirty_ = false;      // count, date or counters to write at commit (exclusive)

    std::vector<uint32_t> locked_;
    bool fileLocked_ = false;

    bool encrypted_ = false;
    std::optional<SixKey> key_;
    std::vector<uint8_t> stored_;   // a record enciphered for writing

    // The run of records a ReadAhead read: runCount_ records from runFirst_.
    int readAheadDepth_ = 0;
    std::vector<uint8_t> run_;
    uint32_t runFirst_ = 0;
    uint32_t runCount_ = 0;
};

}  // namespace ts::rdd
