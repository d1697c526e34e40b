/*
 * Keeps a whole compound index file in memory as one byte image and works on it in fixed-size
 * pages, marking each changed page so that commit writes only those back. The bag header at offset
 * 0 roots a directory tree whose keys are padded, upper-cased tag names and whose record numbers
 * are the offsets of each tag's two-page header; every tag header in turn roots a B-tree of packed
 * leaf pages and big-endian branch pages. Key changes descend from the root while recording a path
 * of (page, item) steps, rewrite the leaf, then carry splits, removals and new last keys upward
 * through addSibling, storeBranch, fixSeparator and dropFromParent. In shared mode open reads
 * under the bag lock, and commit bumps a change counter that unchanged and refresh compare with
 * the one last read, reloading the image when another handle has written.
 */
#include "rdd/cdx_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "rdd/byte_order.h"
#include "rdd/rdd_error.h"

namespace ts::rdd {

namespace {

// A tag header spans two pages; its second half, from offset 512, holds the expression pool that
// readTagHeader and writeTagHeader address.
constexpr uint32_t kTagHeaderSize = 1024;
// Marks a missing left or right neighbour, and is also taken as an empty free-list head by
// allocPage.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Bits of the options byte at header offset 14; of these only the unique bit is read back, the
// others are set by create and defineTag.
constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptStructure = 0x80;
// Page attribute bits in a page's first two bytes; readTree and descend reject any value above 3.
constexpr uint16_t kAttrRoot = 1;
constexpr uint16_t kAttrLeaf = 2;
// Leaf entries start after this header; their key bytes are packed from the end of the page
// downward.
constexpr size_t kLeafHeaderEnd = 24;
// Branch items follow attr, count and the left and right links, each item being the key, then the
// big-endian record number and child page.
constexpr size_t kBranchItemsAt = 12;
// Directory keys are tag names cut or padded with spaces to ten bytes.
constexpr size_t kBagKeySize = 10;
// Offset in the bag header of the change counter that shared handles compare.
constexpr size_t kCounterAt = 8;
// Deeper than any tree of 512-byte pages over 2^32 records can be.
constexpr size_t kMaxDepth = 64;
// The fewest bytes a leaf entry takes, as the reference packs them.
constexpr unsigned kMinEntryBytes = 3;

// Offset readers over the image; the caller keeps at plus the width inside b.
uint16_t le16(const std::string& b, size_t at) { return rdd::le16(b.data() + at); }
uint32_t le32(const std::string& b, size_t at) { return rdd::le32(b.data() + at); }
uint32_t be32(const std::string& b, size_t at) { return rdd::be32(b.data() + at); }

// Drops trailing spaces and NULs, so a padded "CUST      " becomes "CUST".
std::string trimName(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// For example "cust" gives "CUST      "; names sharing their first ten characters map to the same
// key.
std::string bagKey(const std::string& name) {
    std::string k = name.substr(0, kBagKeySize);
    for (char& c : k) c = char(std::toupper(uint8_t(c)));
    k.resize(kBagKeySize, ' ');
    return k;
}

// Equal keys fall back to the record number, so each (key, recno) pair has one place in a tree,
// which descend and insertInto rely on.
int compareEntry(std::string_view ak, uint32_t ar, std::string_view bk, uint32_t br) {
    int c = ak.compare(bk);
    if (c != 0) return c;
    return ar < br ? -1 : ar > br ? 1 : 0;
}

// Bytes of a leaf entry and the widths of its fields: the duplicate and
// trailing counts take as many bits as the key size needs, the record
// number the rest of the smallest whole number of bytes that holds the
// highest record number.
struct LeafLayout {
    // Bits for each of the duplicate and trailing counts, bits for the record number, and total
    // bytes per entry.
    unsigned countBits, recBits, bytes;
};
// For key size 10 and highest record 1000: countBits is bit_width(10) = 4, need is 10 + 8 = 18
// bits, so 3 bytes, leaving 24 - 8 = 16 record bits; entries never shrink below kMinEntryBytes.
LeafLayout leafLayout(uint16_t keySize, uint32_t highestRecno) {
    unsigned countBits = unsigned(std::bit_width(unsigned(keySize)));
    unsigned need = unsigned(std::bit_width(highestRecno)) + 2 * countBits;
    unsigned bytes = std::max(kMinEntryBytes, (need + 7) / 8);
    return {countBits, bytes * 8 - 2 * countBits, bytes};
}

// Counts fill bytes at the end of key; a key made only of fill gives its full size.
size_t trailingFill(std::string_view key, char fill) {
    size_t n = 0;
    while (n < key.size() && key[key.size() - 1 - n] == fill) ++n;
    return n;
}

// limit keeps the shared part from overlapping the trailing fill, so dup + trail never exceeds the
// key size.
size_t sharedPrefix(std::string_view a, std::string_view b, size_t limit) {
    size_t n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Walks the packed entries of the leaf page at p: fn(recno, dup, trail, at,
// stored) for each, at being where its stored key bytes lie in image. False
// for a malformed page or when fn says so.
template <class Fn>
bool forEachPacked(const std::string& image, uint32_t p, uint16_t keySize, Fn&& fn) {
    // An empty leaf is well formed and calls fn never.
    uint16_t count = le16(image, p + 2);
    if (count == 0) return true;
    // Header fields at 14 to 23: record mask, duplicate and trailing masks, record and duplicate
    // bit counts, and entry width; the trailing count is found just above the duplicate bits.
    uint32_t recMask = le32(image, p + 14);
    uint8_t dupMask = uint8_t(image[p + 18]), trailMask = uint8_t(image[p + 19]);
    uint8_t recBits = uint8_t(image[p + 20]), dupBits = uint8_t(image[p + 21]);
    uint8_t bytes = uint8_t(image[p + 23]);
    size_t entriesEnd = kLeafHeaderEnd + size_t(count) * bytes;
    // The width limit keeps an entry inside one 64-bit word, and the bit limit keeps every shift
    // below 64.
    if (bytes == 0 || bytes > 8 || recBits + dupBits + 8u > 64u || entriesEnd > kCdxPageSize) return false;
    // Key bytes are taken from the page end backward, one stored run per entry in entry order.
    size_t keyEnd = kCdxPageSize;
    // A shift by 64 is undefined, so an eight-byte entry gets an all-ones mask instead.
    const uint64_t entryMask = bytes == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = p + kLeafHeaderEnd + i * bytes;
        uint64_t v64 = 0;
        // Near the end of the image fewer than eight bytes may remain, so the entry is then
        // assembled byte by byte from its last byte down.
        if (at + sizeof v64 <= image.size()) {
            // The entry's little-endian bytes, and the next ones masked off.
            std::memcpy(&v64, image.data() + at, sizeof v64);
            if constexpr (std::endian::native == std::endian::big) v64 = __builtin_bswap64(v64);
            v64 &= entryMask;
        } else {
            for (size_t b = bytes; b-- > 0;) v64 = v64 << 8 | uint8_t(image[at + b]);
        }
        uint32_t recno = uint32_t(v64 & recMask);
        size_t dup = (v64 >> recBits) & dupMask;
        size_t trail = (v64 >> (recBits + dupBits)) & trailMask;
        // Record number 0 and counts that overrun the key mark the page as malformed.
        if (recno == 0 || dup + trail > keySize) return false;
        size_t stored = keySize - dup - trail;
        // The stored key bytes must not run into the entry area.
        if (keyEnd < entriesEnd + stored) return false;
        keyEnd -= stored;
        if (!fn(recno, dup, trail, p + keyEnd, stored)) return false;
    }
    return true;
}

}  // namespace

// Raises the corruption error and gives false, so callers can end with return corrupt().
bool CdxFile::corrupt() {
    raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, file_.path()});
    return false;
}

// Reads the whole file; a file too short for the counter gets counter 0, and the dirty set is
// emptied because the image now matches the disk.
bool CdxFile::readImage() {
    long long size = file_.size();
    if (size < 0) return false;
    image_.assign(size_t(size), '\0');
    if (size != 0 && file_.readAt(0, image_.data(), image_.size()) != size) return false;
    counter_ = image_.size() >= kCounterAt + 4 ? le32(image_, kCounterAt) : 0;
    dirty_.clear();
    return true;
}

// The bag lock is held only while the image is read and the tags loaded; a failed read or parse
// raises a corruption error and gives null.
std::unique_ptr<CdxFile> CdxFile::open(const std::string& path, bool shared, bool readWrite) {
    int osCode = 0;
    std::unique_ptr<CdxFile> f(new CdxFile);
    f->shared_ = shared;
    f->file_ = openTableFile("DBFCDX", kSubOpenIndex, path, readWrite, !shared, &osCode);
    if (!f->file_.valid()) return nullptr;
    if (!f->lock(false)) {
        raise(DriverError{"DBFCDX", EG_OPEN, kSubOpenIndex, path, {}, 32, true, true});
        return nullptr;
    }
    bool ok = f->readImage() && f->loadTags();
    f->unlock();
    if (!ok) {
        f->corrupt();
        return nullptr;
    }
    return f;
}

// Builds the bag header and an empty directory root leaf in the image, then commits them; in
// shared mode the new file is also locked whole.
std::unique_ptr<CdxFile> CdxFile::create(const std::string& path, bool shared) {
    int err = 0;
    std::unique_ptr<CdxFile> f(new CdxFile);
    f->shared_ = shared;
    f->file_ = OsFile::create(path, &err);
    if (!f->file_.valid() || (shared && !f->file_.lockWhole(false))) {
        raise(DriverError{"DBFCDX", EG_CREATE, kSubCreate, path, {}, err, true, true});
        return nullptr;
    }
    // The bag header, then the empty root leaf of the tag directory.
    f->image_.assign(kTagHeaderSize, '\0');
    CdxTag bag;
    bag.keySize = kBagKeySize;
    bag.options = kOptCompact | kOptCompound | kOptStructure;
    // The directory is a tree like any tag's, its header being the bag header at offset 0.
    Tree dir{0, kBagKeySize, ' '};
    // The free-list head in a fresh image is zero, so this page is appended just after the bag
    // header.
    uint32_t root = f->allocPage();
    f->encodeLeaf(f->page(root), kAttrRoot | kAttrLeaf, kNone, kNone, nullptr, 0, dir, 0);
    bag.root = root;
    f->writeTagHeader(bag);
    // The bag header also carries the driver's signature.
    std::memcpy(f->page(20), "RCHB", 4);
    f->touch(0);
    // commit has already raised its write error.
    if (!f->commit()) return nullptr;
    return f;
}

// Rebuilds tags_ from the directory: each directory entry's record number is the offset of a tag
// header.
bool CdxFile::loadTags() {
    tags_.clear();
    CdxTag bag;
    std::vector<NtxEntry> names;
    // The bag header must carry the directory's ten-byte key size before its tree is read.
    if (!readTagHeader(0, bag) || bag.keySize != kBagKeySize || !readTree(bag.root, bag.keySize, ' ', names))
        return false;
    for (const NtxEntry& e : names) {
        CdxTag t;
        t.name = trimName(e.key.str());
        if (!readTagHeader(e.recno, t)) return false;
        tags_.push_back(std::move(t));
    }
    // The directory is sorted by name; orders are numbered as created.
    std::sort(tags_.begin(), tags_.end(), [](const CdxTag& a, const CdxTag& b) { return a.headerPos < b.headerPos; });
    return true;
}

// A linear search; the pointer stays valid only until tags_ changes.
const CdxTag* CdxFile::tag(uint32_t headerPos) const noexcept {
    for (const CdxTag& t : tags_)
        if (t.headerPos == headerPos) return &t;
    return nullptr;
}

// The header must be page-aligned and lie wholly inside the image; root is at 0, key size at 12,
// options at 14, descending flag at 502.
bool CdxFile::readTagHeader(uint32_t pos, CdxTag& t) {
    if (pos % kCdxPageSize || uint64_t(pos) + kTagHeaderSize > image_.size()) return false;
    t.headerPos = pos;
    t.root = le32(image_, pos);
    t.keySize = le16(image_, pos + 12);
    t.options = uint8_t(image_[pos + 14]);
    t.unique = t.options & kOptUnique;
    t.descending = le16(image_, pos + 502) == 1;
    // A zero key size, or one too large for a single branch item to fit a page, rejects the
    // header.
    if (t.keySize == 0 || kBranchItemsAt + t.keySize + 8u > kCdxPageSize) return false;
    // Each expression is a start offset and length into the pool at header offset 512; a range
    // outside the pool gives an empty string, and text stops at the first NUL.
    auto expr = [&](size_t startAt, size_t lenAt) {
        size_t start = le16(image_, pos + startAt), len = le16(image_, pos + lenAt);
        if (start + len > kTagHeaderSize - 512) return std::string();
        std::string s = image_.substr(pos + 512 + start, len);
        return s.substr(0, s.find('\0'));
    };
    // The bag header has no expressions; a tag header without a key expression is rejected.
    if (pos != 0) {
        t.keyExpr = expr(508, 510);
        t.forExpr = expr(504, 506);
        if (t.keyExpr.empty()) return false;
    }
    return true;
}

// Zeroes both header pages before filling them, so unwritten fields, including the NULs after the
// expressions, read as zero.
void CdxFile::writeTagHeader(const CdxTag& t) {
    char* h = page(t.headerPos);
    std::memset(h, 0, kTagHeaderSize);
    put32(h, t.root);
    put16(h + 12, t.keySize);
    h[14] = char(t.options);
    h[15] = 1;
    put16(h + 16, uint16_t(kTagHeaderSize));
    put16(h + 18, uint16_t(kCdxPageSize));
    put16(h + 502, t.descending ? 1 : 0);
    // The expression pool: the key expression, then the FOR expression,
    // each with its NUL.
    size_t keyLen = t.keyExpr.size() + 1, forLen = t.forExpr.size() + 1;
    put16(h + 504, uint16_t(keyLen));
    put16(h + 506, uint16_t(forLen));
    put16(h + 508, 0);
    put16(h + 510, uint16_t(keyLen));
    std::memcpy(h + 512, t.keyExpr.data(), t.keyExpr.size());
    std::memcpy(h + 512 + keyLen, t.forExpr.data(), t.forExpr.size());
    touch(t.headerPos);
    touch(t.headerPos + kCdxPageSize);
}

// Decodes the whole tag into out in key order; any malformed header or page raises a corruption
// error.
bool CdxFile::readEntries(uint32_t headerPos, char fill, std::vector<NtxEntry>& out) {
    out.clear();
    CdxTag t;
    if (!readTagHeader(headerPos, t) || !readTree(t.root, t.keySize, fill, out)) return corrupt();
    return true;
}

// Walks the tag's pages checking structure and that every record number is at most highestRecno,
// without decoding keys.
bool CdxFile::checkTree(uint32_t headerPos, uint32_t highestRecno) {
    CdxTag t;
    std::vector<NtxEntry> none;
    if (!readTagHeader(headerPos, t) || !readTree(t.root, t.keySize, ' ', none, nullptr, highestRecno)) return corrupt();
    return true;
}

// A depth-first walk with an explicit stack; with pages it only collects page offsets, with check
// it only tests record numbers, otherwise it appends every leaf entry to out.
bool CdxFile::readTree(uint32_t root, uint16_t keySize, char fill, std::vector<NtxEntry>& out,
                       std::vector<uint32_t>* pages, std::optional<uint32_t> check) {
    // One flag per page index, so a page reached twice, as in a cycle, fails the walk.
    std::vector<bool> seen(image_.size() / kCdxPageSize + 1);
    size_t leafDepth = 0;
    // Pages still to visit, deepest last; children are pushed right to left.
    struct Visit {
        uint32_t page;
        size_t depth;
    };
    // The root is at depth 1; kMaxDepth bounds any longer chain.
    std::vector<Visit> todo{{root, 1}};
    while (!todo.empty()) {
        Visit v = todo.back();
        todo.pop_back();
        uint32_t p = v.page;
        if (!validPage(p) || seen[p / kCdxPageSize] || v.depth > kMaxDepth) return false;
        seen[p / kCdxPageSize] = true;
        if (pages) pages->push_back(p);
        uint16_t attr = le16(image_, p);
        uint16_t count = le16(image_, p + 2);
        if (attr > 3) return false;
        if (!(attr & kAttrLeaf)) {
            size_t item = keySize + 8u;
            if (count == 0 || kBranchItemsAt + count * item > kCdxPageSize) return false;
            // Pushing children right to left pops the leftmost first, so leaves and their entries
            // come out in key order.
            for (size_t i = count; i-- > 0;)
                todo.push_back({be32(image_, p + kBranchItemsAt + i * item + keySize + 4), v.depth + 1});
            continue;
        }
        // The first leaf fixes the depth every other leaf must share.
        if (leafDepth == 0) leafDepth = v.depth;
        if (v.depth != leafDepth) return false;
        if (check) {
            auto inRange = [&](uint32_t recno, size_t, size_t, size_t, size_t) { return recno <= *check; };
            if (!forEachPacked(image_, p, keySize, inRange)) return false;
        } else if (!pages && !decodeLeaf(p, Tree{0, keySize, fill}, out)) {
            return false;
        }
    }
    return true;
}

// A usable page is page-aligned, past the bag header and wholly inside the image.
bool CdxFile::validPage(uint32_t at) const noexcept {
    return at % kCdxPageSize == 0 && at >= kTagHeaderSize && uint64_t(at) + kCdxPageSize <= image_.size();
}

// --- pages ---------------------------------------------------------------------------

uint32_t CdxFile::allocPage() {
    // Freed pages form a list: the bag header's offset 4 holds the head and each free page's first
    // four bytes the next; a head of 0, kNone or an invalid page means the file grows instead.
    uint32_t head = le32(image_, 4);
    uint32_t at;
    if (head != 0 && head != kNone && validPage(head)) {
        at = head;
        put32(page(4), le32(image_, at));
        touch(0);
    } else {
        // The appended page reaches the file at the next commit because it is touched below.
        at = uint32_t(image_.size());
        image_.resize(image_.size() + kCdxPageSize, '\0');
    }
    // Either way the page comes back zeroed and marked dirty.
    std::memset(page(at), 0, kCdxPageSize);
    touch(at);
    return at;
}

// Pushes the page on the front of the free list; the old head is read before offset 4 is
// overwritten.
void CdxFile::freePage(uint32_t at) {
    std::memset(page(at), 0, kCdxPageSize);
    put32(page(at), le32(image_, 4));
    put32(page(4), at);
    touch(at);
    touch(0);
}

uint32_t CdxFile::rootOf(const Tree& t) const { return le32(image_, t.headerPos); }

// Keeps the cached CdxTag root in step with the header on disk.
void CdxFile::setRoot(const Tree& t, uint32_t root) {
    put32(page(t.headerPos), root);
    touch(t.headerPos);
    for (CdxTag& tag : tags_)
        if (tag.headerPos == t.headerPos) tag.root = root;
}

// The key size comes from the tag header; fill must be the one the tree was written with, since
// trailing counts are restored with it.
CdxFile::Tree CdxFile::tree(uint32_t headerPos, char fill) const {
    return Tree{headerPos, le16(image_, headerPos + 12), fill};
}

// --- leaf and branch pages ----------------------------------------------------------

bool CdxFile::decodeLeaf(uint32_t p, const Tree& t, std::vector<NtxEntry>& out) {
    // A key repeats the first bytes of the one before it on the page.
    // The key being decoded keeps the previous one's bytes; the first on
    // the page repeats fill bytes.
    std::string key(t.keySize, t.fill);
    return forEachPacked(image_, p, t.keySize, [&](uint32_t recno, size_t dup, size_t, size_t at, size_t stored) {
        std::memcpy(key.data() + dup, image_.data() + at, stored);
        std::memset(key.data() + dup + stored, t.fill, t.keySize - dup - stored);
        out.push_back({KeyBytes(key), recno});
        return true;
    });
}

// Fails on a zero count or items overrunning the page; otherwise replaces out with each item's
// key, record number and child.
bool CdxFile::decodeBranch(uint32_t p, const Tree& t, std::vector<BranchItem>& out) {
    uint16_t count = le16(image_, p + 2);
    size_t item = t.keySize + 8u;
    if (count == 0 || kBranchItemsAt + count * item > kCdxPageSize) return false;
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        size_t at = p + kBranchItemsAt + i * item;
        out.push_back({image_.substr(at, t.keySize), be32(image_, at + t.keySize), be32(image_, at + t.keySize + 4)});
    }
    return true;
}

