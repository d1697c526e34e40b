#include "rdd/cdx_file.h"

#include <algorithm>
#include <unordered_set>

#include "rdd/rdd_error.h"

namespace ts::rdd {

namespace {

constexpr uint32_t kTagHeaderSize = 1024;
constexpr uint8_t kOptUnique = 0x01;
constexpr size_t kLeafHeaderEnd = 24;
constexpr size_t kBranchItemsAt = 12;
constexpr size_t kBagKeySize = 10;
// Deeper than any tree of 512-byte pages over 2^32 records can be.
constexpr size_t kMaxDepth = 64;

uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

std::string trimName(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

bool CdxFile::corrupt() {
    raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, file_.path()});
    return false;
}

bool CdxFile::readImage() {
    long long size = file_.size();
    if (size < 0) return false;
    image_.assign(size_t(size), '\0');
    return size == 0 || file_.readAt(0, image_.data(), image_.size()) == size;
}

std::unique_ptr<CdxFile> CdxFile::open(const std::string& path, bool shared) {
    int err = 0;
    std::unique_ptr<CdxFile> f(new CdxFile);
    f->file_ = OsFile::open(path, false, &err);
    if (!f->file_.valid()) {
        raise(DriverError{"DBFCDX", EG_OPEN, kSubOpen, path, {}, err, true, true});
        return nullptr;
    }
    if (!f->file_.lockWhole(!shared)) {
        raise(DriverError{"DBFCDX", EG_OPEN, kSubOpen, path, {}, 32, true, true});
        return nullptr;
    }
    CdxTag bag;
    std::vector<NtxEntry> names;
    if (!f->readImage() || !f->readTagHeader(0, bag) || bag.keySize != kBagKeySize ||
        !f->readTree(bag.root, bag.keySize, ' ', names)) {
        f->corrupt();
        return nullptr;
    }
    for (const NtxEntry& e : names) {
        CdxTag t;
        t.name = trimName(e.key);
        if (!f->readTagHeader(e.recno, t)) {
            f->corrupt();
            return nullptr;
        }
        f->tags_.push_back(std::move(t));
    }
    // The directory is sorted by name; orders are numbered as created.
    std::sort(f->tags_.begin(), f->tags_.end(),
              [](const CdxTag& a, const CdxTag& b) { return a.headerPos < b.headerPos; });
    return f;
}

bool CdxFile::readTagHeader(uint32_t pos, CdxTag& t) {
    if (pos % kCdxPageSize || uint64_t(pos) + kTagHeaderSize > image_.size()) return false;
    t.headerPos = pos;
    t.root = le32(image_, pos);
    t.keySize = le16(image_, pos + 12);
    t.options = uint8_t(image_[pos + 14]);
    t.unique = t.options & kOptUnique;
    t.descending = le16(image_, pos + 502) == 1;
    if (t.keySize == 0 || kBranchItemsAt + t.keySize + 8u > kCdxPageSize) return false;
    auto expr = [&](size_t startAt, size_t lenAt) {
        size_t start = le16(image_, pos + startAt), len = le16(image_, pos + lenAt);
        if (start + len > kTagHeaderSize - 512) return std::string();
        std::string s = image_.substr(pos + 512 + start, len);
        return s.substr(0, s.find('\0'));
    };
    if (pos != 0) {
        t.keyExpr = expr(508, 510);
        t.forExpr = expr(504, 506);
        if (t.keyExpr.empty()) return false;
    }
    return true;
}

bool CdxFile::readEntries(size_t tag, char fill, std::vector<NtxEntry>& out) {
    out.clear();
    if (!readImage()) return corrupt();
    CdxTag& t = tags_[tag];
    if (!readTagHeader(t.headerPos, t) || !readTree(t.root, t.keySize, fill, out)) return corrupt();
    return true;
}

bool CdxFile::readTree(uint32_t root, uint16_t keySize, char fill, std::vector<NtxEntry>& out) {
    std::unordered_set<uint32_t> seen;
    size_t leafDepth = 0;
    // Pages still to visit, deepest last; children are pushed right to left.
    struct Visit {
        uint32_t page;
        size_t depth;
    };
    std::vector<Visit> todo{{root, 1}};
    while (!todo.empty()) {
        Visit v = todo.back();
        todo.pop_back();
        uint32_t p = v.page;
        if (p % kCdxPageSize || uint64_t(p) + kCdxPageSize > image_.size() || p < kTagHeaderSize ||
            !seen.insert(p).second || v.depth > kMaxDepth)
            return false;
        uint16_t attr = le16(image_, p);
        uint16_t count = le16(image_, p + 2);
        if (attr > 3) return false;
        if (!(attr & 2)) {
            size_t item = keySize + 8u;
            if (count == 0 || kBranchItemsAt + count * item > kCdxPageSize) return false;
            for (size_t i = count; i-- > 0;)
                todo.push_back({be32(image_, p + kBranchItemsAt + i * item + keySize + 4), v.depth + 1});
            continue;
        }
        if (leafDepth == 0) leafDepth = v.depth;
        if (v.depth != leafDepth) return false;
        uint32_t recMask = le32(image_, p + 14);
        uint8_t dupMask = uint8_t(image_[p + 18]), trailMask = uint8_t(image_[p + 19]);
        uint8_t recBits = uint8_t(image_[p + 20]), dupBits = uint8_t(image_[p + 21]);
        uint8_t bytes = uint8_t(image_[p + 23]);
        if (bytes == 0 || bytes > 8 || recBits + dupBits + 8u > 64u || kLeafHeaderEnd + size_t(count) * bytes > kCdxPageSize)
            return false;
        size_t keyEnd = kCdxPageSize;
        std::string prev(keySize, fill);
        for (size_t i = 0; i < count; ++i) {
            uint64_t v64 = 0;
            for (size_t b = bytes; b-- > 0;) v64 = v64 << 8 | uint8_t(image_[p + kLeafHeaderEnd + i * bytes + b]);
            uint32_t recno = uint32_t(v64 & recMask);
            size_t dup = (v64 >> recBits) & dupMask;
            size_t trail = (v64 >> (recBits + dupBits)) & trailMask;
            if (recno == 0 || dup + trail > keySize) return false;
            size_t stored = keySize - dup - trail;
            if (keyEnd < kLeafHeaderEnd + size_t(count) * bytes + stored) return false;
            keyEnd -= stored;
            std::string key = prev.substr(0, dup) + image_.substr(p + keyEnd, stored) + std::string(trail, fill);
            out.push_back({key, recno});
            prev = std::move(key);
        }
    }
    return true;
}

}  // namespace ts::rdd
