#include "rdd/ntx_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "rdd/rdd_error.h"

namespace ts::rdd {

namespace {

constexpr uint16_t kSignature = 0x0006;
constexpr uint16_t kSignatureFor = 0x0007;
constexpr uint16_t kMultiTagFlags = 0x8000;
constexpr size_t kExprLen = 256;
constexpr size_t kKeyExprAt = 22;
constexpr size_t kUniqueAt = 278;
constexpr size_t kDescendAt = 280;
constexpr size_t kForExprAt = 282;
constexpr size_t kTagNameAt = 538;
constexpr size_t kDirEntryAt = 16;
constexpr size_t kDirEntrySize = 16;
constexpr size_t kDirNameLen = 12;
// Deeper than any tree of 1024-byte pages over 2^32 records can be.
constexpr int kMaxDepth = 32;

uint16_t get16(const std::string& b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
std::string cString(const std::string& b, size_t at, size_t max) {
    size_t end = at;
    while (end < at + max && end < b.size() && b[end] != '\0') ++end;
    return b.substr(at, end - at);
}

size_t itemsAt(uint16_t maxKeys) { return 2 + 2 * (size_t(maxKeys) + 1); }

// One page of a tree being written: items in order, children beside them.
struct BuildPage {
    std::vector<const NtxEntry*> keys;
    std::vector<uint32_t> children;  // empty for a leaf, keys + 1 otherwise
};

}  // namespace

uint16_t ntxMaxKeys(uint16_t keySize) noexcept {
    unsigned m = kNtxPageSize / (unsigned(keySize) + 8 + 2) - 1;
    return uint16_t(m & ~1u);
}

bool NtxFile::corrupt() {
    raise(DriverError{"DBFNTX", EG_CORRUPTION, kSubCorrupt, file_.path()});
    return false;
}

std::unique_ptr<NtxFile> NtxFile::open(const std::string& path, bool readWrite, bool shared) {
    int err = 0;
    std::unique_ptr<NtxFile> f(new NtxFile);
    f->file_ = OsFile::open(path, readWrite, &err);
    if (!f->file_.valid()) {
        raise(DriverError{"DBFNTX", EG_OPEN, kSubOpen, path, {}, err, true, true});
        return nullptr;
    }
    f->shared_ = shared;
    if (!f->file_.lockWhole(!shared)) {
        raise(DriverError{"DBFNTX", EG_OPEN, kSubOpen, path, {}, 32, true, true});
        return nullptr;
    }
    if (!f->lock(false)) return nullptr;
    std::string head(kNtxPageSize, '\0');
    bool ok = f->file_.readAt(0, head.data(), head.size()) == kNtxPageSize;
    if (ok && get16(head, 0) == kMultiTagFlags) {
        f->multi_ = true;
        f->dirCounter_ = get32(head, 4);
        uint16_t count = get16(head, 2);
        ok = count >= 1 && kDirEntryAt + size_t(count) * kDirEntrySize <= kNtxPageSize;
        for (uint16_t i = 0; ok && i < count; ++i) {
            size_t at = kDirEntryAt + i * kDirEntrySize;
            NtxTag t;
            t.name = cString(head, at, kDirNameLen);
            ok = f->readHeader(get32(head, at + kDirNameLen), t, std::string());
            f->tags_.push_back(std::move(t));
        }
    } else if (ok) {
        NtxTag t;
        ok = f->readHeader(0, t, head);
        f->tags_.push_back(std::move(t));
    }
    f->unlock();
    if (!ok) {
        f->corrupt();
        return nullptr;
    }
    return f;
}

bool NtxFile::readHeader(uint64_t pos, NtxTag& t, const std::string& image) {
    std::string h = image;
    if (h.empty()) {
        h.assign(kNtxPageSize, '\0');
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
    if (t.keySize == 0 || t.keySize > kExprLen || get16(h, 12) != t.keySize + 8 || t.maxKeys < 2 ||
        itemsAt(t.maxKeys) + (size_t(t.maxKeys) + 1) * (t.keySize + 8u) > kNtxPageSize)
        return false;
    t.keyExpr = cString(h, kKeyExprAt, kExprLen);
    t.unique = h[kUniqueAt] != 0;
    t.descending = h[kDescendAt] != 0;
    t.forExpr = sig == kSignatureFor ? cString(h, kForExprAt, kExprLen) : std::string();
    if (t.name.empty()) t.name = cString(h, kTagNameAt, kDirNameLen);
    return !t.keyExpr.empty();
}

std::unique_ptr<NtxFile> NtxFile::create(const std::string& path, const NtxTag& tag) {
    int err = 0;
    std::unique_ptr<NtxFile> f(new NtxFile);
    f->file_ = OsFile::create(path, &err);
    if (!f->file_.valid()) {
        raise(DriverError{"DBFNTX", EG_CREATE, kSubCreate, path, {}, err});
        return nullptr;
    }
    NtxTag t = tag;
    t.headerPos = 0;
    t.root = t.freeList = 0;
    t.counter = 0;
    t.maxKeys = ntxMaxKeys(t.keySize);
    f->tags_.push_back(t);
    if (!f->writeEntries(0, {})) return nullptr;
    return f;
}

bool NtxFile::lock(bool write) {
    if (!shared_) return true;
    if (file_.lock(kNtxLockOffset, 1, write, true)) return true;
    raise(DriverError{"DBFNTX", EG_LOCK, kSubLock, file_.path()});
    return false;
}

void NtxFile::unlock() {
    if (shared_) file_.unlock(kNtxLockOffset, 1);
}

uint16_t NtxFile::storedCounter(size_t tag) {
    uint8_t b[2] = {0, 0};
    file_.readAt(tags_[tag].headerPos + 2, b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

bool NtxFile::readEntries(size_t tag, std::vector<NtxEntry>& out) {
    NtxTag& t = tags_[tag];
    long long size = file_.size();
    std::string image;
    if (size > 0) {
        image.resize(size_t(size));
        if (file_.readAt(0, image.data(), image.size()) != size) return corrupt();
    }
    if (image.size() < t.headerPos + kNtxPageSize || !readHeader(t.headerPos, t, image.substr(t.headerPos, kNtxPageSize)))
        return corrupt();
    out.clear();
    const size_t itemSize = t.keySize + 8u;
    std::unordered_set<uint32_t> seen;
    // Depth-first walk with an explicit stack: (page, next item to visit).
    struct Frame {
        uint32_t page;
        uint16_t count;
        uint16_t next;
    };
    std::vector<Frame> stack;
    int leafDepth = -1;
    auto enter = [&](uint32_t page) -> bool {
        if (page == 0 || page % kNtxPageSize || uint64_t(page) + kNtxPageSize > image.size() ||
            page == t.headerPos || !seen.insert(page).second || stack.size() >= size_t(kMaxDepth))
            return false;
        uint16_t count = get16(image, page);
        if (count > t.maxKeys) return false;
        for (size_t i = 0; i <= count; ++i) {
            uint16_t off = get16(image, page + 2 + 2 * i);
            if (off < itemsAt(t.maxKeys) || off + itemSize > kNtxPageSize) return false;
        }
        stack.push_back({page, count, 0});
        return true;
    };
    auto item = [&](const Frame& f, size_t i) { return size_t(f.page) + get16(image, f.page + 2 + 2 * i); };
    if (!enter(t.root)) return corrupt();
    while (!stack.empty()) {
        Frame& f = stack.back();
        bool branch = get32(image, item(f, 0)) != 0;
        if (!branch) {
            // All leaves lie at one depth, and a leaf is empty only as the root.
            if (leafDepth < 0) leafDepth = int(stack.size());
            if (leafDepth != int(stack.size()) || (f.count == 0 && stack.size() > 1)) return corrupt();
            for (size_t i = 0; i < f.count; ++i) {
                size_t at = item(f, i);
                if (get32(image, at) != 0) return corrupt();
                out.push_back({image.substr(at + 8, t.keySize), get32(image, at + 4)});
            }
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (parent.next - 1 < parent.count) {
                    size_t at = item(parent, parent.next - 1);
                    out.push_back({image.substr(at + 8, t.keySize), get32(image, at + 4)});
                }
            }
            continue;
        }
        if (f.next > f.count) {
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (parent.next - 1 < parent.count) {
                    size_t at = item(parent, parent.next - 1);
                    out.push_back({image.substr(at + 8, t.keySize), get32(image, at + 4)});
                }
            }
            continue;
        }
        uint32_t child = get32(image, item(f, f.next));
        ++f.next;
        if (!enter(child)) return corrupt();
    }
    for (const NtxEntry& e : out)
        if (e.recno == 0) return corrupt();
    return true;
}

bool NtxFile::collectPages(size_t tag, const std::string& image, std::vector<uint32_t>& pages) {
    const NtxTag& t = tags_[tag];
    std::unordered_set<uint32_t> seen;
    auto valid = [&](uint32_t p) {
        return p != 0 && p % kNtxPageSize == 0 && uint64_t(p) + kNtxPageSize <= image.size() && p != t.headerPos &&
               seen.insert(p).second;
    };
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

bool NtxFile::writeEntries(size_t tag, const std::vector<NtxEntry>& entries) {
    NtxTag& t = tags_[tag];
    long long size = file_.size();
    std::string image(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0 && file_.readAt(0, image.data(), image.size()) != size) return corrupt();
    std::vector<uint32_t> pool;
    if ((t.root || t.freeList) && !collectPages(tag, image, pool)) return corrupt();
    std::sort(pool.begin(), pool.end(), std::greater<>());
    uint64_t end = std::max<uint64_t>(image.size(), t.headerPos + kNtxPageSize);
    end = (end + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize;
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
    auto writePage = [&](uint32_t at, const BuildPage& page, uint32_t freeNext) -> bool {
        std::string p(kNtxPageSize, '\0');
        put16(p, 0, uint16_t(page.keys.size()));
        for (size_t i = 0; i <= maxKeys; ++i) put16(p, 2 + 2 * i, uint16_t(itemsAt(maxKeys) + i * itemSize));
        for (size_t i = 0; i <= page.keys.size(); ++i) {
            size_t o = itemsAt(maxKeys) + i * itemSize;
            if (!page.children.empty()) put32(p, o, page.children[i]);
            if (i < page.keys.size()) {
                put32(p, o + 4, page.keys[i]->recno);
                std::memcpy(p.data() + o + 8, page.keys[i]->key.data(), t.keySize);
            }
        }
        if (freeNext) put32(p, itemsAt(maxKeys), freeNext);
        return file_.writeAt(at, p.data(), p.size());
    };

    // Bottom-up: a level of n separators between n + 1 subtrees is cut into
    // the fewest pages that hold them, evenly, and the cuts go up a level.
    std::vector<const NtxEntry*> seps;
    seps.reserve(entries.size());
    for (const NtxEntry& e : entries) seps.push_back(&e);
    std::vector<uint32_t> children;  // empty at the leaf level
    uint32_t root = 0;
    for (;;) {
        size_t slots = seps.size() + 1;
        size_t pages = (slots + maxKeys) / (size_t(maxKeys) + 1);
        std::vector<const NtxEntry*> up;
        std::vector<uint32_t> upChildren;
        size_t s = 0;
        for (size_t i = 0; i < pages; ++i) {
            size_t take = slots / pages + (i < slots % pages ? 1 : 0);
            BuildPage page;
            page.keys.assign(seps.begin() + s, seps.begin() + s + take - 1);
            if (!children.empty()) page.children.assign(children.begin() + s, children.begin() + s + take);
            s += take;
            uint32_t at = allocate();
            if (!writePage(at, page, 0)) return false;
            upChildren.push_back(at);
            if (i + 1 < pages) up.push_back(seps[s - 1]);
        }
        if (pages == 1) {
            root = upChildren[0];
            break;
        }
        seps = std::move(up);
        children = std::move(upChildren);
    }
    // Pages the tree no longer needs are chained into its free list.
    uint32_t freeHead = 0;
    for (uint32_t p : pool) {
        if (!writePage(p, BuildPage{}, freeHead)) return false;
        freeHead = p;
    }

    std::string h(kNtxPageSize, '\0');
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
    put16(h, 20, maxKeys / 2);
    std::memset(h.data() + kKeyExprAt, 0, kExprLen);
    std::memcpy(h.data() + kKeyExprAt, t.keyExpr.data(), std::min(t.keyExpr.size(), kExprLen - 1));
    h[kUniqueAt] = t.unique ? 1 : 0;
    h[kDescendAt] = t.descending ? 1 : 0;
    std::memset(h.data() + kForExprAt, 0, kExprLen);
    std::memcpy(h.data() + kForExprAt, t.forExpr.data(), std::min(t.forExpr.size(), kExprLen - 1));
    if (multi_) {
        std::memset(h.data() + kTagNameAt, 0, kDirNameLen);
        std::memcpy(h.data() + kTagNameAt, t.name.data(), std::min(t.name.size(), kDirNameLen - 1));
    }
    if (!file_.writeAt(t.headerPos, h.data(), h.size())) {
        raise(DriverError{"DBFNTX", EG_WRITE, kSubWrite, file_.path(), {}, errno});
        return false;
    }
    return !multi_ || writeDirectory(end);
}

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
    if (file_.writeAt(0, d.data(), d.size())) return true;
    raise(DriverError{"DBFNTX", EG_WRITE, kSubWrite, file_.path(), {}, errno});
    return false;
}

int NtxFile::defineTag(const NtxTag& tag, const std::string& firstName) {
    long long size = file_.size();
    if (size < 0) return -1;
    uint64_t end = (uint64_t(size) + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize;
    if (!multi_) {
        std::string h(kNtxPageSize, '\0');
        if (file_.readAt(0, h.data(), h.size()) != kNtxPageSize || !file_.writeAt(end, h.data(), h.size())) {
            corrupt();
            return -1;
        }
        multi_ = true;
        tags_[0].headerPos = end;
        tags_[0].name = firstName;
        end += kNtxPageSize;
    }
    size_t index = tags_.size();
    for (size_t i = 0; i < tags_.size(); ++i)
        if (tags_[i].name == tag.name) index = i;
    if (index == tags_.size()) {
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
    t = tag;
    t.headerPos = headerPos;
    t.counter = counter;
    t.maxKeys = ntxMaxKeys(tag.keySize);
    // The old tree's pages are collected by the old sizes before the new
    // ones take over.
    t.root = root;
    t.freeList = freeList;
    std::vector<uint32_t> reuse;
    if (root) {
        NtxTag redefined = t;
        t.maxKeys = maxKeys;
        t.keySize = keySize;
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
    std::string empty(kNtxPageSize, '\0');
    put16(empty, 2, uint16_t(itemsAt(t.maxKeys)));
    uint32_t head = 0;
    for (uint32_t p : reuse) {
        put32(empty, itemsAt(t.maxKeys), head);
        if (!file_.writeAt(p, empty.data(), empty.size())) return -1;
        head = p;
    }
    t.freeList = head;
    if (!writeEntries(index, {})) return -1;
    return int(index);
}

}  // namespace ts::rdd