// Builds the page in a local buffer and copies it out only when all entries and keys fit, so on
// false out is unchanged; minRecno only widens the layout.
bool CdxFile::encodeLeaf(char* out, uint16_t attr, uint32_t left, uint32_t right, const NtxEntry* e, size_t n,
                         const Tree& t, uint32_t minRecno) const {
    uint32_t highest = minRecno;
    for (size_t i = 0; i < n; ++i) highest = std::max(highest, e[i].recno);
    LeafLayout l = leafLayout(t.keySize, highest);
    size_t entriesEnd = kLeafHeaderEnd + n * l.bytes;
    if (entriesEnd > kCdxPageSize) return false;
    char buf[kCdxPageSize] = {};
    size_t keyEnd = kCdxPageSize;
    for (size_t i = 0; i < n; ++i) {
        std::string_view key = e[i].key;
        size_t trail = trailingFill(key, t.fill);
        // The first entry on a page never shares bytes, so each page decodes on its own.
        size_t dup = i == 0 ? 0 : sharedPrefix(key, e[i - 1].key, t.keySize - trail);
        size_t stored = t.keySize - dup - trail;
        if (keyEnd < entriesEnd + stored) return false;
        keyEnd -= stored;
        std::memcpy(buf + keyEnd, key.data() + dup, stored);
        uint64_t v = uint64_t(e[i].recno) | uint64_t(dup) << l.recBits | uint64_t(trail) << (l.recBits + l.countBits);
        for (size_t b = 0; b < l.bytes; ++b, v >>= 8) buf[kLeafHeaderEnd + i * l.bytes + b] = char(v & 0xFF);
    }
    put16(buf, attr);
    put16(buf + 2, uint16_t(n));
    put32(buf + 4, left);
    put32(buf + 8, right);
    // Offset 12 holds the free bytes left between the entries and the keys.
    put16(buf + 12, uint16_t(keyEnd - entriesEnd));
    // With 32 or more record bits the mask is all ones, as a 32-bit shift by 32 is undefined.
    put32(buf + 14, l.recBits >= 32 ? kNone : (uint32_t(1) << l.recBits) - 1);
    buf[18] = buf[19] = char((1u << l.countBits) - 1);
    buf[20] = char(l.recBits);
    buf[21] = buf[22] = char(l.countBits);
    buf[23] = char(l.bytes);
    std::memcpy(out, buf, kCdxPageSize);
    return true;
}

