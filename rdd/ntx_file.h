// An NTX index file: 1024-byte pages, a header page per order and a B-tree of
// (child page, record number, key) items. A file holds one order, or several
// as tags behind a directory page (what the reference writes when orders are
// created with one bag name).
//
// The file is read whole into a sorted list of entries and written back as a
// tree built from that list: the pages it had before (tree and free list) are
// reused first, pages left over go on the order's free list, and the file
// grows only when the new tree needs more. Every header write bumps the
// order's change counter, by which other processes know their copy is stale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rdd/os_file.h"

namespace ts::rdd {

constexpr uint32_t kNtxPageSize = 1024;
// Read and write locks of the file lie on this byte (Clipper scheme).
constexpr uint64_t kNtxLockOffset = 1000000000;

struct NtxEntry {
    std::string key;
    uint32_t recno = 0;
};

struct NtxTag {
    std::string name;        // directory name in a multi-tag file, else ""
    uint64_t headerPos = 0;  // byte offset of the order's header page
    uint16_t counter = 0;
    uint32_t root = 0;
    uint32_t freeList = 0;
    uint16_t keySize = 0;
    uint16_t keyDec = 0;
    uint16_t maxKeys = 0;
    std::string keyExpr;
    std::string forExpr;
    bool unique = false;
    bool descending = false;
};

// Keys per page for a key size, as the reference computes it (even).
uint16_t ntxMaxKeys(uint16_t keySize) noexcept;

class NtxFile {
public:
    // Opens a file and reads its headers. Raises EG_OPEN or EG_CORRUPTION
    // (under the driver's name) and gives null on failure.
    static std::unique_ptr<NtxFile> open(const std::string& path, bool readWrite, bool shared);
    // Writes a new single-order file with an empty tree.
    static std::unique_ptr<NtxFile> create(const std::string& path, const NtxTag& tag);

    const std::string& path() const noexcept { return file_.path(); }
    bool shared() const noexcept { return shared_; }
    bool multiTag() const noexcept { return multi_; }
    const std::vector<NtxTag>& tags() const noexcept { return tags_; }

    // Reads the tree of a tag in walk order. Raises EG_CORRUPTION and
    // returns false for a malformed tree.
    bool readEntries(size_t tag, std::vector<NtxEntry>& out);
    // The tag's change counter as the file has it now.
    uint16_t storedCounter(size_t tag);
    // Writes the tag's tree from entries in walk order.
    bool writeEntries(size_t tag, const std::vector<NtxEntry>& entries);
    // Adds an order with an empty tree, or empties and redefines the tag of
    // that name. A single-order file becomes a multi-tag one: its header
    // moves to a page of its own and page 0 becomes the directory, where the
    // present order is listed as firstName. Gives the tag's index, or -1
    // after an error.
    int defineTag(const NtxTag& tag, const std::string& firstName);

    // Shared files: the read or write lock of the index; exclusive files
    // need none and these succeed at once.
    bool lock(bool write);
    void unlock();

private:
    NtxFile() = default;
    bool readHeader(uint64_t pos, NtxTag& tag, const std::string& image);
    bool corrupt();
    bool collectPages(size_t tag, const std::string& image, std::vector<uint32_t>& pages);
    bool writeDirectory(uint64_t end);
    uint32_t dirCounter_ = 0;

    OsFile file_;
    bool shared_ = false;
    bool multi_ = false;
    std::vector<NtxTag> tags_;
};

}  // namespace ts::rdd
