#include "rdd/ntx_order.h"

#include <algorithm>
#include <cctype>

#include "rdd/file_names.h"
#include "rdd/rdd_error.h"
#include "rdd/workarea.h"
#include "runtime/block.h"
#include "runtime/macro/macro.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {

// Holds the index file's read or write lock for a scope, also when an error
// leaves it.
struct IndexLock {
    IndexLock(NtxFile& f, bool write) : file(f), held(f.lock(write)) {}
    ~IndexLock() {
        if (held) file.unlock();
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    NtxFile& file;
    bool held;
};

}  // namespace

std::vector<std::unique_ptr<NtxOrder>> NtxOrder::open(WorkArea& area, const std::string& path) {
    std::vector<std::unique_ptr<NtxOrder>> result;
    DbfTable& table = area.table();
    std::shared_ptr<NtxFile> file = NtxFile::open(path, !table.readOnly(), table.shared());
    if (!file) return result;
    for (size_t i = 0; i < file->tags().size(); ++i) {
        const NtxTag& tag = file->tags()[i];
        std::unique_ptr<NtxOrder> o(new NtxOrder(area));
        o->file_ = file;
        o->tag_ = i;
        o->bagPath_ = path;
        // A single-order file does not keep a name: the file's stands for it.
        o->name_ = symbolCase(file->multiTag() ? tag.name : std::string(stemOf(path)).substr(0, 10));
        o->unique_ = tag.unique;
        o->descending_ = tag.descending;
        if (!o->compile(tag.keyExpr, tag.forExpr)) return {};
        o->format_.size = tag.keySize;
        o->format_.dec = tag.keyDec;
        if (!o->load()) return {};
        result.push_back(std::move(o));
    }
    return result;
}

std::unique_ptr<NtxOrder> NtxOrder::create(WorkArea& area, const OrderDef& def, std::shared_ptr<NtxFile> bag,
                                           const std::string& firstName) {
    std::unique_ptr<NtxOrder> o(new NtxOrder(area));
    o->bagPath_ = def.bag;
    std::string tag = def.tag.empty() ? std::string(stemOf(def.bag)) : def.tag;
    o->name_ = symbolCase(tag.substr(0, 10));
    o->unique_ = def.unique;
    o->descending_ = def.descending;
    if (!o->compile(def.keyText, def.forText)) return nullptr;
    if (def.keyBlock.isBlock()) o->keyBlock_ = def.keyBlock;
    if (def.forBlock.isBlock()) o->forBlock_ = def.forBlock;
    std::optional<KeyFormat> f = keyFormatOf(area.evalHere(o->keyBlock_));
    if (!f || f->size == 0) {
        raise(DriverError{"DBFNTX", EG_DATATYPE, kSubDataType, def.bag});
        return nullptr;
    }
    o->format_ = *f;
    if (!o->buildFromTable(&def)) return nullptr;
    if (!def.temporary) {
        NtxTag t;
        t.keySize = f->size;
        t.keyDec = f->dec;
        t.keyExpr = def.keyText;
        t.forExpr = def.forText;
        t.unique = def.unique;
        t.descending = def.descending;
        t.name = o->name_;
        if (bag) {
            int index = bag->defineTag(t, firstName);
            if (index < 0) return nullptr;
            o->file_ = std::move(bag);
            o->tag_ = size_t(index);
        } else {
            o->file_ = NtxFile::create(def.bag, t);
        }
        if (!o->file_ || !o->file_->writeEntries(o->tag_, o->entries_)) return nullptr;
        o->counter_ = o->file_->tags()[o->tag_].counter;
    }
    return o;
}

NtxOrder::~NtxOrder() {
    try {
        flush();
    } catch (...) {
        // A failed write while closing has nobody left to report to.
    }
}

bool NtxOrder::compile(const std::string& keyText, const std::string& forText) {
    keyText_ = keyText;
    forText_ = forText;
    keyBlock_ = macro::compileBlock(keyText);
    if (!forText.empty()) forBlock_ = macro::compileBlock(forText);
    if (!keyBlock_.isBlock()) return false;
    // The key's type is not stored: the expression tells it.
    if (std::optional<KeyFormat> f = keyFormatOf(area_.evalHere(keyBlock_))) format_.type = f->type;
    return true;
}

std::optional<std::string> NtxOrder::currentKey() {
    if (!inFor()) return std::nullopt;
    std::optional<std::string> key = ntxKeyBytes(area_.evalHere(keyBlock_), format_);
    if (!key) raise(DriverError{"DBFNTX", EG_DATATYPE, kSubDataType, bagPath_});
    return key;
}

bool NtxOrder::readFile() {
    bool ok = file_->readEntries(tag_, entries_);
    counter_ = file_->tags()[tag_].counter;
    cursor_ = 0;
    if (!ok) return false;
    if (flipped_) std::reverse(entries_.begin(), entries_.end());
    // A key pointing past the table's records would walk into the phantom
    // record again and again.
    uint32_t count = area_.table().recCount();
    for (const NtxEntry& e : entries_)
        if (e.recno > count) {
            entries_.clear();
            raise(DriverError{"DBFNTX", EG_CORRUPTION, kSubCorrupt, file_->path()});
            return false;
        }
    return true;
}

