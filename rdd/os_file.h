// One open file of a table: positioned reads and writes, size, and the locks
// xBase programs share a table with. Byte-range locks are taken per open file
// (Linux open-file-description locks), so two work areas of one program on
// the same table contend for records exactly as two programs do, and closing
// one handle never drops the locks of another. They conflict with the POSIX
// record locks other xBase runtimes take at the same offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ts::rdd {

class OsFile {
public:
    OsFile() noexcept = default;
    ~OsFile();
    OsFile(OsFile&& o) noexcept;
    OsFile& operator=(OsFile&& o) noexcept;
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Opens an existing file; on failure the result is closed and *err holds errno.
    static OsFile open(const std::string& path, bool readWrite, int* err);
    // Creates (or empties) a file for reading and writing, holding the
    // exclusive whole-file lock; a file open elsewhere is left alone (EBUSY).
    static OsFile create(const std::string& path, int* err);

    bool valid() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }
    void close() noexcept;

    // Reads up to n bytes at off; returns the count read (short at end of
    // file), or -1 on an error.
    long long readAt(uint64_t off, void* buf, size_t n) const noexcept;
    // Writes all n bytes at off; false on an error (errno kept).
    bool writeAt(uint64_t off, const void* buf, size_t n) noexcept;
    // Current size, or -1 on an error.
    long long size() const noexcept;
    bool truncate(uint64_t n) noexcept;
    bool sync() noexcept;

    // Write-behind for files nobody else reads while they are open
    // (exclusive opens): consecutive writes are gathered and handed to the
    // system in large pieces, whose write-back starts at once so that the
    // final sync has little left to wait for. Reads, size and sync see the
    // gathered bytes.
    void gatherWrites(bool on);
    bool flush() noexcept;

    // Reads from a shared mapping of the file instead of one system call
    // each. A mapping shows the file's bytes as they are at the moment of
    // the copy, as a read would, so a read through it is never staler than
    // one through the system; reads that may reach past the end of the file
    // (cut short by another program) are answered by the system instead.
    // Without a mapping (the system refused one) reads stay system calls.
    void mapForReads() noexcept;

    // Byte-range locks. Without wait a lock held elsewhere fails at once.
    bool lock(uint64_t off, uint64_t len, bool write, bool wait) noexcept;
    void unlock(uint64_t off, uint64_t len) noexcept;
    // The advisory whole-file lock of an open: shared for shared opens,
    // exclusive for exclusive ones; never waits.
    bool lockWhole(bool exclusive) noexcept;

private:
    bool rawWrite(uint64_t off, const void* buf, size_t n) noexcept;
    void fillGap(uint64_t from, uint64_t to);
    bool copyMapped(uint64_t off, void* buf, size_t n) const noexcept;
    void growMapping(uint64_t fileSize) const noexcept;
    void unmap() noexcept;

    int fd_ = -1;
    std::string path_;
    bool gather_ = false;
    std::string pending_;       // gathered bytes, to go at pendingAt_
    uint64_t pendingAt_ = 0;
    uint64_t written_ = 0;      // the file's end as written (gaps past it are holes)
    uint64_t unkicked_ = 0;     // bytes written since write-back was last started
    uint64_t unkickedFrom_ = 0;

    bool mapped_ = false;                 // reads go through a mapping when they can
    mutable char* map_ = nullptr;
    mutable uint64_t mapLen_ = 0;
    mutable uint64_t mapValid_ = 0;       // the file's size as last seen: bytes a mapped read may reach
};

bool fileExists(const std::string& path) noexcept;
// Removes a file; errno on failure, 0 on success.
int removeFile(const std::string& path) noexcept;
// Renames over an existing file; errno on failure, 0 on success.
int replaceFile(const std::string& from, const std::string& to) noexcept;

}  // namespace ts::rdd