// Each item's key must hold at least keySize bytes; n must be nonzero and every item must fit the
// page.
bool CdxFile::encodeBranch(char* out, uint16_t attr, uint32_t left, uint32_t right, const BranchItem* items, size_t n,
                           const Tree& t) const {
    size_t item = t.keySize + 8u;
    if (n == 0 || kBranchItemsAt + n * item > kCdxPageSize) return false;
    std::memset(out, 0, kCdxPageSize);
    put16(out, attr);
    put16(out + 2, uint16_t(n));
    put32(out + 4, left);
    put32(out + 8, right);
    for (size_t i = 0; i < n; ++i) {
        char* at = out + kBranchItemsAt + i * item;
        std::memcpy(at, items[i].key.data(), t.keySize);
        putBe32(at + t.keySize, items[i].recno);
        putBe32(at + t.keySize + 4, items[i].child);
    }
    return true;
}

// --- changes to a tree ------------------------------------------------------------------

bool CdxFile::descend(const Tree& t, const std::string& key, uint32_t recno, std::vector<Step>& path,
                      uint32_t& leaf) {
    // Each branch item names the last entry of its child, so the walk takes the first item not
    // below (key, recno), or the last item when all are below, and records each choice in path.
    path.clear();
    uint32_t p = rootOf(t);
    std::vector<BranchItem> items;
    for (size_t depth = 0; depth < kMaxDepth; ++depth) {
        if (!validPage(p)) return false;
        uint16_t attr = le16(image_, p);
        if (attr > 3) return false;
        if (attr & kAttrLeaf) {
            leaf = p;
            return true;
        }
        if (!decodeBranch(p, t, items)) return false;
        size_t i = 0;
        while (i + 1 < items.size() && compareEntry(items[i].key, items[i].recno, key, recno) < 0) ++i;
        path.push_back({p, i});
        p = items[i].child;
    }
    return false;
}

