// A compound CDX bag: 512-byte pages, a bag directory that is itself an
// index of tag names, a 1024-byte header per tag and B-trees whose leaves
// pack their keys (bytes shared with the previous key and trailing fill left
// out, record numbers in bit fields).
//
// Keys come out in the file's order, ascending by key and then by record
// number; a descending tag is walked from the other end.
//
// The bag is held in memory as the file's image. Changes go to its pages in
// place (a key put into or taken out of a leaf, pages split, emptied pages
// put on the bag's free list and taken from it again) and commit() writes
// the pages that changed. Other processes learn of a change by the bag's
// version number, 4 bytes (little-endian) at offset 8 of the bag header,
// which bags written exclusively keep at 0: a shared writer bumps it with
// every commit, a shared reader compares it before each use and reads the
// bag again, under its read lock, when it moved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rdd/ntx_file.h"
#include "rdd/os_file.h"

namespace ts::rdd {

constexpr uint32_t kCdxPageSize = 512;
// The bag's read and write locks lie on this byte.
constexpr uint64_t kCdxBagLockOffset = 0x7FFFFFFE;

struct CdxTag {
    std::string name;
    uint32_t headerPos = 0;
    uint32_t root = 0;
    uint16_t keySize = 0;
    uint8_t options = 0;
    bool unique = false;
    bool descending = false;
    std::string keyExpr;
    std::string forExpr;
};

class CdxFile {
public:
    // Opens a bag and reads its tags in the order they were created. Raises
    // EG_OPEN or EG_CORRUPTION (DBFCDX) and gives null on failure.
    static std::unique_ptr<CdxFile> open(const std::string& path, bool shared, bool readWrite = false);
    // Writes a new bag without tags (an existing file is replaced). Raises
    // EG_CREATE and gives null on failure.
    static std::unique_ptr<CdxFile> create(const std::string& path, bool shared);

    const std::string& path() const noexcept { return file_.path(); }
    bool shared() const noexcept { return shared_; }
    const std::vector<CdxTag>& tags() const noexcept { return tags_; }
    // The tag whose header lies at headerPos; null when the bag has none.
    const CdxTag* tag(uint32_t headerPos) const noexcept;

    // The keys of a tag in file order; fill is the byte trailing fill stands
    // for (blank for character keys, 00h otherwise). Raises EG_CORRUPTION
    // and returns false for a malformed tree.
    bool readEntries(uint32_t headerPos, char fill, std::vector<NtxEntry>& out);
    // Whether a tag's tree is sound and names no record above
    // highestRecno, without reading its keys; raises EG_CORRUPTION when not.
    bool checkTree(uint32_t headerPos, uint32_t highestRecno);

    // --- changes (a shared bag's write lock held) --------------------------------
    // Adds a tag whose tree is built from entries (ascending, keys of
    // def.keySize bytes), replacing a tag of the same name. recCount sizes
    // the record-number fields of the built leaves. Gives the header's
    // position, 0 after an error (raised).
    uint32_t defineTag(CdxTag def, char fill, const std::vector<NtxEntry>& entries, uint32_t recCount);
    bool dropTag(uint32_t headerPos);
    // Builds the tag's tree again from entries; its old pages are freed first.
    bool rebuildTag(uint32_t headerPos, char fill, const std::vector<NtxEntry>& entries, uint32_t recCount);
    bool insertKey(uint32_t headerPos, char fill, const std::string& key, uint32_t recno);
    bool removeKey(uint32_t headerPos, char fill, const std::string& key, uint32_t recno);
    // Writes the pages changed since the last commit; a shared bag's change
    // counter moves with them.
    bool commit();

    // --- shared access -----------------------------------------------------------
    // The bag's read or write lock; an exclusive bag needs none.
    bool lock(bool write);
    void unlock();
    // With a lock held: reads the bag again when another process changed
    // it. False after an error (raised).
    bool refresh();
    // Whether the bag's version could be read and is the one last read or
    // written here. Needs no lock: a writer's first write is the version.
    bool unchanged();
    // Moves each time the bag was read again: the keys of every tag may
    // have changed.
    uint64_t generation() const noexcept { return generation_; }

private:
    struct Tree {
        uint32_t headerPos;
        uint16_t keySize;
        char fill;
    };
    struct Step {
        uint32_t page;
        size_t index;  // of the child taken in that branch page
    };
    struct BranchItem {
        std::string key;
        uint32_t recno;
        uint32_t child;
    };

    CdxFile() = default;
    bool corrupt();
    bool readImage();
    bool loadTags();
    // The keys of a tree in order; with pages, only the pages it is made
    // of; with check, only whether its leaves are sound and name no record
    // above check.
    bool readTree(uint32_t root, uint16_t keySize, char fill, std::vector<NtxEntry>& out,
                  std::vector<uint32_t>* pages = nullptr, std::optional<uint32_t> check = std::nullopt);
    bool readTagHeader(uint32_t pos, CdxTag& tag);
    void writeTagHeader(const CdxTag& tag);

    // Pages of the image.
    char* page(uint32_t at) { return image_.data() + at; }
    bool validPage(uint32_t at) const noexcept;
    void touch(uint32_t at) { dirty_.insert(at); }
    uint32_t allocPage();
    void freePage(uint32_t at);
    uint32_t rootOf(const Tree& t) const;
    void setRoot(const Tree& t, uint32_t root);
    Tree tree(uint32_t headerPos, char fill) const;

    // Tree changes.
    bool decodeLeaf(uint32_t at, const Tree& t, std::vector<NtxEntry>& out);
    bool decodeBranch(uint32_t at, const Tree& t, std::vector<BranchItem>& out);
    bool encodeLeaf(char* out, uint16_t attr, uint32_t left, uint32_t right, const NtxEntry* e, size_t n,
                    const Tree& t, uint32_t minRecno) const;
    bool encodeBranch(char* out, uint16_t attr, uint32_t left, uint32_t right, const BranchItem* items, size_t n,
                      const Tree& t) const;
    bool descend(const Tree& t, const std::string& key, uint32_t recno, std::vector<Step>& path, uint32_t& leaf);
    bool storeLeaf(const Tree& t, std::vector<Step>& path, uint32_t leaf, std::vector<NtxEntry>& es, size_t changedAt);
    bool storeBranch(const Tree& t, std::vector<Step>& path, size_t level, std::vector<BranchItem>& items,
                     size_t changedAt);
    bool addSibling(const Tree& t, std::vector<Step>& path, size_t level, uint32_t leftPage,
                    std::string_view leftKey, uint32_t leftRecno, BranchItem right);
    bool fixSeparator(const Tree& t, std::vector<Step>& path, size_t depth, std::string_view key, uint32_t recno);
    bool dropFromParent(const Tree& t, std::vector<Step>& path, size_t level);
    void unlinkPage(uint32_t at);
    bool insertInto(const Tree& t, const std::string& key, uint32_t recno);
    bool removeFrom(const Tree& t, const std::string& key, uint32_t recno);
    uint32_t buildTree(const Tree& t, const std::vector<NtxEntry>& entries, uint32_t recCount);
    bool freeTree(uint32_t root, uint16_t keySize);

    OsFile file_;
    bool shared_ = false;
    std::string image_;
    std::set<uint32_t> dirty_;
    std::vector<CdxTag> tags_;
    uint32_t counter_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace ts::rdd