bool NtxOrder::load() {
    IndexLock lock(*file_, false);
    return lock.held && readFile();
}

bool NtxOrder::refresh() {
    if (!file_ || !file_->shared()) return true;
    IndexLock lock(*file_, false);
    if (!lock.held) return false;
    return file_->storedCounter(tag_) == counter_ || readFile();
}

bool NtxOrder::flush() {
    if (!dirty_) return true;
    dirty_ = false;
    return writeFile();
}

bool NtxOrder::writeFile() {
    if (!flipped_) return file_->writeEntries(tag_, entries_);
    // The file keeps the direction it was built with.
    std::vector<NtxEntry> stored(entries_.rbegin(), entries_.rend());
    return file_->writeEntries(tag_, stored);
}

template <class Change>
void NtxOrder::change(Change&& apply) {
    if (!file_ || !file_->shared()) {
        apply();
        dirty_ = file_ != nullptr;
        return;
    }
    IndexLock lock(*file_, true);
    if (!lock.held) return;
    if (file_->storedCounter(tag_) == counter_ || readFile()) {
        apply();
        writeFile();
        counter_ = file_->tags()[tag_].counter;
    }
    cursor_ = 0;
}

bool NtxOrder::buildFromTable(const OrderDef* def) {
    DbfTable& table = area_.table();
    uint32_t saved = table.recNo();
    uint32_t count = table.recCount();
    std::vector<NtxEntry> built;
    built.reserve(count);
    int64_t every = def && def->evalEvery > 0 ? def->evalEvery : 1;
    for (uint32_t r = 1; r <= count; ++r) {
        if (!table.load(r)) return false;
        if (def && def->evalBlock.isBlock() && (r - 1) % every == 0) area_.evalHere(def->evalBlock);
        std::optional<std::string> key = currentKey();
        if (key) built.push_back({std::move(*key), r});
    }
    if (def && def->evalBlock.isBlock()) area_.evalHere(def->evalBlock);
    // Equal keys stay in record order.
    std::stable_sort(built.begin(), built.end(),
                     [this](const NtxEntry& a, const NtxEntry& b) { return before(a.key, b.key); });
    if (unique_)
        built.erase(std::unique(built.begin(), built.end(),
                                [](const NtxEntry& a, const NtxEntry& b) { return a.key == b.key; }),
                    built.end());
    entries_ = std::move(built);
    cursor_ = 0;
    table.load(saved);
    return true;
}

// --- changes -----------------------------------------------------------------------

void NtxOrder::goHot(uint32_t recno) {
    hotRecno_ = recno;
    hotKey_ = currentKey();
}

void NtxOrder::goCold(uint32_t recno, bool appended) {
    std::optional<std::string> key = currentKey();
    if (appended) {
        if (key) change([&] { insert(*key, recno); });
        return;
    }
    if (hotRecno_ != recno || hotKey_ == key) return;
    std::optional<std::string> old = hotKey_;
    change([&] {
        if (old) erase(*old, recno);
        if (key) insert(*key, recno);
    });
    hotRecno_ = 0;
}

void NtxOrder::rebuild() {
    std::vector<NtxEntry> keep;
    if (!buildFromTable(nullptr)) return;
    keep = std::move(entries_);
    change([&] { entries_ = std::move(keep); });
}

void NtxOrder::insert(const std::string& key, uint32_t recno) {
    size_t at = upperBound(key);
    // A UNIQUE order keeps the first record that had a key.
    if (unique_ && at > 0 && entries_[at - 1].key == key) return;
    entries_.insert(entries_.begin() + ptrdiff_t(at), NtxEntry{key, recno});
}

void NtxOrder::erase(const std::string& key, uint32_t recno) {
    for (size_t i = lowerBound(key); i < entries_.size() && entries_[i].key == key; ++i)
        if (entries_[i].recno == recno) {
            entries_.erase(entries_.begin() + ptrdiff_t(i));
            return;
        }
}

// --- positions ---------------------------------------------------------------------

size_t NtxOrder::locate(uint32_t recno, size_t* insertAt) {
    constexpr size_t npos = size_t(-1);
    DbfTable& table = area_.table();
    if (table.recNo() != recno) table.load(recno);
    std::optional<std::string> key = currentKey();
    if (key) {
        for (size_t i = lowerBound(*key); i < entries_.size() && entries_[i].key == *key; ++i)
            if (entries_[i].recno == recno) return cursor_ = i;
    }
    // A record whose stored key differs from its present one (a UNIQUE
    // order's later duplicate, another process's change) is found by number.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].recno == recno) return cursor_ = i;
    *insertAt = key ? lowerBound(*key) : entries_.size();
    return npos;
}

std::optional<std::string> NtxOrder::seekBytes(const Item& value) const { return ntxSeekBytes(value, format_); }

Item NtxOrder::keyItem(const std::string& bytes) const { return ntxKeyValue(bytes, format_); }

}  // namespace ts::rdd