// Decodes the whole target leaf, inserts the pair at its sorted place and leaves splitting and
// separator updates to storeLeaf.
bool CdxFile::insertInto(const Tree& t, const std::string& key, uint32_t recno) {
    std::vector<Step> path;
    uint32_t leaf = 0;
    std::vector<NtxEntry> es;
    if (!descend(t, key, recno, path, leaf) || !decodeLeaf(leaf, t, es)) return corrupt();
    auto it = std::partition_point(es.begin(), es.end(), [&](const NtxEntry& e) {
        return compareEntry(e.key, e.recno, key, recno) < 0;
    });
    size_t at = size_t(it - es.begin());
    es.insert(it, NtxEntry{key, recno});
    return storeLeaf(t, path, leaf, es, at);
}

// The exact (key, recno) pair must be on the leaf descend reaches, or the index is treated as
// corrupt.
bool CdxFile::removeFrom(const Tree& t, const std::string& key, uint32_t recno) {
    std::vector<Step> path;
    uint32_t leaf = 0;
    std::vector<NtxEntry> es;
    if (!descend(t, key, recno, path, leaf) || !decodeLeaf(leaf, t, es)) return corrupt();
    auto it = std::find_if(es.begin(), es.end(), [&](const NtxEntry& e) { return e.recno == recno && e.key == key; });
    if (it == es.end()) return corrupt();
    size_t at = size_t(it - es.begin());
    es.erase(it);
    // An emptied leaf under a branch is spliced out of its sibling chain and freed; an emptied
    // root leaf is simply stored empty.
    if (es.empty() && !path.empty()) {
        unlinkPage(leaf);
        freePage(leaf);
        return dropFromParent(t, path, path.size() - 1);
    }
    return storeLeaf(t, path, leaf, es, at);
}

