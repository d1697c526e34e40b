#include "rdd/ntx_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "rdd/file_names.h"
#include "rdd/rdd_error.h"
#include "rdd/workarea.h"
#include "runtime/block.h"
#include "runtime/macro/macro.h"
#include "runtime/symbol.h"

namespace ts::rdd {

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
        // A single-order file made without a tag name keeps none: the
        // file's stands for it.
        o->name_ = symbolCase(tag.name.empty() ? std::string(stemOf(path)).substr(0, 10) : tag.name);
        o->unique_ = tag.unique;
        o->descending_ = tag.descending;
        if (!o->compile(tag.keyExpr, tag.forExpr)) return {};
        o->format_.size = tag.keySize;
        o->format_.dec = tag.keyDec;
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
    o->custom_ = def.custom;
    if (!o->compile(def.keyText, def.forText)) return nullptr;
    if (def.keyBlock.isBlock()) o->keyBlock_ = def.keyBlock;
    if (def.forBlock.isBlock()) o->forBlock_ = def.forBlock;
    std::optional<KeyFormat> f = keyFormatOf(area.evalHere(o->keyBlock_));
    if (!f || f->size == 0) {
        raise(DriverError{"DBFNTX", EG_DATATYPE, kSubDataType, def.bag});
        return nullptr;
    }
    o->format_ = *f;
    BuildProgress progress{def.evalBlock, def.evalEvery};
    if (!o->buildFromTable(&def, progress)) return nullptr;
    if (!def.temporary) {
        NtxTag t;
        t.keySize = f->size;
        t.keyDec = f->dec;
        t.keyExpr = def.keyText;
        t.forExpr = def.forText;
        t.unique = def.unique;
        t.descending = def.descending;
        // A new single-order file keeps the name only when one was given.
        t.name = bag || !def.tag.empty() ? o->name_ : std::string();
        if (bag) {
            int index = bag->defineTag(t, firstName);
            if (index < 0) return nullptr;
            o->file_ = std::move(bag);
            o->tag_ = size_t(index);
        } else {
            o->file_ = NtxFile::create(def.bag, t);
        }
        if (!o->file_ || !o->file_->writeEntries(o->tag_, o->entries_.pointers(false))) return nullptr;
        o->counter_ = o->file_->tags()[o->tag_].counter;
    }
    o->loaded_ = true;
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
    return evaluatedKey();
}

std::optional<std::string> NtxOrder::storedKey(const Item& value) { return ntxKeyBytes(value, format_); }

std::optional<std::string> NtxOrder::evaluatedKey() {
    std::optional<std::string> key = ntxKeyBytes(area_.evalHere(keyBlock_), format_);
    if (!key) raise(DriverError{"DBFNTX", EG_DATATYPE, kSubDataType, bagPath_});
    return key;
}

bool NtxOrder::readFile() {
    loaded_ = true;
    std::vector<NtxEntry> read;
    bool ok = file_->readEntries(tag_, read);
    counter_ = file_->tags()[tag_].counter;
    cursor_ = 0;
    entries_.clear();
    if (!ok) return false;
    // A key pointing past the table's records would walk into the phantom
    // record again and again.
    uint32_t count = area_.table().recCount();
    for (const NtxEntry& e : read)
        if (e.recno > count) {
            raise(DriverError{"DBFNTX", EG_CORRUPTION, kSubCorrupt, file_->path()});
            return false;
        }
    if (flipped_) std::reverse(read.begin(), read.end());
    entries_.assign(std::move(read));
    return true;
}

bool NtxOrder::load() {
    IndexLock<NtxFile> lock(*file_, false);
    return lock.held && readFile();
}

bool NtxOrder::refresh() {
    if (!file_) return true;
    // The keys are read when first needed: opening many orders costs little.
    if (!loaded_) return load();
    if (!file_->shared()) return true;
    // Keys read under the lock stay good while the counter has not moved:
    // the lock is taken only to read them again.
    if (file_->counterIs(tag_, counter_)) return true;
    IndexLock<NtxFile> lock(*file_, false);
    if (!lock.held) return false;
    return file_->storedCounter(tag_) == counter_ || readFile();
}

bool NtxOrder::flush() { return !file_ || file_->flushPages(tag_); }

// A change of single keys: made at once in memory and in the file's pages.
// A shared file is changed under its write lock, after reading the keys
// again when another process changed them, and its pages are written
// before the lock goes; an exclusive file's pages wait for flush().
template <class Change>
bool NtxOrder::change(Change&& apply) {
    if (!file_ || !file_->shared()) return (loaded_ || load()) && apply();
    IndexLock<NtxFile> lock(*file_, true);
    if (!lock.held || !((loaded_ && file_->storedCounter(tag_) == counter_) || readFile())) return false;
    bool ok = apply();
    ok = file_->flushPages(tag_) && ok;
    counter_ = file_->tags()[tag_].counter;
    return ok;
}

