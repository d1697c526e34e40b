// An NTX index file: 1024-byte pages, a header page per order and a B-tree of
// (child page, record number, key) items. A file holds one order, or several
// as tags behind a directory page (what the reference writes when orders are
// created with one bag name).
//
// A tag is read whole into a sorted list of entries. It is written in two
// ways: built as a whole from such a list (creation, rebuilds), where a file
// of one order is written afresh and a tag of a multi-tag file reuses the
// pages it had (tree and free list), putting pages left over on its free
// list; or changed key by key, touching only the pages concerned:
// a key goes into its leaf, full pages split, pages left under half full
// borrow from a neighbour or merge with it, and freed pages go on the free
// list, which new pages are taken from first. Changed pages wait in a cache
// until flushPages(). Every header write bumps the order's change counter,
// by which other processes know their copy is stale.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rdd/os_file.h"

namespace ts::rdd {

constexpr uint32_t kNtxPageSize = 1024;
// Read and write locks of the file lie on this byte (Clipper scheme).
constexpr uint64_t kNtxLockOffset = 1000000000;

// The bytes of one stored key. Keys up to kInline bytes long (most are) are
// held in place, so that the hundreds of thousands of keys an order keeps
// cost no allocation each to make, copy or free; longer ones go to the heap.
class KeyBytes {
public:
    KeyBytes() noexcept = default;
    KeyBytes(std::string_view s) { assign(s.data(), s.size()); }
    KeyBytes(const std::string& s) { assign(s.data(), s.size()); }
    KeyBytes(const char* p, size_t n) { assign(p, n); }
    KeyBytes(const KeyBytes& o) { assign(o.data(), o.size_); }
    KeyBytes(KeyBytes&& o) noexcept : size_(o.size_) {
        std::memcpy(buf_, o.buf_, sizeof buf_);
        o.size_ = 0;
    }
    KeyBytes& operator=(const KeyBytes& o) {
        if (this != &o) assign(o.data(), o.size_);
        return *this;
    }
    KeyBytes& operator=(KeyBytes&& o) noexcept {
        if (this != &o) {
            release();
            size_ = o.size_;
            std::memcpy(buf_, o.buf_, sizeof buf_);
            o.size_ = 0;
        }
        return *this;
    }
    ~KeyBytes() { release(); }

    void assign(const char* p, size_t n) {
        release();
        char* to = buf_;
        if (n > kInline) {
            to = new char[n];
            std::memcpy(buf_, &to, sizeof to);
        }
        if (n) std::memcpy(to, p, n);
        size_ = uint32_t(n);
    }
    const char* data() const noexcept { return size_ > kInline ? heap() : buf_; }
    size_t size() const noexcept { return size_; }
    operator std::string_view() const noexcept { return {data(), size_}; }
    std::string str() const { return std::string(data(), size_); }
    int compare(std::string_view o) const noexcept { return std::string_view(*this).compare(o); }
    friend bool operator==(const KeyBytes& a, std::string_view b) noexcept { return std::string_view(a) == b; }

private:
    static constexpr size_t kInline = 32;
    char* heap() const noexcept {
        char* p;
        std::memcpy(&p, buf_, sizeof p);
        return p;
    }
    void release() noexcept {
        if (size_ > kInline) delete[] heap();
        size_ = 0;
    }
    uint32_t size_ = 0;
    char buf_[kInline];
};

struct NtxEntry {
    KeyBytes key;
    uint32_t recno = 0;
};

struct NtxTag {
    std::string name;        // the tag name (a single-order file made without one: "")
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
    // Whether the file's counter of the tag could be read and is counter.
    // Needs no lock: a writer puts the counter after the pages it changed.
    bool counterIs(size_t tag, uint16_t counter);
    // Writes the tag's tree from entries in walk order (the entries where
    // they lie).
    bool writeEntries(size_t tag, std::vector<const NtxEntry*> entries);
    // Adds an order with an empty tree, or empties and redefines the tag of
    // that name. A single-order file becomes a multi-tag one: its header
    // moves to a page of its own and page 0 becomes the directory, where the
    // present order is listed as firstName. Gives the tag's index, or -1
    // after an error.
    int defineTag(const NtxTag& tag, const std::string& firstName);

    // The first (or last) entry of the tag's tree, read from the pages on
    // the way down; false for an empty tree or after an error.
    bool endEntry(size_t tag, bool last, NtxEntry& out);

    // --- key by key ---------------------------------------------------------------
    // Adds an entry after the entries with an equal key.
    bool insertKey(size_t tag, const std::string& key, uint32_t recno);
    // Removes an entry; false when it is not in the tree.
    bool removeKey(size_t tag, const std::string& key, uint32_t recno);
    // Writes the tag's changed pages and its header, the counter bumped.
    bool flushPages(size_t tag);
    // Forgets the tag's cached pages, changed ones too (another process
    // wrote the tag, or the whole tree is about to be rewritten).
    void dropPages(size_t tag);

    // Shared files: the read or write lock of the index; exclusive files
    // need none and these succeed at once.
    bool lock(bool write);
    void unlock();

private:
    // A page as its items in order: keys.size() keys and one child more
    // (all 0 in a leaf).
    struct Node {
        uint32_t pos = 0;
        std::vector<uint32_t> child;
        std::vector<NtxEntry> keys;
        bool leaf() const noexcept { return child[0] == 0; }
    };
    struct PageCache {
        std::unordered_map<uint32_t, std::string> pages;
        std::unordered_set<uint32_t> dirty;
        bool changed = false;  // the header's root or free list too
    };
    // One step of the way down: a page and the item position taken there.
    using Path = std::vector<std::pair<uint32_t, size_t>>;

    NtxFile() = default;
    int compareKeys(const NtxTag& t, std::string_view a, std::string_view b) const noexcept;
    bool readNode(size_t tag, uint32_t pos, Node& node);
    void writeNode(size_t tag, const Node& node);
    uint32_t allocatePage(size_t tag);
    bool freePage(size_t tag, uint32_t pos);
    bool findEntry(size_t tag, uint32_t pos, const std::string& key, uint32_t recno, Path& path, int depth);
    bool rebalance(size_t tag, Path& path);
    bool readHeader(uint64_t pos, NtxTag& tag, const std::string& image);
    bool corrupt();
    bool collectPages(size_t tag, const std::string& image, std::vector<uint32_t>& pages);
    bool writeDirectory(uint64_t end);
    bool writeFailed();
    uint32_t dirCounter_ = 0;
    uint64_t dirEnd_ = 0;  // the file's end as the directory gives it
    uint64_t end_ = 0;  // end of the pages allocated and not yet written
    std::vector<PageCache> caches_;  // per tag

    OsFile file_;
    bool shared_ = false;
    bool multi_ = false;
    std::vector<NtxTag> tags_;
};

}  // namespace ts::rdd