// Writes a leaf's entries back, splitting it in two when they no longer fit.
// changedAt is where the entries changed: a key added after the last one of
// the rightmost leaf (keys coming in order) leaves the old page full.
bool CdxFile::storeLeaf(const Tree& t, std::vector<Step>& path, uint32_t leaf, std::vector<NtxEntry>& es,
                        size_t changedAt) {
    // The page keeps its neighbour links and is marked root only when no branch lies above it.
    const char* p = page(leaf);
    uint16_t attr = path.empty() ? uint16_t(kAttrRoot | kAttrLeaf) : kAttrLeaf;
    uint32_t left = le32(p + 4), right = le32(p + 8);
    if (encodeLeaf(page(leaf), attr, left, right, es.data(), es.size(), t, 0)) {
        touch(leaf);
        // When the last entry changed, the branch items above naming this page are brought up to
        // date.
        if (!es.empty() && changedAt >= es.size() - 1)
            return fixSeparator(t, path, path.size(), es.back().key, es.back().recno);
        return true;
    }
    char scratch[kCdxPageSize];
    size_t n = es.size();
    // Appending to the rightmost leaf splits off just the new entry, so filled leaves stay full
    // when keys arrive in order; otherwise the split starts in the middle and the loops below move
    // it until each half encodes.
    size_t split = right == kNone && changedAt + 1 == n ? n - 1 : n / 2;
    while (split > 1 && !encodeLeaf(scratch, kAttrLeaf, left, 0, es.data(), split, t, 0)) --split;
    while (split + 1 < n && !encodeLeaf(scratch, kAttrLeaf, 0, right, es.data() + split, n - split, t, 0)) ++split;
    // allocPage may grow the image and move it, so page pointers are fetched again after this
    // call.
    uint32_t fresh = allocPage();
    if (!encodeLeaf(page(leaf), kAttrLeaf, left, fresh, es.data(), split, t, 0) ||
        !encodeLeaf(page(fresh), kAttrLeaf, leaf, right, es.data() + split, n - split, t, 0))
        return corrupt();
    touch(leaf);
    // The old right neighbour now has the new page on its left.
    if (right != kNone) {
        if (!validPage(right)) return corrupt();
        put32(page(right) + 4, fresh);
        touch(right);
    }
    // The left page's separator becomes its new last entry, and the new page's item names the
    // overall last entry.
    const NtxEntry& lastLeft = es[split - 1];
    return addSibling(t, path, path.size(), leaf, lastLeft.key, lastLeft.recno,
                      BranchItem{es.back().key.str(), es.back().recno, fresh});
}

