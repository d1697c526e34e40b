/*
 * Reads and maintains an index file in which each tag keeps a B-tree of fixed-size pages, each
 * entry holding a fixed-length key, a record number and a child page pointer. A file of one tag
 * has its header on page 0. Once defineTag adds a second tag, page 0 becomes a directory of names
 * and header positions, and every header moves to a page of its own. Whole-tree work (open,
 * readEntries, writeEntries, defineTag) reads the full file image, checks the links it follows,
 * and rebuilds a tree bottom-up. Key-by-key work (insertKey, removeKey, endEntry) goes through
 * readNode and writeNode on a per-tag page cache; flushPages writes the dirty pages, then the
 * header's counter, root and free list, and dropPages discards whatever was not flushed.
 */
#include "rdd/ntx_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "rdd/byte_order.h"
#include "rdd/rdd_error.h"

namespace ts::rdd {

namespace {

// Header signature word: kSignature for a tag without a FOR expression, kSignatureFor when one is
// stored at kForExprAt; readHeader accepts only these two.
constexpr uint16_t kSignature = 0x0006;
constexpr uint16_t kSignatureFor = 0x0007;
// First word of page 0 when the file holds a directory of tags rather than a single tag's header.
constexpr uint16_t kMultiTagFlags = 0x8000;
// Byte offsets within a tag header page; each expression field is kExprLen bytes and is written
// NUL-terminated, so at most kExprLen - 1 characters survive a write.
constexpr size_t kExprLen = 256;
constexpr size_t kKeyExprAt = 22;
constexpr size_t kUniqueAt = 278;
constexpr size_t kDescendAt = 280;
constexpr size_t kForExprAt = 282;
constexpr size_t kTagNameAt = 538;
// Directory layout on page 0: entries start at byte 16 and are 16 bytes each, a NUL-padded name of
// up to 12 bytes followed by the 32-bit header position at +12.
constexpr size_t kDirEntryAt = 16;
constexpr size_t kDirEntrySize = 16;
constexpr size_t kDirNameLen = 12;
// Deeper than any tree of 1024-byte pages over 2^32 records can be.
constexpr int kMaxDepth = 32;

// Fixed-width field access on a page image, in the same byte order that storedCounter decodes by
// hand; callers keep at plus the width inside the string.
uint16_t get16(const std::string& b, size_t at) { return le16(b.data() + at); }
uint32_t get32(const std::string& b, size_t at) { return le32(b.data() + at); }
void put16(std::string& b, size_t at, uint16_t v) { rdd::put16(b.data() + at, v); }
void put32(std::string& b, size_t at, uint32_t v) { rdd::put32(b.data() + at, v); }
// Stops at the first NUL, after max bytes, or at the end of b, whichever comes first, so a name
// filling all 12 bytes comes back without a terminator.
std::string cString(const std::string& b, size_t at, size_t max) {
    size_t end = at;
    while (end < at + max && end < b.size() && b[end] != '\0') ++end;
    return b.substr(at, end - at);
}

// Byte where items start: the 2-byte key count, then one 2-byte offset per item, with maxKeys + 1
// items; e.g. maxKeys 50 gives 2 + 2 * 51 = 104.
size_t itemsAt(uint16_t maxKeys) { return 2 + 2 * (size_t(maxKeys) + 1); }

// A page of count keys with its offsets in item order, items still blank.
std::string blankPage(const NtxTag& t, size_t count) {
    std::string p(kNtxPageSize, '\0');
    put16(p, 0, uint16_t(count));
    // The offset table always lists maxKeys + 1 slots, whatever count is. Item i sits at itemsAt +
    // i * (keySize + 8); e.g. maxKeys 50 and keySize 10 give items at 104, 122, 140 and so on.
    for (size_t i = 0; i <= t.maxKeys; ++i) put16(p, 2 + 2 * i, uint16_t(itemsAt(t.maxKeys) + i * (t.keySize + 8u)));
    return p;
}

// Item i of a page made by blankPage(): its child and, unless it is the
// last child of a branch, its entry.
void putItem(std::string& p, const NtxTag& t, size_t i, uint32_t child, const NtxEntry* e) {
    // Item layout: the child page at +0, the record number at +4, then keySize key bytes, so
    // e->key must hold at least keySize bytes.
    size_t o = itemsAt(t.maxKeys) + i * (t.keySize + 8u);
    put32(p, o, child);
    if (!e) return;
    put32(p, o + 4, e->recno);
    std::memcpy(p.data() + o + 8, e->key.data(), t.keySize);
}

// Rounds up to a whole page: an end 2.5 pages in becomes 3 pages; an exact multiple stays as it
// is.
uint64_t pageAligned(uint64_t n) { return (n + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize; }

// Pages of a tree being written, gathered while each follows the one before
// in the file, so that a fresh tree goes out in a few large writes.
class PageRun {
public:
    explicit PageRun(OsFile& file) : file_(file) {}
    // A page that does not continue the current run, or arrives once the run reaches kMaxRun,
    // first sends the run out and then starts a new run at its own position.
    bool put(uint64_t at, const std::string& page) {
        if (!run_.empty() && (at != from_ + run_.size() || run_.size() >= kMaxRun) && !flush()) return false;
        if (run_.empty()) from_ = at;
        run_ += page;
        return true;
    }
    bool flush() {
        // An empty run counts as success; the buffer is cleared even when the write fails.
        bool ok = run_.empty() || file_.writeAt(from_, run_.data(), run_.size());
        run_.clear();
        return ok;
    }

private:
    // Caps the buffered bytes so a large tree is written in pieces of at most 1 MiB.
    static constexpr size_t kMaxRun = size_t(1) << 20;
    OsFile& file_;
    uint64_t from_ = 0;
    std::string run_;
};

// One page of a tree being written: items in order, children beside them.
struct BuildPage {
    std::vector<const NtxEntry*> keys;
    std::vector<uint32_t> children;  // empty for a leaf, keys + 1 otherwise
};

}  // namespace

uint16_t ntxMaxKeys(uint16_t keySize) noexcept {
    // The key count, then per item an offset and the item; one item more
    // than keys.
    unsigned m = (kNtxPageSize - 2) / (unsigned(keySize) + 8 + 2) - 1;
    // Rounded down to even, so a split of maxKeys + 1 keys leaves maxKeys / 2 on each side, and a
    // page under half full merged with a half-full neighbour and their separator still fits. E.g.
    // with 1024-byte pages and keySize 12: 1022 / 22 = 46, minus 1 gives 45, stored as 44.
    return uint16_t(m & ~1u);
}

// Returns false so callers can write "return corrupt();" after raising the error.
bool NtxFile::corrupt() {
    raise(DriverError{"DBFNTX", EG_CORRUPTION, kSubCorrupt, file_.path()});
    return false;
}

// Opens the file and reads page 0 under a read lock, which is taken only when shared. Page 0 is
// either a directory, in which case each listed tag header is read from its own page, or the
// single tag's header. Any malformed header raises a corruption error and yields nullptr.
std::unique_ptr<NtxFile> NtxFile::open(const std::string& path, bool readWrite, bool shared) {
    int osCode = 0;
    std::unique_ptr<NtxFile> f(new NtxFile);
    f->file_ = openTableFile("DBFNTX", kSubOpenIndex, path, readWrite, !shared, &osCode);
    if (!f->file_.valid()) return nullptr;
    f->shared_ = shared;
    // lock() has already raised an error when it fails.
    if (!f->lock(false)) return nullptr;
    std::string head(kNtxPageSize, '\0');
    bool ok = f->file_.readAt(0, head.data(), head.size()) == kNtxPageSize;
    if (ok && get16(head, 0) == kMultiTagFlags) {
        f->multi_ = true;
        // The counter and the recorded end come from the directory, so a later writeDirectory
        // continues both.
        f->dirCounter_ = get32(head, 4);
        f->dirEnd_ = get32(head, 12);
        uint16_t count = get16(head, 2);
        // At least one tag, and all entries inside page 0: 16 + count * 16 bytes.
        ok = count >= 1 && kDirEntryAt + size_t(count) * kDirEntrySize <= kNtxPageSize;
        for (uint16_t i = 0; ok && i < count; ++i) {
            size_t at = kDirEntryAt + i * kDirEntrySize;
            NtxTag t;
            t.name = cString(head, at, kDirNameLen);
            // An empty image makes readHeader read the page itself; the directory name set just
            // above keeps the header's own name field from replacing it.
            ok = f->readHeader(get32(head, at + kDirNameLen), t, std::string());
            f->tags_.push_back(std::move(t));
        }
    } else if (ok) {
        NtxTag t;
        // The single-tag header is page 0 itself, already in head, so readHeader does not read it
        // again.
        ok = f->readHeader(0, t, head);
        f->tags_.push_back(std::move(t));
    }
    // Unlocked before the error is raised, so a failed open does not leave the lock held.
    f->unlock();
    if (!ok) {
        f->corrupt();
        return nullptr;
    }
    return f;
}

// Fills t from a header page, either from image or, when image is empty, by reading pos from the
// file. Returns false on a bad signature, a failed read or a layout that cannot fit a page; t may
// already be partly overwritten by then.
bool NtxFile::readHeader(uint64_t pos, NtxTag& t, const std::string& image) {
    std::string h = image;
    if (h.empty()) {
        h.assign(kNtxPageSize, '\0');
        // Position 0 is refused when reading from the file, because page 0 then holds the
        // directory.
        if (pos == 0 || pos % kNtxPageSize || file_.readAt(pos, h.data(), h.size()) != kNtxPageSize) return false;
    }
    if (h.size() != kNtxPageSize) return false;
    uint16_t sig = get16(h, 0);
    if (sig != kSignature && sig != kSignatureFor) return false;
    t.headerPos = pos;
    t.counter = get16(h, 2);
    t.root = get32(h, 4);
    t.freeList = get32(h, 8);
    t.keySize = get16(h, 14);
    t.keyDec = get16(h, 16);
    t.maxKeys = get16(h, 18);
    // The stored item size must equal keySize + 8, and maxKeys + 1 items plus the offset table
    // must fit a page; e.g. keySize 10, maxKeys 50: 104 + 51 * 18 = 1022 bytes.
    if (t.keySize == 0 || t.keySize > kExprLen || get16(h, 12) != t.keySize + 8 || t.maxKeys < 2 ||
        itemsAt(t.maxKeys) + (size_t(t.maxKeys) + 1) * (t.keySize + 8u) > kNtxPageSize)
        return false;
    t.keyExpr = cString(h, kKeyExprAt, kExprLen);
    t.unique = h[kUniqueAt] != 0;
    t.descending = h[kDescendAt] != 0;
    t.forExpr = sig == kSignatureFor ? cString(h, kForExprAt, kExprLen) : std::string();
    // A name already set from the directory takes precedence over the name stored in the header.
    if (t.name.empty()) t.name = cString(h, kTagNameAt, kDirNameLen);
    // A tag without a key expression counts as malformed.
    return !t.keyExpr.empty();
}

// Creates a one-tag file whose header is on page 0. The tree, position and counter fields of tag
// are ignored, and maxKeys is derived from keySize.
std::unique_ptr<NtxFile> NtxFile::create(const std::string& path, const NtxTag& tag) {
    int err = 0;
    std::unique_ptr<NtxFile> f(new NtxFile);
    f->file_ = OsFile::create(path, &err);
    if (!f->file_.valid()) {
        // Carries the OS error from OsFile::create; nothing else has been written at this point.
        raise(DriverError{"DBFNTX", EG_CREATE, kSubCreate, path, {}, err});
        return nullptr;
    }
    NtxTag t = tag;
    t.headerPos = 0;
    t.root = t.freeList = 0;
    t.counter = 0;
    t.maxKeys = ntxMaxKeys(t.keySize);
    f->tags_.push_back(t);
    // An empty entry list writes the header and a single empty leaf as root.
    if (!f->writeEntries(0, {})) return nullptr;
    return f;
}

// A no-op for files opened exclusively. Otherwise it takes the one-byte lock at kNtxLockOffset,
// shared or for writing, and raises EG_LOCK when that fails.
bool NtxFile::lock(bool write) {
    if (!shared_) return true;
    if (file_.lock(kNtxLockOffset, 1, write, true)) return true;
    raise(DriverError{"DBFNTX", EG_LOCK, kSubLock, file_.path()});
    return false;
}

void NtxFile::unlock() {
    if (shared_) file_.unlock(kNtxLockOffset, 1);
}

// Reads the counter field at header offset 2 straight from the file, bypassing the cached tag; a
// failed read leaves b zeroed and yields 0.
uint16_t NtxFile::storedCounter(size_t tag) {
    uint8_t b[2] = {0, 0};
    file_.readAt(tags_[tag].headerPos + 2, b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

// Unlike storedCounter, a short read gives false rather than comparing against 0.
bool NtxFile::counterIs(size_t tag, uint16_t counter) {
    uint8_t b[2];
    return file_.readAt(tags_[tag].headerPos + 2, b, 2) == 2 && uint16_t(b[0] | b[1] << 8) == counter;
}

// Produces every entry of the tag in walk (key) order. Pending cached changes are flushed first,
// the whole file is read, and the header is re-read from the image so root, free list and counter
// reflect the disk. Any bad page, cycle, uneven depth or record number 0 raises corruption.
bool NtxFile::readEntries(size_t tag, std::vector<NtxEntry>& out) {
    // Flushing before dropping keeps cached edits from being lost with the cache.
    if (!flushPages(tag)) return false;
    dropPages(tag);
    NtxTag& t = tags_[tag];
    long long size = file_.size();
    std::string image;
    if (size > 0) {
        image.resize(size_t(size));
        if (file_.readAt(0, image.data(), image.size()) != size) return corrupt();
    }
    // The header must lie wholly inside the image; re-reading it here overwrites the in-memory tag
    // fields.
    if (image.size() < t.headerPos + kNtxPageSize || !readHeader(t.headerPos, t, image.substr(t.headerPos, kNtxPageSize)))
        return corrupt();
    out.clear();
    // At most maxKeys keys a page: one allocation for the whole list.
    out.reserve(image.size() / kNtxPageSize * t.maxKeys);
    const size_t itemSize = t.keySize + 8u;
    // One flag per page slot, so a page reached twice, by a cycle or by two parents, is rejected.
    std::vector<bool> seen(image.size() / kNtxPageSize + 1);
    // Depth-first walk with an explicit stack: (page, next item to visit).
    struct Frame {
        uint32_t page;
        uint16_t count;
        uint16_t next;
    };
    std::vector<Frame> stack;
    int leafDepth = -1;
    // A child pointer must be a nonzero, page-aligned position inside the image, not the header,
    // not seen before, and no deeper than kMaxDepth. The page's count and all count + 1 item
    // offsets must fit the layout.
    auto enter = [&](uint32_t page) -> bool {
        if (page == 0 || page % kNtxPageSize || uint64_t(page) + kNtxPageSize > image.size() ||
            page == t.headerPos || seen[page / kNtxPageSize] || stack.size() >= size_t(kMaxDepth))
            return false;
        seen[page / kNtxPageSize] = true;
        uint16_t count = get16(image, page);
        if (count > t.maxKeys) return false;
        for (size_t i = 0; i <= count; ++i) {
            uint16_t off = get16(image, page + 2 + 2 * i);
            if (off < itemsAt(t.maxKeys) || off + itemSize > kNtxPageSize) return false;
        }
        stack.push_back({page, count, 0});
        return true;
    };
    // Absolute image offset of item i of the page in f.
    auto item = [&](const Frame& f, size_t i) { return size_t(f.page) + get16(image, f.page + 2 + 2 * i); };
    if (!enter(t.root)) return corrupt();
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Only item 0's child decides whether a page is a branch; a leaf then also has each of its
        // own children checked for zero.
        bool branch = get32(image, item(f, 0)) != 0;
        if (!branch) {
            // All leaves lie at one depth, and a leaf is empty only as the root.
            if (leafDepth < 0) leafDepth = int(stack.size());
            if (leafDepth != int(stack.size()) || (f.count == 0 && stack.size() > 1)) return corrupt();
            for (size_t i = 0; i < f.count; ++i) {
                size_t at = item(f, i);
                if (get32(image, at) != 0) return corrupt();
                out.push_back({KeyBytes(image.data() + at + 8, t.keySize), get32(image, at + 4)});
            }
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                // next has already been advanced past the child just finished, so next - 1 is that
                // child's index, and the key with that index follows it in walk order. The last
                // child (index count) has no key after it. E.g. keys [K], children [A, B]: A's
                // entries, then K, then B's entries.
                if (parent.next - 1 < parent.count) {
                    size_t at = item(parent, parent.next - 1);
                    out.push_back({KeyBytes(image.data() + at + 8, t.keySize), get32(image, at + 4)});
                }
            }
            continue;
        }
        // All count + 1 children are done; this branch is finished and its parent's following key
        // is due, as after a leaf.
        if (f.next > f.count) {
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (parent.next - 1 < parent.count) {
                    size_t at = item(parent, parent.next - 1);
                    out.push_back({KeyBytes(image.data() + at + 8, t.keySize), get32(image, at + 4)});
                }
            }
            continue;
        }
        uint32_t child = get32(image, item(f, f.next));
        ++f.next;
        if (!enter(child)) return corrupt();
    }
    // Record number 0 is not a valid entry, so its presence counts as corruption.
    for (const NtxEntry& e : out)
        if (e.recno == 0) return corrupt();
    return true;
}

// Appends to pages every page of the tag's free list and tree, as found in image; pages is not
// cleared. Any pointer that is zero, unaligned, outside the image, the header, or already seen
// makes it return false.
bool NtxFile::collectPages(size_t tag, const std::string& image, std::vector<uint32_t>& pages) {
    const NtxTag& t = tags_[tag];
    std::unordered_set<uint32_t> seen;
    auto valid = [&](uint32_t p) {
        return p != 0 && p % kNtxPageSize == 0 && uint64_t(p) + kNtxPageSize <= image.size() && p != t.headerPos &&
               seen.insert(p).second;
    };
    // Free pages are chained through the child of item 0, whose offset is read from byte 2 of each
    // page.
    for (uint32_t p = t.freeList; p != 0;) {
        if (!valid(p)) return false;
        pages.push_back(p);
        uint16_t off = get16(image, p + 2);
        if (off + 4u > kNtxPageSize) return false;
        p = get32(image, p + off);
    }
    std::vector<uint32_t> todo;
    if (t.root) todo.push_back(t.root);
    while (!todo.empty()) {
        uint32_t p = todo.back();
        todo.pop_back();
        if (!valid(p)) return false;
        pages.push_back(p);
        // The count is clamped only so the offset reads stay inside the page; the pages themselves
        // are not validated further here.
        uint16_t count = std::min<uint16_t>(get16(image, p), t.maxKeys);
        for (size_t i = 0; i <= count; ++i) {
            uint16_t off = get16(image, p + 2 + 2 * i);
            if (off + 4u > kNtxPageSize) return false;
            uint32_t child = get32(image, p + off);
            if (child) todo.push_back(child);
        }
    }
    return true;
}

// Rebuilds a tag's tree from entries, taken in the order given, which becomes the walk order.
// Pages of the old tree and free list are reused before the file grows, leftovers become the new
// free list, and the header, then the directory, is written last.
bool NtxFile::writeEntries(size_t tag, std::vector<const NtxEntry*> entries) {
    // Changes still waiting reach the file first, so that the pages they
    // took are found and reused.
    if (!flushPages(tag)) return false;
    dropPages(tag);
    NtxTag& t = tags_[tag];
    if (!multi_) {
        // A file of one order is written afresh: none of its old pages are
        // worth reading to be reused.
        if (!file_.truncate(kNtxPageSize)) return writeFailed();
        // With the file cut to its header page, the old root and free list would point past the
        // end.
        t.root = t.freeList = 0;
        end_ = 0;
    }
    long long size = file_.size();
    std::string image(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0 && file_.readAt(0, image.data(), image.size()) != size) return corrupt();
    std::vector<uint32_t> pool;
    // A bad link in the old tree aborts before anything is written.
    if ((t.root || t.freeList) && !collectPages(tag, image, pool)) return corrupt();
    // Descending, so allocate pops the lowest position first and the new pages go out in
    // ascending, largely contiguous runs.
    std::sort(pool.begin(), pool.end(), std::greater<>());
    // New pages go past whichever is furthest: the file end, the end of the header page, or pages
    // already handed out by allocatePage (end_).
    uint64_t end = pageAligned(std::max<uint64_t>({image.size(), t.headerPos + kNtxPageSize, end_}));
    auto allocate = [&]() -> uint32_t {
        if (!pool.empty()) {
            uint32_t p = pool.back();
            pool.pop_back();
            return p;
        }
        uint32_t p = uint32_t(end);
        end += kNtxPageSize;
        return p;
    };

    const size_t itemSize = t.keySize + 8u;
    const uint16_t maxKeys = t.maxKeys;
    PageRun run(file_);
    // A leaf (no children) holds 0 in every child field except item 0, which carries freeNext so
    // the same routine writes free-list pages. A branch takes children[i] for each item.
    auto writePage = [&](uint32_t at, const BuildPage& page, uint32_t freeNext) -> bool {
        std::string p = blankPage(t, page.keys.size());
        for (size_t i = 0; i <= page.keys.size(); ++i)
            putItem(p, t, i, page.children.empty() ? (i == 0 ? freeNext : 0) : page.children[i],
                    i < page.keys.size() ? page.keys[i] : nullptr);
        return run.put(at, p) || writeFailed();
    };

    // Bottom-up: a level of n separators between n + 1 subtrees is cut into
    // the fewest pages that hold them, evenly, and the cuts go up a level.
    std::vector<const NtxEntry*> seps = std::move(entries);
    std::vector<uint32_t> children;  // empty at the leaf level
    uint32_t root = 0;
    for (;;) {
        size_t slots = seps.size() + 1;
        // Ceiling of slots / (maxKeys + 1). E.g. maxKeys 4 and 12 entries: 13 slots become 3 pages
        // taking 5, 4 and 4 slots, i.e. 4, 3 and 3 keys, and 2 separators go up. The next level
        // has 3 slots and 1 page, which is the root. With no entries, one empty leaf results.
        size_t pages = (slots + maxKeys) / (size_t(maxKeys) + 1);
        std::vector<const NtxEntry*> up;
        std::vector<uint32_t> upChildren;
        size_t s = 0;
        for (size_t i = 0; i < pages; ++i) {
            size_t take = slots / pages + (i < slots % pages ? 1 : 0);
            BuildPage page;
            // A page of take slots holds take - 1 keys; at the leaf level the children list stays
            // empty.
            page.keys.assign(seps.begin() + s, seps.begin() + s + take - 1);
            if (!children.empty()) page.children.assign(children.begin() + s, children.begin() + s + take);
            s += take;
            uint32_t at = allocate();
            if (!writePage(at, page, 0)) return false;
            upChildren.push_back(at);
            // The entry between this page's last slot and the next page's first becomes a
            // separator one level up.
            if (i + 1 < pages) up.push_back(seps[s - 1]);
        }
        // A level that fits one page is the root.
        if (pages == 1) {
            root = upChildren[0];
            break;
        }
        seps = std::move(up);
        children = std::move(upChildren);
    }
    // Pages the tree no longer needs are chained into its free list.
    uint32_t freeHead = 0;
    // The remaining pool is still in descending order, so the finished free list starts at its
    // lowest page.
    for (uint32_t p : pool) {
        if (!writePage(p, BuildPage{}, freeHead)) return false;
        freeHead = p;
    }
    // Pages reach the file before the header that names them.
    if (!run.flush()) return writeFailed();

    std::string h(kNtxPageSize, '\0');
    // Starting from the old header bytes keeps any bytes this code does not set.
    if (t.headerPos < image.size()) h = image.substr(t.headerPos, kNtxPageSize);
    h.resize(kNtxPageSize, '\0');
    t.root = root;
    t.freeList = freeHead;
    ++t.counter;
    put16(h, 0, t.forExpr.empty() ? kSignature : kSignatureFor);
    put16(h, 2, t.counter);
    put32(h, 4, root);
    put32(h, 8, freeHead);
    put16(h, 12, uint16_t(itemSize));
    put16(h, 14, t.keySize);
    put16(h, 16, t.keyDec);
    put16(h, 18, maxKeys);
    // Offset 20 gets half the page capacity; readHeader does not read it back.
    put16(h, 20, maxKeys / 2);
    std::memset(h.data() + kKeyExprAt, 0, kExprLen);
    // Copies at most kExprLen - 1 bytes over the zeroed field, so the stored text always ends in a
    // NUL.
    std::memcpy(h.data() + kKeyExprAt, t.keyExpr.data(), std::min(t.keyExpr.size(), kExprLen - 1));
    h[kUniqueAt] = t.unique ? 1 : 0;
    h[kDescendAt] = t.descending ? 1 : 0;
    std::memset(h.data() + kForExprAt, 0, kExprLen);
    std::memcpy(h.data() + kForExprAt, t.forExpr.data(), std::min(t.forExpr.size(), kExprLen - 1));
    std::memset(h.data() + kTagNameAt, 0, kDirNameLen);
    std::memcpy(h.data() + kTagNameAt, t.name.data(), std::min(t.name.size(), kDirNameLen - 1));
    // end_ only grows, so later appends through allocatePage cannot reuse pages placed here.
    end_ = std::max(end_, end);
    if (!file_.writeAt(t.headerPos, h.data(), h.size())) return writeFailed();
    // In a multi-tag file the directory is rewritten with the new file end.
    return !multi_ || writeDirectory(end);
}

// Rewrites page 0 from tags_, with a counter incremented on each write and the file end, which
// flushPages compares later through dirEnd_. Names are cut to 11 bytes plus a NUL.
bool NtxFile::writeDirectory(uint64_t end) {
    std::string d(kNtxPageSize, '\0');
    put16(d, 0, kMultiTagFlags);
    put16(d, 2, uint16_t(tags_.size()));
    put32(d, 4, ++dirCounter_);
    put32(d, 12, uint32_t(end));
    for (size_t i = 0; i < tags_.size(); ++i) {
        size_t at = kDirEntryAt + i * kDirEntrySize;
        std::memcpy(d.data() + at, tags_[i].name.data(), std::min(tags_[i].name.size(), kDirNameLen - 1));
        put32(d, at + kDirNameLen, uint32_t(tags_[i].headerPos));
    }
    dirEnd_ = end;
    // dirEnd_ is set before the write, so it is updated even when the write fails.
    return file_.writeAt(0, d.data(), d.size()) || writeFailed();
}

bool NtxFile::writeFailed() {
    raise(DriverError{"DBFNTX", EG_WRITE, kSubWrite, file_.path(), {}, errno});
    return false;
}

// Adds a tag, or redefines the one whose name matches, and returns its index, or -1 after an
// error. Pending changes of all tags are flushed first. A one-tag file is converted: its header is
// copied to a new page at the end and the tag takes firstName. The directory reaches disk only
// through the final writeEntries.
int NtxFile::defineTag(const NtxTag& tag, const std::string& firstName) {
    for (size_t i = 0; i < tags_.size(); ++i)
        if (!flushPages(i)) return -1;
    long long size = file_.size();
    if (size < 0) return -1;
    uint64_t end = pageAligned(std::max<uint64_t>(uint64_t(size), end_));
    if (!multi_) {
        std::string h(kNtxPageSize, '\0');
        // Page 0 is read and copied as a whole; until writeEntries rewrites page 0, the file still
        // has the old single-tag header there.
        if (file_.readAt(0, h.data(), h.size()) != kNtxPageSize || !file_.writeAt(end, h.data(), h.size())) {
            corrupt();
            return -1;
        }
        multi_ = true;
        tags_[0].headerPos = end;
        tags_[0].name = firstName;
        // The new tag's header, if any, goes after the moved one.
        end += kNtxPageSize;
    }
    size_t index = tags_.size();
    // The last tag with the same name wins; without a match, index stays at tags_.size() and a new
    // tag is appended.
    for (size_t i = 0; i < tags_.size(); ++i)
        if (tags_[i].name == tag.name) index = i;
    if (index == tags_.size()) {
        // The directory must still fit page 0: 16 + (count + 1) * 16 bytes; with 1024-byte pages,
        // that allows at most 63 tags.
        if (kDirEntryAt + (tags_.size() + 1) * kDirEntrySize > kNtxPageSize) {
            raise(DriverError{"DBFNTX", EG_LIMIT, kSubLimit, file_.path()});
            return -1;
        }
        NtxTag t;
        t.headerPos = end;
        // The directory names the page before anything is written there.
        std::string blank(kNtxPageSize, '\0');
        if (!file_.writeAt(end, blank.data(), blank.size())) return -1;
        tags_.push_back(t);
    }
    NtxTag& t = tags_[index];
    uint64_t headerPos = t.headerPos;
    uint32_t root = t.root, freeList = t.freeList;
    uint16_t counter = t.counter, maxKeys = t.maxKeys, keySize = t.keySize;
    // The new definition replaces everything except headerPos and counter, which carry on, and
    // maxKeys, which is derived from the new key size.
    t = tag;
    t.headerPos = headerPos;
    t.counter = counter;
    t.maxKeys = ntxMaxKeys(tag.keySize);
    // The old tree's pages are collected by the old sizes before the new
    // ones take over.
    t.root = root;
    t.freeList = freeList;
    std::vector<uint32_t> reuse;
    // Only a tag that already has a tree has pages to reclaim; collectPages uses t.maxKeys and
    // headerPos, so the old values are put back for the walk.
    if (root) {
        NtxTag redefined = t;
        t.maxKeys = maxKeys;
        t.keySize = keySize;
        // size was measured before the one-tag header was moved, so the old tree lies within this
        // image.
        std::string image(size_t(size), '\0');
        if (file_.readAt(0, image.data(), image.size()) != size || !collectPages(index, image, reuse)) {
            corrupt();
            return -1;
        }
        t = redefined;
    }
    // Freed pages of the old tree become the new tag's free list.
    t.root = 0;
    t.freeList = 0;
    uint32_t head = 0;
    // Each reclaimed page is written as an empty page whose item 0 child links to the previous
    // head; writeEntries then collects this free list and reuses the pages.
    for (uint32_t p : reuse) {
        std::string empty = blankPage(t, 0);
        putItem(empty, t, 0, head, nullptr);
        if (!file_.writeAt(p, empty.data(), empty.size())) return -1;
        head = p;
    }
    t.freeList = head;
    if (!writeEntries(index, {})) return -1;
    return int(index);
}

// --- key by key ---------------------------------------------------------------------------

int NtxFile::compareKeys(const NtxTag& t, std::string_view a, std::string_view b) const noexcept {
    // Only keySize bytes are compared, as unsigned bytes, and the result is reduced to -1, 0 or 1
    // before being flipped for a descending tag. Both views must hold at least keySize bytes.
    int c = std::memcmp(a.data(), b.data(), t.keySize);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return t.descending ? -c : c;
}

// Decodes a page into node, using caches_[tag], which the caller must already have sized. A cache
// miss reads the page from the file and keeps it in the cache clean. Invalid positions, counts,
// offsets, and mixed zero and nonzero children raise corruption.
bool NtxFile::readNode(size_t tag, uint32_t pos, Node& node) {
    const NtxTag& t = tags_[tag];
    PageCache& c = caches_[tag];
    auto it = c.pages.find(pos);
    if (it == c.pages.end()) {
        if (pos == 0 || pos % kNtxPageSize || pos == t.headerPos) return corrupt();
        std::string image(kNtxPageSize, '\0');
        if (file_.readAt(pos, image.data(), image.size()) != kNtxPageSize) return corrupt();
        // A page read once is served from the cache until dropPages, so later readNode calls see
        // writeNode's changes.
        it = c.pages.emplace(pos, std::move(image)).first;
    }
    const std::string& b = it->second;
    const size_t itemSize = t.keySize + 8u;
    uint16_t count = get16(b, 0);
    if (count > t.maxKeys) return corrupt();
    node.pos = pos;
    node.child.resize(size_t(count) + 1);
    node.keys.resize(count);
    for (size_t i = 0; i <= count; ++i) {
        uint16_t off = get16(b, 2 + 2 * i);
        if (off < itemsAt(t.maxKeys) || off + itemSize > kNtxPageSize) return corrupt();
        node.child[i] = get32(b, off);
        if (i < count) {
            node.keys[i].recno = get32(b, off + 4);
            node.keys[i].key.assign(b.data() + off + 8, t.keySize);
        }
    }
    // A page is a leaf or a branch throughout.
    for (uint32_t child : node.child)
        if ((child == 0) != node.leaf()) return corrupt();
    return true;
}

// Only replaces the cached image and marks the position dirty; the file changes in flushPages.
// node.child must have exactly keys.size() + 1 elements.
void NtxFile::writeNode(size_t tag, const Node& node) {
    const NtxTag& t = tags_[tag];
    std::string p = blankPage(t, node.keys.size());
    for (size_t i = 0; i <= node.keys.size(); ++i)
        putItem(p, t, i, node.child[i], i < node.keys.size() ? &node.keys[i] : nullptr);
    PageCache& c = caches_[tag];
    c.pages[node.pos] = std::move(p);
    c.dirty.insert(node.pos);
}

// Pops the head of the tag's free list, reading its link from the cached image if present,
// otherwise from the file. With an empty free list it reserves a page past both the file end and
// end_. Returns 0 after raising corruption.
uint32_t NtxFile::allocatePage(size_t tag) {
    NtxTag& t = tags_[tag];
    caches_[tag].changed = true;
    if (t.freeList) {
        // A free page links to the next through its first item's child.
        uint32_t pos = t.freeList;
        PageCache& c = caches_[tag];
        auto it = c.pages.find(pos);
        std::string image(kNtxPageSize, '\0');
        if (it != c.pages.end())
            image = it->second;
        else if (pos % kNtxPageSize || pos == t.headerPos || file_.readAt(pos, image.data(), image.size()) != kNtxPageSize)
            image.clear();
        // An unusable free-list head leaves freeList untouched and allocation fails.
        uint16_t off = image.empty() ? 0 : get16(image, 2);
        if (image.empty() || off + 4u > kNtxPageSize) {
            corrupt();
            return 0;
        }
        t.freeList = get32(image, off);
        return pos;
    }
    // E.g. a file 3 pages long with end_ 0 hands out page 3 and sets end_ to 4 pages, so a second
    // call before any flush hands out page 4.
    uint64_t end = pageAligned(std::max<uint64_t>(uint64_t(std::max(file_.size(), 0LL)), end_));
    end_ = end + kNtxPageSize;
    return uint32_t(end);
}

// Turns pos into an empty cached page that links to the old head and makes it the new head;
// changed makes flushPages write the header even if no other page is dirty.
bool NtxFile::freePage(size_t tag, uint32_t pos) {
    NtxTag& t = tags_[tag];
    Node free;
    free.pos = pos;
    free.child = {t.freeList};
    writeNode(tag, free);
    t.freeList = pos;
    caches_[tag].changed = true;
    return true;
}

// Follows the first or last child down to a leaf and returns that leaf's first or last entry. An
// empty tree returns false without raising; a path deeper than kMaxDepth raises corruption.
bool NtxFile::endEntry(size_t tag, bool last, NtxEntry& out) {
    if (caches_.size() < tags_.size()) caches_.resize(tags_.size());
    Node n;
    uint32_t pos = tags_[tag].root;
    for (int depth = 0;; ++depth) {
        if (depth >= kMaxDepth) return corrupt();
        if (!readNode(tag, pos, n)) return false;
        if (n.leaf()) break;
        pos = last ? n.child.back() : n.child.front();
    }
    if (n.keys.empty()) return false;
    out = last ? n.keys.back() : n.keys.front();
    return true;
}

// Adds (key, recno) to the cached tree; duplicates are accepted. The path from root to leaf is
// kept in nodes and at so that splits can travel back up. The file changes only in flushPages.
bool NtxFile::insertKey(size_t tag, const std::string& key, uint32_t recno) {
    if (caches_.size() < tags_.size()) caches_.resize(tags_.size());
    NtxTag& t = tags_[tag];
    // Down to the leaf, passing every key not greater than the new one.
    std::vector<Node> nodes;
    std::vector<size_t> at;
    for (uint32_t pos = t.root;;) {
        if (nodes.size() >= size_t(kMaxDepth)) return corrupt();
        nodes.emplace_back();
        Node& n = nodes.back();
        if (!readNode(tag, pos, n)) return false;
        size_t i = 0;
        while (i < n.keys.size() && compareKeys(t, n.keys[i].key, key) <= 0) ++i;
        // i counts keys not greater than the new key, so an equal key lands after all existing
        // equal ones; in a branch i is also the child taken.
        at.push_back(i);
        if (n.leaf()) break;
        pos = n.child[i];
    }
    // Into the leaf; a page that overflows splits in two halves and hands
    // its middle entry up.
    NtxEntry up{key, recno};
    // The page created by the split just below; zero at the leaf, matching a leaf's zero children.
    uint32_t upRight = 0;
    for (size_t level = nodes.size(); level-- > 0;) {
        Node& n = nodes[level];
        n.keys.insert(n.keys.begin() + ptrdiff_t(at[level]), up);
        n.child.insert(n.child.begin() + ptrdiff_t(at[level]) + 1, upRight);
        // Fits: nothing above changes.
        if (n.keys.size() <= t.maxKeys) {
            writeNode(tag, n);
            return true;
        }
        // With maxKeys even, an overflowing page has maxKeys + 1 keys, e.g. 5 when maxKeys is 4:
        // half is 2, the left keeps keys 0 to 1, the right takes 3 to 4, and key 2 goes up. The
        // left half keeps its position, so the parent's pointer to it stays valid.
        size_t half = n.keys.size() / 2;
        Node right;
        right.pos = allocatePage(tag);
        if (!right.pos) return false;
        right.keys.assign(n.keys.begin() + ptrdiff_t(half) + 1, n.keys.end());
        right.child.assign(n.child.begin() + ptrdiff_t(half) + 1, n.child.end());
        up = std::move(n.keys[half]);
        n.keys.resize(half);
        n.child.resize(half + 1);
        writeNode(tag, n);
        writeNode(tag, right);
        upRight = right.pos;
    }
    // The root split: a new root above the two halves.
    Node root;
    // The old root kept its position as the left half, so t.root still names it here.
    root.pos = allocatePage(tag);
    if (!root.pos) return false;
    root.keys = {std::move(up)};
    root.child = {t.root, upRight};
    writeNode(tag, root);
    t.root = root.pos;
    return true;
}

// The way down to the entry (key, recno): every entry with an equal key is
// looked at, in walk order, until the one with this record number.
bool NtxFile::findEntry(size_t tag, uint32_t pos, const std::string& key, uint32_t recno, Path& path, int depth) {
    // Pushes (page, index) pairs onto path: in branches the index of the child taken, and at the
    // end the entry's own page and key index. Returns false, and leaves path as it was given, when
    // no equal key carries recno.
    const NtxTag& t = tags_[tag];
    Node n;
    if (depth >= kMaxDepth) return corrupt();
    if (!readNode(tag, pos, n)) return false;
    size_t i = 0;
    while (i < n.keys.size() && compareKeys(t, n.keys[i].key, key) < 0) ++i;
    // Equal keys can be spread over child[i] and the keys to its right, so each child and equal
    // key is tried in turn.
    for (; i <= n.keys.size(); ++i) {
        path.emplace_back(pos, i);
        if (!n.leaf() && findEntry(tag, n.child[i], key, recno, path, depth + 1)) return true;
        if (i == n.keys.size() || compareKeys(t, n.keys[i].key, key) != 0) {
            path.pop_back();
            return false;
        }
        if (n.keys[i].recno == recno) return true;
        path.pop_back();
    }
    return false;
}

// Deletes the entry (key, recno) from the cached tree. Returns false without changes when it is
// absent.
bool NtxFile::removeKey(size_t tag, const std::string& key, uint32_t recno) {
    if (caches_.size() < tags_.size()) caches_.resize(tags_.size());
    Path path;
    if (!findEntry(tag, tags_[tag].root, key, recno, path, 0)) return false;
    Node n;
    if (!readNode(tag, path.back().first, n)) return false;
    size_t i = path.back().second;
    // Every child of a leaf is zero, so dropping the last one keeps child at keys + 1.
    if (n.leaf()) {
        n.keys.erase(n.keys.begin() + ptrdiff_t(i));
        n.child.pop_back();
        writeNode(tag, n);
        return rebalance(tag, path);
    }
    // In a branch the entry before it in walk order, the last one of the
    // leaf at the right end of its left subtree, takes its place.
    Node leaf;
    // Each page on the way down to the predecessor is recorded with index keys.size(), the index
    // of its last child, so rebalance can find each page's place in its parent.
    for (uint32_t pos = n.child[i];;) {
        if (path.size() >= size_t(kMaxDepth) || !readNode(tag, pos, leaf)) return corrupt();
        path.emplace_back(pos, leaf.keys.size());
        if (leaf.leaf()) break;
        pos = leaf.child.back();
    }
    if (leaf.keys.empty()) return corrupt();
    n.keys[i] = std::move(leaf.keys.back());
    leaf.keys.pop_back();
    leaf.child.pop_back();
    writeNode(tag, n);
    writeNode(tag, leaf);
    return rebalance(tag, path);
}

// After a removal from the last page of path: a page left under half full
// takes an entry from a neighbour that can spare one, or merges with it, and
// the parent that lost an entry by the merge is looked at in turn. A root
// branch left without keys hands the root to its only child.
bool NtxFile::rebalance(size_t tag, Path& path) {
    // Walks path upward from the page that lost an entry. Each step may read the page's parent and
    // one neighbour; a merge removes a key from the parent, so the loop continues one level up,
    // and stops when a page holds at least half of maxKeys or the root is reached.
    NtxTag& t = tags_[tag];
    const size_t half = t.maxKeys / 2;
    for (size_t level = path.size() - 1;; --level) {
        Node n;
        if (!readNode(tag, path[level].first, n)) return false;
        if (level == 0) {
            if (!n.leaf() && n.keys.empty()) {
                t.root = n.child[0];
                freePage(tag, n.pos);
            }
            return true;
        }
        // Pages holding half of maxKeys or more, and the root, need no change.
        if (n.keys.size() >= half) return true;
        Node parent, sibling;
        if (!readNode(tag, path[level - 1].first, parent)) return false;
        size_t ci = path[level - 1].second;
        if (ci >= parent.child.size() || parent.child[ci] != n.pos || parent.keys.empty()) return corrupt();
        // The left neighbour is preferred; only the first child uses its right neighbour. sep is
        // the parent key between the two pages.
        bool fromLeft = ci > 0;
        size_t sep = fromLeft ? ci - 1 : ci;
        if (!readNode(tag, parent.child[fromLeft ? ci - 1 : ci + 1], sibling)) return false;
        Node& left = fromLeft ? sibling : n;
        Node& right = fromLeft ? n : sibling;
        if (left.leaf() != right.leaf()) return corrupt();
        // A neighbour above half can lend one entry. Otherwise it holds at most half, and since n
        // holds fewer than half, the merge holds at most (half - 1) + half + 1 = maxKeys keys.
        if (sibling.keys.size() > half) {
            // One entry turns through the parent.
            if (fromLeft) {
                right.keys.insert(right.keys.begin(), std::move(parent.keys[sep]));
                right.child.insert(right.child.begin(), left.child.back());
                parent.keys[sep] = std::move(left.keys.back());
                left.keys.pop_back();
                left.child.pop_back();
            } else {
                left.keys.push_back(std::move(parent.keys[sep]));
                left.child.push_back(right.child.front());
                parent.keys[sep] = std::move(right.keys.front());
                right.keys.erase(right.keys.begin());
                right.child.erase(right.child.begin());
            }
            writeNode(tag, left);
            writeNode(tag, right);
            writeNode(tag, parent);
            return true;
        }
        // Both fit one page: the right one and the separator join the left.
        left.keys.push_back(std::move(parent.keys[sep]));
        left.keys.insert(left.keys.end(), std::make_move_iterator(right.keys.begin()),
                         std::make_move_iterator(right.keys.end()));
        left.child.insert(left.child.end(), right.child.begin(), right.child.end());
        // The parent loses the separator and its pointer to the right page, which then goes onto
        // the free list; the next pass checks the parent.
        parent.keys.erase(parent.keys.begin() + ptrdiff_t(sep));
        parent.child.erase(parent.child.begin() + ptrdiff_t(sep) + 1);
        writeNode(tag, left);
        writeNode(tag, parent);
        freePage(tag, right.pos);
    }
}

// Writes the tag's dirty cached pages in position order, then its counter, root and free list into
// the header. In a multi-tag file, the directory is rewritten when the file has grown past the
// recorded end. It does nothing when there is no cache, nothing dirty and nothing changed.
bool NtxFile::flushPages(size_t tag) {
    if (tag >= caches_.size()) return true;
    PageCache& c = caches_[tag];
    if (c.dirty.empty() && !c.changed) return true;
    std::vector<uint32_t> order(c.dirty.begin(), c.dirty.end());
    std::sort(order.begin(), order.end());
    for (uint32_t pos : order) {
        const std::string& p = c.pages[pos];
        // A failed write leaves the remaining pages dirty and the header unchanged.
        if (!file_.writeAt(pos, p.data(), p.size())) return writeFailed();
    }
    c.dirty.clear();
    c.changed = false;
    NtxTag& t = tags_[tag];
    ++t.counter;
    // Header bytes 2 to 11: the incremented counter, the root and the free list, the same fields
    // readHeader reads at 2, 4 and 8.
    std::string h(10, '\0');
    put16(h, 0, t.counter);
    put32(h, 2, t.root);
    put32(h, 6, t.freeList);
    if (!file_.writeAt(t.headerPos + 2, h.data(), h.size())) return writeFailed();
    // The file size is taken after the page writes, so pages appended by allocatePage are counted.
    uint64_t end = pageAligned(uint64_t(std::max(file_.size(), 0LL)));
    return !multi_ || end <= dirEnd_ || writeDirectory(end);
}

// Discards the tag's cache, including unflushed edits; callers flush first when those edits must
// survive.
void NtxFile::dropPages(size_t tag) {
    if (tag < caches_.size()) caches_[tag] = PageCache{};
}

}  // namespace ts::rdd