bool NtxOrder::buildFromTable(const OrderDef* def, BuildProgress& progress) {
    // Keys side by side in one buffer, sorted as indices; equal keys stay in
    // record order.
    const size_t size = format_.size;
    auto evaluate = [&](char* out) {
        std::optional<std::string> key = evaluatedKey();
        if (key) std::memcpy(out, key->data(), size);
        return key.has_value();
    };
    BuiltKeys collected;
    if (!collectKeys(def, progress, DirectKey::Form::Ntx, format_.type, format_.size, format_.dec, collected, evaluate))
        return false;
    const std::string& keys = collected.bytes;
    const std::vector<uint32_t>& recnos = collected.recnos;
    const std::vector<uint32_t> order = sortKeys(collected, descending_);
    std::vector<NtxEntry> built;
    built.reserve(order.size());
    constexpr size_t kAhead = 16;  // keys asked for before they are copied, the buffer being read out of order
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + kAhead < order.size()) {
            __builtin_prefetch(keys.data() + order[i + kAhead] * size);
            __builtin_prefetch(&recnos[order[i + kAhead]]);
        }
        const char* key = keys.data() + order[i] * size;
        // A UNIQUE order keeps the first record of each key.
        if (unique_ && !built.empty() && std::memcmp(built.back().key.data(), key, size) == 0) continue;
        built.push_back({KeyBytes(key, size), recnos[order[i]]});
    }
    entries_.assign(std::move(built));
    cursor_ = 0;
    return true;
}

// --- changes -----------------------------------------------------------------------

void NtxOrder::goCold(uint32_t recno, bool appended) {
    if (custom_) return;
    std::optional<std::string> key = currentKey();
    if (appended) {
        if (key) change([&] { return insert(*key, recno); });
        return;
    }
    if (hotRecno_ != recno || hotKey_ == key) return;
    std::optional<std::string> old = hotKey_;
    change([&] {
        bool ok = !old || erase(*old, recno);
        return (!key || insert(*key, recno)) && ok;
    });
    hotRecno_ = 0;
}

bool NtxOrder::addEntry(const std::string& key, uint32_t recno) {
    return change([&] { return insert(key, recno); });
}

bool NtxOrder::removeEntry(const std::string& key, uint32_t recno) {
    return change([&] { return erase(key, recno); });
}

void NtxOrder::rebuild() {
    BuildProgress none;
    reindex(none);
}

void NtxOrder::reindex(BuildProgress& progress) {
    if (!buildFromTable(nullptr, progress)) return;
    loaded_ = true;
    if (!file_) return;
    IndexLock<NtxFile> lock(*file_, true);
    if (!lock.held) return;
    // The file keeps the direction it was built with. After a failed write
    // (raised) the keys are read from the file again when next used.
    loaded_ = file_->writeEntries(tag_, entries_.pointers(flipped_));
    counter_ = file_->tags()[tag_].counter;
}

bool NtxOrder::insert(const std::string& key, uint32_t recno) {
    // The file puts a key after the equal ones it holds; walked against
    // the file's direction that is before them.
    size_t at = flipped_ ? lowerBound(key) : upperBound(key);
    if (unique_) {
        // A UNIQUE order keeps the first record that had a key.
        size_t near = flipped_ ? at : at - 1;
        if ((flipped_ || at > 0) && near < entries_.size() && entries_[near].key == key) return true;
    }
    if (file_ && !file_->insertKey(tag_, key, recno)) return false;
    entries_.insert(at, NtxEntry{key, recno});
    cursor_ = at;
    return true;
}

bool NtxOrder::erase(const std::string& key, uint32_t recno) {
    size_t i = entries_.findRecno(recno);
    // The entry of that key; another one of the record (a custom order's)
    // is looked for among the equal keys.
    if (i == KeyList::npos || !(entries_[i].key == key)) {
        for (i = lowerBound(key); i < entries_.size() && entries_[i].key == key; ++i)
            if (entries_[i].recno == recno) break;
        if (i >= entries_.size() || !(entries_[i].key == key)) return false;
    }
    if (file_ && !file_->removeKey(tag_, key, recno)) return false;
    entries_.erase(i);
    cursor_ = 0;
    return true;
}

// --- positions ---------------------------------------------------------------------

uint32_t NtxOrder::first() {
    uint32_t r = endRecord(false);
    return r ? r : KeyedOrder::first();
}

uint32_t NtxOrder::last() {
    uint32_t r = endRecord(true);
    return r ? r : KeyedOrder::last();
}

uint32_t NtxOrder::endRecord(bool last) {
    // Going to the top after opening an index needs no more than the pages
    // on the way down; the keys are read when the walk goes on.
    if (loaded_ || !file_ || file_->shared() || topBytes_ || bottomBytes_) return 0;
    NtxEntry e;
    if (!file_->endEntry(tag_, last, e) || e.recno > area_.table().recCount()) return 0;
    return e.recno;
}

size_t NtxOrder::locate(uint32_t recno, size_t* insertAt) {
    // By number: a record whose stored key differs from its present one
    // (another process's change) is found too.
    size_t i = entries_.findRecno(recno);
    if (i != KeyList::npos) return cursor_ = i;
    DbfTable& table = area_.table();
    if (table.recNo() != recno) table.load(recno);
    std::optional<std::string> key = currentKey();
    *insertAt = key ? lowerBound(*key) : entries_.size();
    return KeyList::npos;
}

std::optional<std::string> NtxOrder::seekBytes(const Item& value) const { return ntxSeekBytes(value, format_); }

Item NtxOrder::keyItem(const std::string& bytes) const { return ntxKeyValue(bytes, format_); }

}  // namespace ts::rdd