// A page at depth `depth` of path (path.size() for the leaf) was split: its
// parent gets the new right page after it, or a new root holds both.
bool CdxFile::addSibling(const Tree& t, std::vector<Step>& path, size_t depth, uint32_t leftPage,
                         std::string_view leftKey, uint32_t leftRecno, BranchItem right) {
    // Depth 0 means the root split: a new root holds both halves, the old root having already been
    // rewritten without the root bit.
    if (depth == 0) {
        uint32_t root = allocPage();
        BranchItem items[2] = {{std::string(leftKey), leftRecno, leftPage}, std::move(right)};
        if (!encodeBranch(page(root), kAttrRoot, kNone, kNone, items, 2, t)) return corrupt();
        setRoot(t, root);
        return true;
    }
    size_t level = depth - 1;
    std::vector<BranchItem> items;
    if (!decodeBranch(path[level].page, t, items)) return corrupt();
    size_t i = path[level].index;
    // The parent item that named the split page now names the left half's new last entry, and the
    // new page follows it.
    items[i].key = leftKey;
    items[i].recno = leftRecno;
    items.insert(items.begin() + ptrdiff_t(i + 1), std::move(right));
    return storeBranch(t, path, level, items, i + 1);
}

// Like storeLeaf, but branch items have a fixed size, so halving the items needs no fitting loop.
bool CdxFile::storeBranch(const Tree& t, std::vector<Step>& path, size_t level, std::vector<BranchItem>& items,
                          size_t changedAt) {
    uint32_t at = path[level].page;
    const char* p = page(at);
    uint16_t attr = level == 0 ? kAttrRoot : 0;
    uint32_t left = le32(p + 4), right = le32(p + 8);
    if (encodeBranch(page(at), attr, left, right, items.data(), items.size(), t)) {
        touch(at);
        if (changedAt >= items.size() - 1)
            return fixSeparator(t, path, level, items.back().key, items.back().recno);
        return true;
    }
    size_t n = items.size();
    size_t split = right == kNone && changedAt + 1 == n ? n - 1 : n / 2;
    uint32_t fresh = allocPage();
    if (!encodeBranch(page(at), 0, left, fresh, items.data(), split, t) ||
        !encodeBranch(page(fresh), 0, at, right, items.data() + split, n - split, t))
        return corrupt();
    touch(at);
    if (right != kNone) {
        if (!validPage(right)) return corrupt();
        put32(page(right) + 4, fresh);
        touch(right);
    }
    const BranchItem& lastLeft = items[split - 1];
    return addSibling(t, path, level, at, lastLeft.key, lastLeft.recno,
                      BranchItem{items.back().key, items.back().recno, fresh});
}

// The last key of the page at `depth` is now (key, recno): the branch items
// above that name it follow.
bool CdxFile::fixSeparator(const Tree& t, std::vector<Step>& path, size_t depth, std::string_view key,
                           uint32_t recno) {
    // Walks up from the parent of the page at depth; it stops when an item already matches, or
    // after one that is not last in its branch, since higher separators then stay valid.
    std::vector<BranchItem> items;
    for (size_t d = depth; d-- > 0;) {
        uint32_t at = path[d].page;
        if (!decodeBranch(at, t, items)) return corrupt();
        BranchItem& it = items[path[d].index];
        if (it.key == key && it.recno == recno) return true;
        it.key = key;
        it.recno = recno;
        const char* p = page(at);
        if (!encodeBranch(page(at), le16(image_, at), le32(p + 4), le32(p + 8), items.data(), items.size(), t))
            return corrupt();
        touch(at);
        if (path[d].index + 1 != items.size()) return true;
    }
    return true;
}

