// Memo files: the values of memo fields (and of the long values of variant
// fields) kept in blocks outside the table, referred to by block number.
// DBT (dBase III style, 512-byte blocks ended by 1Ah) and FPT (FoxPro style,
// blocks with an 8-byte header; FoxPro, SIX and FlexFile-compatible header
// layouts). In shared mode every allocation runs under a lock on byte 0 of
// the memo file, with the header read fresh, as the other xBase drivers do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rdd/dbf_structure.h"
#include "rdd/os_file.h"

namespace ts::rdd {

// Memo versions as RddInfo(33) and dbInfo() number them.
enum MemoVersion : int { kMemoDbt = 0, kMemoFoxPro = 1, kMemoSix = 2, kMemoFlex = 3 };

class MemoFile {
public:
    virtual ~MemoFile() = default;

    MemoType type() const noexcept { return type_; }
    int version() const noexcept { return version_; }
    uint32_t blockSize() const noexcept { return blockSize_; }
    const std::string& path() const noexcept { return file_.path(); }
    OsFile& file() noexcept { return file_; }

    // The value stored at a block; block 0 is the empty value.
    virtual std::string read(uint32_t block) = 0;
    // Stores value in place of the one at oldBlock and returns its block
    // (0 for the empty value).
    virtual uint32_t write(uint32_t oldBlock, std::string_view value) = 0;
    // The blocks of a value that moved or was emptied stay out of use while
    // the record on disk still names them: they are given back once the
    // record has been written (settle(true)), and never when it could not be
    // (settle(false): lost space, but no block ever handed out twice).
    virtual void settle(bool recordWritten) { (void)recordWritten; }
    // Bytes kept without a block header (the long values of variant fields).
    virtual std::string readRaw(uint32_t block, uint32_t len);
    virtual uint32_t writeRaw(std::string_view bytes);
    // The 8-byte block header of FPT blocks; false for DBT.
    virtual bool blockHeader(uint32_t block, uint32_t& type, uint32_t& len);

    // Writes the header kept in memory by an exclusive open.
    void flush();
    // Where the next value goes (first block past the data).
    uint32_t nextFree() const noexcept { return nextFree_; }

    // Opens a memo file; raises the open or corruption error and returns
    // null when it cannot.
    static std::unique_ptr<MemoFile> open(const std::string& path, MemoType type, bool shared, bool readOnly,
                                          std::string_view subsystem);
    // Creates an empty memo file; null (errno in *err) when it cannot.
    // forPack: the file PACK copies the live values into.
    static std::unique_ptr<MemoFile> create(const std::string& path, MemoType type, int version, uint32_t blockSize,
                                            bool forPack, std::string_view subsystem, int* err);

protected:
    MemoFile(OsFile f, MemoType type, bool shared, std::string_view subsystem)
        : file_(std::move(f)), type_(type), shared_(shared), subsystem_(subsystem) {
        if (!shared) file_.gatherWrites(true);
        long long n = file_.size();
        knownSize_ = n < 0 ? 0 : uint64_t(n);
    }

    // Allocation (and, in FPT files, giving blocks back): under the memo lock
    // in shared mode, with the header read fresh; written back at the end.
    void beginAlloc();
    void endAlloc();
    virtual uint32_t readNextFree() = 0;
    virtual void writeNextFree() = 0;

    // Raise the driver's error; callers go on with a neutral result when the
    // error block returns.
    void corrupt() const;
    void writeFailed() const;
    void readFailed() const;
    // Whether the file reaches `end`: checked against the size last seen,
    // and looked up again before saying no (another writer may have grown it).
    bool within(uint64_t end);
    void grewTo(uint64_t end) noexcept {
        if (end > knownSize_) knownSize_ = end;
    }

    OsFile file_;
    MemoType type_;
    int version_ = 0;
    uint32_t blockSize_ = 512;
    uint32_t nextFree_ = 0;
    bool shared_;
    bool headerDirty_ = false;
    uint64_t knownSize_ = 0;
    std::string subsystem_;
};

// The formats (memo_dbt.cpp, memo_fpt.cpp): open an existing file or write
// the header of a new one.
std::unique_ptr<MemoFile> openDbt(OsFile f, bool shared, std::string_view subsystem);
std::unique_ptr<MemoFile> openFpt(OsFile f, bool shared, std::string_view subsystem);
std::unique_ptr<MemoFile> createDbt(OsFile f, bool shared, std::string_view subsystem);
std::unique_ptr<MemoFile> createFpt(OsFile f, int version, uint32_t blockSize, bool shared, bool forPack,
                                    std::string_view subsystem);

// The memo file name of a table: its extension replaced.
std::string memoPathFor(const std::string& tablePath, MemoType type);

}  // namespace ts::rdd