// The child at path[level] was freed: its item leaves the branch, and a
// branch left empty goes as well; an emptied root becomes an empty leaf.
bool CdxFile::dropFromParent(const Tree& t, std::vector<Step>& path, size_t level) {
    // Removes the freed child's item; a branch left without items is freed and dropped from its
    // own parent, while an emptied root is rewritten in place as an empty root leaf.
    uint32_t at = path[level].page;
    std::vector<BranchItem> items;
    if (!decodeBranch(at, t, items)) return corrupt();
    size_t i = path[level].index;
    items.erase(items.begin() + ptrdiff_t(i));
    if (items.empty()) {
        if (level == 0) {
            encodeLeaf(page(at), kAttrRoot | kAttrLeaf, kNone, kNone, nullptr, 0, t, 0);
            touch(at);
            return true;
        }
        unlinkPage(at);
        freePage(at);
        return dropFromParent(t, path, level - 1);
    }
    const char* p = page(at);
    if (!encodeBranch(page(at), le16(image_, at), le32(p + 4), le32(p + 8), items.data(), items.size(), t))
        return corrupt();
    touch(at);
    // Removing the last item gives the branch a new last key, which the levels above must take.
    if (i == items.size()) return fixSeparator(t, path, level, items.back().key, items.back().recno);
    return true;
}

// Splices the page out of the doubly linked sibling chain, leaving its own links in place.
void CdxFile::unlinkPage(uint32_t at) {
    uint32_t left = le32(page(at) + 4), right = le32(page(at) + 8);
    if (left != kNone && validPage(left)) {
        put32(page(left) + 8, right);
        touch(left);
    }
    if (right != kNone && validPage(right)) {
        put32(page(right) + 4, left);
        touch(right);
    }
}

// Packs sorted entries into full leaves, left to right, with the branch
// levels above them filled as the leaves come; a page's right neighbour is
// taken before the page is handed to its parent, as the reference lays them
// out. Gives the root.
uint32_t CdxFile::buildTree(const Tree& t, const std::vector<NtxEntry>& entries, uint32_t recCount) {
    // The page being filled at one branch level, its left neighbour, and the items gathered for
    // it.
    struct Level {
        uint32_t page = kNone;
        uint32_t left = kNone;
        std::vector<BranchItem> items;
    };
    std::vector<Level> levels;  // branch levels, lowest first
    // Fixed-size branch items give a fixed capacity per branch page.
    size_t cap = (kCdxPageSize - kBranchItemsAt) / (t.keySize + 8u);
    // Every leaf uses the layout of the highest record number, so all leaves share one entry
    // width.
    for (const NtxEntry& e : entries) recCount = std::max(recCount, e.recno);
    LeafLayout l = leafLayout(t.keySize, recCount);

    // Hands a finished page of level `depth` (0 = leaves) to its parent.
    auto push = [&](auto& self, size_t depth, BranchItem item) -> void {
        if (levels.size() <= depth) levels.emplace_back();
        Level& lv = levels[depth];
        if (lv.page == kNone) lv.page = allocPage();
        // A full page gets its right neighbour allocated first, so its right link is known when it
        // is encoded, then its last item goes up a level.
        if (lv.items.size() == cap) {
            uint32_t next = allocPage();
            Level& cur = levels[depth];
            encodeBranch(page(cur.page), 0, cur.left, next, cur.items.data(), cur.items.size(), t);
            BranchItem up{cur.items.back().key, cur.items.back().recno, cur.page};
            cur.left = cur.page;
            cur.page = next;
            cur.items.clear();
            self(self, depth + 1, std::move(up));
        }
        levels[depth].items.push_back(std::move(item));
    };

    uint32_t leaf = allocPage(), leftLeaf = kNone;
    size_t first = 0, used = 0;
    // The pass at i equal to entries.size() flushes the last leaf.
    for (size_t i = 0; i <= entries.size(); ++i) {
        size_t stored = 0;
        if (i < entries.size()) {
            std::string_view key = entries[i].key;
            size_t trail = trailingFill(key, t.fill);
            size_t dup = i == first ? 0 : sharedPrefix(key, entries[i - 1].key, t.keySize - trail);
            stored = t.keySize - dup - trail;
            // Counts entry bytes for i - first + 1 entries plus the key bytes; a lone entry is
            // always accepted even if it cannot fit.
            if (kLeafHeaderEnd + (i - first + 1) * l.bytes + used + stored <= kCdxPageSize || i == first) {
                used += stored;
                continue;
            }
        } else if (levels.empty()) {
            encodeLeaf(page(leaf), kAttrRoot | kAttrLeaf, kNone, kNone, entries.data() + first, i - first, t, recCount);
            return leaf;
        }
        uint32_t next = i < entries.size() ? allocPage() : kNone;
        encodeLeaf(page(leaf), kAttrLeaf, leftLeaf, next, entries.data() + first, i - first, t, recCount);
        push(push, 0, BranchItem{entries[i - 1].key.str(), entries[i - 1].recno, leaf});
        if (i == entries.size()) break;
        leftLeaf = leaf;
        leaf = next;
        first = i;
        std::string_view key = entries[i].key;
        // The next leaf's first key shares nothing, so it stores all but its trailing fill.
        used = t.keySize - trailingFill(key, t.fill);
    }
    // Each branch level's last page goes up; the top one is the root.
    for (size_t d = 0; d < levels.size(); ++d) {
        Level& lv = levels[d];
        bool top = d + 1 == levels.size();
        encodeBranch(page(lv.page), top ? kAttrRoot : 0, lv.left, kNone, lv.items.data(), lv.items.size(), t);
        if (top) return lv.page;
        BranchItem up{lv.items.back().key, lv.items.back().recno, lv.page};
        push(push, d + 1, std::move(up));
    }
    return leaf;
}

// The whole tree is walked and checked before anything is freed, so a malformed tree frees no
// page.
bool CdxFile::freeTree(uint32_t root, uint16_t keySize) {
    std::vector<NtxEntry> none;
    std::vector<uint32_t> pages;
    if (!readTree(root, keySize, ' ', none, &pages)) return corrupt();
    for (uint32_t p : pages) freePage(p);
    return true;
}

// --- tags ----------------------------------------------------------------------------------

uint32_t CdxFile::defineTag(CdxTag def, char fill, const std::vector<NtxEntry>& entries, uint32_t recCount) {
    // Names are stored in directory-key form, so a tag with the same first ten characters, in any
    // case, replaces the existing one.
    def.name = trimName(bagKey(def.name));
    for (const CdxTag& t : tags_)
        if (t.name == def.name) {
            if (!dropTag(t.headerPos)) return 0;
            break;
        }
    // A tag header is two pages in a row: it goes at the end of the file.
    def.headerPos = uint32_t(image_.size());
    image_.resize(image_.size() + kTagHeaderSize, '\0');
    def.options = uint8_t(kOptCompact | kOptCompound | (def.unique ? kOptUnique : 0) |
                          (def.forExpr.empty() ? 0 : kOptFor));
    def.root = 0;
    // The header is written before buildTree allocates pages after it, then again once the root is
    // known.
    writeTagHeader(def);
    Tree t{def.headerPos, def.keySize, fill};
    def.root = buildTree(t, entries, recCount);
    writeTagHeader(def);
    // 0 signals failure, since offset 0 is the bag header and never a tag.
    if (!insertInto(Tree{0, kBagKeySize, ' '}, bagKey(def.name), def.headerPos)) return 0;
    tags_.push_back(def);
    return def.headerPos;
}

// An unknown header offset is treated as already dropped.
bool CdxFile::dropTag(uint32_t headerPos) {
    auto it = std::find_if(tags_.begin(), tags_.end(), [&](const CdxTag& t) { return t.headerPos == headerPos; });
    if (it == tags_.end()) return true;
    if (!freeTree(rootOf(Tree{headerPos, it->keySize, ' '}), it->keySize) ||
        !removeFrom(Tree{0, kBagKeySize, ' '}, bagKey(it->name), headerPos))
        return false;
    // Both header pages go back on the free list after the tree and directory entry are gone.
    freePage(headerPos + kCdxPageSize);
    freePage(headerPos);
    tags_.erase(it);
    return true;
}

// Keeps the header's expressions and options and replaces only the tree and its root.
bool CdxFile::rebuildTag(uint32_t headerPos, char fill, const std::vector<NtxEntry>& entries, uint32_t recCount) {
    const CdxTag* tag = this->tag(headerPos);
    if (!tag) return corrupt();
    Tree t = tree(headerPos, fill);
    if (!freeTree(rootOf(t), t.keySize)) return false;
    setRoot(t, buildTree(t, entries, recCount));
    return true;
}

bool CdxFile::insertKey(uint32_t headerPos, char fill, const std::string& key, uint32_t recno) {
    return insertInto(tree(headerPos, fill), key, recno);
}

bool CdxFile::removeKey(uint32_t headerPos, char fill, const std::string& key, uint32_t recno) {
    return removeFrom(tree(headerPos, fill), key, recno);
}

// In shared mode the counter is raised before writing, so other handles see the change through
// unchanged or refresh.
bool CdxFile::commit() {
    if (dirty_.empty()) return true;
    if (shared_) {
        put32(page(kCounterAt), ++counter_);
        touch(0);
    }
    bool ok = true;
    // Neighbouring pages go out in one write.
    for (auto it = dirty_.begin(); it != dirty_.end();) {
        uint32_t from = *it, to = from + kCdxPageSize;
        for (++it; it != dirty_.end() && *it == to; ++it) to += kCdxPageSize;
        ok = file_.writeAt(from, image_.data() + from, to - from) && ok;
    }
    // The dirty set is emptied even after a failed write; the error is raised once.
    dirty_.clear();
    if (!ok) raise(DriverError{"DBFCDX", EG_WRITE, kSubWrite, file_.path(), {}, errno, true});
    return ok;
}

// --- shared access ------------------------------------------------------------------------

bool CdxFile::lock(bool write) {
    // The lock is a single byte at kCdxBagLockOffset, and is not taken at all for an exclusive
    // file.
    if (!shared_) return true;
    return file_.lock(kCdxBagLockOffset, 1, write, true);
}

void CdxFile::unlock() {
    if (shared_) file_.unlock(kCdxBagLockOffset, 1);
}

bool CdxFile::unchanged() {
    char b[4];
    // True only when the file's counter can be read and equals the one last seen.
    return file_.readAt(kCounterAt, b, 4) == 4 && le32(b) == counter_;
}

// A changed counter reloads the image and tags and bumps generation_; pending unwritten changes
// are dropped, since readImage clears the dirty set.
bool CdxFile::refresh() {
    if (!shared_) return true;
    char b[4];
    if (file_.readAt(kCounterAt, b, 4) != 4) return corrupt();
    if (le32(b) == counter_) return true;
    ++generation_;
    if (!readImage() || !loadTags()) return corrupt();
    return true;
}

}  // namespace ts::rdd
