/*
 * Ties each tag of a CDX bag to a work-area order. open() makes one order per tag and takes each
 * key's type from evaluating its key expression. create() gathers and sorts keys from the table
 * and writes them into a new or existing bag. Otherwise the keys are read lazily by readKeys()
 * through refresh(). Every record write reaches the bag through change(): it takes the bag's write
 * lock, refreshes the bag, reloads stale keys, edits both the in-memory entries and the bag's
 * pages, and commits. generation_ records which reading of the bag the held entries match.
 */
#include "rdd/cdx_order.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "rdd/file_names.h"
#include "rdd/index_key.h"
#include "rdd/rdd_error.h"
#include "rdd/workarea.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/macro/macro.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {

// Numbers, dates and timestamps are stored as 8-byte doubles, so open() rejects any tag that is
// neither character nor logical and whose header gives another key size.
constexpr uint16_t kNumberKeySize = 8;
// The longest key a CDX tag holds.
constexpr size_t kMaxKeySize = 240;
// The all-ones value returned by indexOf() and locate() for an entry that is not there.
constexpr size_t npos = size_t(-1);

// Maps the value a key expression yields to the tag's key letter. Integers and doubles both become
// 'N'. Any other type gives nullopt, which open() reports as corruption and create() as a
// data-type error.
std::optional<char> keyTypeOf(const Item& v) {
    switch (v.type()) {
        case Type::String: return 'C';
        case Type::Integer:
        case Type::Double: return 'N';
        case Type::Date: return 'D';
        case Type::Timestamp: return 'T';
        case Type::Logical: return 'L';
        default: return std::nullopt;
    }
}

// Raises the lock error for the bag and returns false. Callers can then write return
// lockFailed(path), and open() and create() pair it with their own empty result through the comma
// operator.
bool lockFailed(const std::string& path) {
    raise(DriverError{"DBFCDX", EG_LOCK, kSubLock, path});
    return false;
}

}  // namespace

// Character values are cut to size but never padded, so a short seek value compares as a prefix;
// storedKey() pads for storage. A date becomes its Julian day as a double, and a timestamp adds
// the fraction of the day, so noon adds 0.5, before cdxNumberKey turns the double into bytes that
// compare in order.
std::optional<std::string> cdxSeekBytes(const Item& value, char type, uint16_t size) {
    switch (type) {
        case 'C':
            if (!value.isString()) return std::nullopt;
            return std::string(value.str().substr(0, size));
        case 'N':
            if (!value.isNumeric()) return std::nullopt;
            return cdxNumberKey(value.asDouble());
        case 'D':
            if (!value.isDateTime()) return std::nullopt;
            return cdxNumberKey(double(value.julian()));
        case 'T':
            if (!value.isDateTime()) return std::nullopt;
            return cdxNumberKey(double(value.julian()) + double(value.millis()) / double(dt::kMillisPerDay));
        case 'L':
            if (!value.isLogical()) return std::nullopt;
            return std::string(1, value.asBool() ? 'T' : 'F');
        default: return std::nullopt;
    }
}

// All orders of the bag share one CdxFile, which is opened for writing unless the table is
// read-only. A failure on any tag (key block, type, size, lock or tree) discards every order built
// so far and gives an empty vector.
std::vector<std::unique_ptr<CdxOrder>> CdxOrder::open(WorkArea& area, const std::string& path) {
    std::vector<std::unique_ptr<CdxOrder>> result;
    DbfTable& table = area.table();
    std::shared_ptr<CdxFile> file = CdxFile::open(path, table.shared(), !table.readOnly());
    if (!file) return result;
    for (const CdxTag& tag : file->tags()) {
        std::unique_ptr<CdxOrder> o(new CdxOrder(area));
        o->file_ = file;
        o->headerPos_ = tag.headerPos;
        o->bagPath_ = path;
        o->name_ = symbolCase(tag.name);
        o->keyText_ = tag.keyExpr;
        o->forText_ = tag.forExpr;
        o->unique_ = tag.unique;
        o->descending_ = tag.descending;
        o->keySize_ = tag.keySize;
        o->keyBlock_ = macro::compileBlock(tag.keyExpr);
        if (!tag.forExpr.empty()) o->forBlock_ = macro::compileBlock(tag.forExpr);
        if (!o->keyBlock_.isBlock()) return {};
        // The bag does not keep the key's type: the expression tells it.
        std::optional<char> type = keyTypeOf(area.evalHere(o->keyBlock_));
        // A character or logical key may have any stored size, but a numeric, date or timestamp
        // key must be exactly kNumberKeySize bytes, or the tag does not match its expression.
        if (!type || (*type != 'C' && *type != 'L' && tag.keySize != kNumberKeySize)) {
            raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, path});
            return {};
        }
        o->type_ = *type;
        // The keys are read when the order is first used; a tree that is
        // broken or names records the table lacks fails the open already.
        IndexLock<CdxFile> lock(*file, false);
        // The read lock is held for one tag at a time and released at the end of each pass;
        // checkTree compares the tree's record numbers against the table's current record count.
        if (!lock.held) return lockFailed(path), std::vector<std::unique_ptr<CdxOrder>>{};
        if (!file->checkTree(tag.headerPos, table.recCount())) return {};
        result.push_back(std::move(o));
    }
    return result;
}

// The tag name falls back to the bag's stem and is cut to 10 characters, and a key block given in
// def is used in place of compiling keyText. The type and width come from evaluating the key once
// on the current record: a character sample of 10 bytes gives keySize_ 10, a logical 1, and any
// number, date or timestamp 8.
std::unique_ptr<CdxOrder> CdxOrder::create(WorkArea& area, const OrderDef& def, std::shared_ptr<CdxFile> bag) {
    std::unique_ptr<CdxOrder> o(new CdxOrder(area));
    o->bagPath_ = def.bag;
    std::string tag = def.tag.empty() ? std::string(stemOf(def.bag)) : def.tag;
    o->name_ = symbolCase(tag.substr(0, 10));
    o->keyText_ = def.keyText;
    o->forText_ = def.forText;
    o->unique_ = def.unique;
    o->descending_ = def.descending;
    o->custom_ = def.custom;
    o->keyBlock_ = def.keyBlock.isBlock() ? def.keyBlock : macro::compileBlock(def.keyText);
    if (def.forBlock.isBlock())
        o->forBlock_ = def.forBlock;
    else if (!def.forText.empty())
        o->forBlock_ = macro::compileBlock(def.forText);
    if (!o->keyBlock_.isBlock()) return nullptr;
    Item sample = area.evalHere(o->keyBlock_);
    std::optional<char> type = keyTypeOf(sample);
    size_t size = !type ? 0 : *type == 'C' ? sample.strLen() : *type == 'L' ? 1 : kNumberKeySize;
    // An unsupported type and an empty character sample both give size 0 and are reported as a
    // type error; only a size above kMaxKeySize is reported as a width error.
    if (size == 0 || size > kMaxKeySize) {
        raise(DriverError{"DBFCDX", size ? EG_DATAWIDTH : EG_DATATYPE, size ? kSubDataWidth : kSubDataType, def.bag});
        return nullptr;
    }
    o->type_ = *type;
    o->keySize_ = uint16_t(size);
    std::vector<NtxEntry> keys;
    BuildProgress progress{def.evalBlock, def.evalEvery};
    if (!o->keysFromTable(&def, progress, keys)) return nullptr;

    DbfTable& table = area.table();
    // A temporary order keeps its sorted keys only in memory; a descending one reverses them, so
    // entries_ is always held in walk order.
    if (def.temporary) {
        if (o->descending_) std::reverse(keys.begin(), keys.end());
        o->entries_.assign(std::move(keys));
        o->loaded_ = true;
        return o;
    }
    // Without a bag already open for def.bag, an existing file is opened read-write and a missing
    // one is created.
    if (!bag) {
        std::error_code ec;
        bag = std::filesystem::is_regular_file(def.bag, ec) ? CdxFile::open(def.bag, table.shared(), true)
                                                              : CdxFile::create(def.bag, table.shared());
        if (!bag) return nullptr;
    }
    CdxTag t;
    t.name = o->name_;
    t.keySize = o->keySize_;
    t.unique = def.unique;
    t.descending = def.descending;
    t.keyExpr = def.keyText;
    t.forExpr = def.forText;
    {
        // Under the write lock the bag is first refreshed, so defineTag works on another process's
        // latest pages; commit() then writes them before the lock is released at the end of the
        // block.
        IndexLock<CdxFile> lock(*bag, true);
        if (!lock.held) return lockFailed(def.bag), nullptr;
        if (!bag->refresh()) return nullptr;
        o->headerPos_ = bag->defineTag(t, o->fill(), keys, table.recCount());
        if (!o->headerPos_ || !bag->commit()) return nullptr;
    }
    o->file_ = std::move(bag);
    // generation_ now matches the bag as just written, so refresh() does not read again the keys
    // already held.
    o->generation_ = o->file_->generation();
    if (o->descending_) std::reverse(keys.begin(), keys.end());
    o->entries_.assign(std::move(keys));
    o->loaded_ = true;
    o->cursor_ = 0;
    return o;
}

// A temporary order has no bag to take its tag out of and succeeds.
bool CdxOrder::destroy() {
    if (!file_) return true;
    IndexLock<CdxFile> lock(*file_, true);
    if (!lock.held) return lockFailed(bagPath_);
    return file_->refresh() && file_->dropTag(headerPos_) && file_->commit();
}

// loaded_ and generation_ are set before the read, so refresh() does not read again until the
// bag's generation moves, even when this read fails.
bool CdxOrder::readKeys() {
    loaded_ = true;
    cursor_ = 0;
    generation_ = file_->generation();
    entries_.clear();
    std::vector<NtxEntry> read;
    // A tag whose header is no longer in the bag is reported as corruption, like a tree that
    // cannot be read.
    if (!file_->tag(headerPos_) || !file_->readEntries(headerPos_, fill(), read)) {
        if (!file_->tag(headerPos_)) raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, file_->path()});
        return false;
    }
    // A key pointing past the table's records would walk into the phantom
    // record again and again.
    uint32_t count = area_.table().recCount();
    for (const NtxEntry& e : read)
        if (e.recno > count) {
            raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, file_->path()});
            return false;
        }
    // The bag gives ascending order; a descending tag's entries are reversed so that index 0 is
    // the first key walked.
    if (descending_) std::reverse(read.begin(), read.end());
    entries_.assign(std::move(read));
    return true;
}

// An exclusive bag cannot be changed by others, so its keys are read once. For a shared bag the
// version check without a lock comes first. Only when that fails is the read lock taken and the
// bag read again if its version moved; the keys themselves are read again only when that changed
// generation().
bool CdxOrder::refresh() {
    if (!file_) return true;
    if (!file_->shared()) return loaded_ || readKeys();
    // Keys read under the lock stay good while the bag's version has not
    // moved: the lock is taken only to read them again.
    if (loaded_ && generation_ == file_->generation() && file_->unchanged()) return true;
    IndexLock<CdxFile> lock(*file_, false);
    if (!lock.held) return lockFailed(bagPath_);
    if (!file_->refresh()) return false;
    return (loaded_ && generation_ == file_->generation()) || readKeys();
}

// nullopt when the current record fails the FOR condition, which means the record has no key in
// this order.
std::optional<std::string> CdxOrder::currentKey() {
    if (!inFor()) return std::nullopt;
    return storedKey(area_.evalHere(keyBlock_));
}

// Character keys are blank-padded to keySize_, so 'AB' in a 4-byte tag becomes 'AB  '; the other
// types already have their fixed width.
std::optional<std::string> CdxOrder::storedKey(const Item& value) {
    std::optional<std::string> key = cdxSeekBytes(value, type_, keySize_);
    if (key && type_ == 'C') key->resize(keySize_, ' ');
    return key;
}

bool CdxOrder::keysFromTable(const OrderDef* def, BuildProgress& progress, std::vector<NtxEntry>& out) {
    BuiltKeys collected;
    // collectKeys calls this once per record to fill exactly keySize_ bytes of the record's slot;
    // a value of the wrong type makes it return false.
    bool ok = collectKeys(def, progress, DirectKey::Form::Cdx, type_, keySize_, 0, collected, [&](char* out) {
        Item v = area_.evalHere(keyBlock_);
        if (type_ == 'C' && v.isString()) {
            std::string_view text = v.str().substr(0, keySize_);
            std::memcpy(out, text.data(), text.size());
            std::memset(out + text.size(), ' ', keySize_ - text.size());
        } else if (std::optional<std::string> key = cdxSeekBytes(v, type_, keySize_)) {
            std::memcpy(out, key->data(), keySize_);
        } else {
            return false;
        }
        return true;
    });
    if (!ok) return false;
    const std::string& keys = collected.bytes;
    const std::vector<uint32_t>& recnos = collected.recnos;

    // Ascending, equal keys in record order; a descending tag walks it the
    // other way round.
    const std::vector<uint32_t> order = sortKeys(collected, false);
    const size_t size = keySize_;
    out.clear();
    out.reserve(order.size());
    for (uint32_t at : order) {
        // order lists slot numbers in sorted order, and slot at begins at byte at * keySize_ of
        // the collected keys.
        std::string_view key(keys.data() + size_t(at) * size, size);
        // A UNIQUE tag keeps the first record of each key.
        if (unique_ && !out.empty() && out.back().key == key) continue;
        out.push_back({KeyBytes(key), recnos[at]});
    }
    return true;
}

// --- changes -----------------------------------------------------------------------

template <class Change>
bool CdxOrder::change(Change&& apply, bool keysNeeded) {
    // A temporary order only edits its in-memory entries, with no lock and no commit.
    if (!file_) return apply();
    IndexLock<CdxFile> lock(*file_, true);
    if (!lock.held) return lockFailed(bagPath_);
    if (!file_->refresh()) return false;
    // insert and erase search entries_, so entries_ must match the bag just refreshed; reindex
    // passes false because it replaces the entries outright.
    if (keysNeeded && (!loaded_ || generation_ != file_->generation()) && !readKeys()) return false;
    bool ok = apply();
    // What did change still goes to the file.
    return file_->commit() && ok;
}

void CdxOrder::goCold(uint32_t recno, bool appended) {
    // Custom orders are left untouched by record writes.
    if (custom_) return;
    std::optional<std::string> key = currentKey();
    // An appended record only gains a key, and only when it passes the FOR condition.
    if (appended) {
        if (key) change([&] { return insert(*key, recno); });
        hotRecno_ = 0;
        return;
    }
    // Nothing changes unless this is the record being edited and its key before the edit, held in
    // hotKey_, differs from the new key. A name changed from 'A' to 'B' erases the old entry and
    // inserts the new one within one locked change.
    if (hotRecno_ != recno || hotKey_ == key) return;
    std::optional<std::string> old = std::move(hotKey_);
    hotRecno_ = 0;
    change([&] { return (!old || erase(*old, recno)) && (!key || insert(*key, recno)); });
}

bool CdxOrder::addEntry(const std::string& key, uint32_t recno) {
    return change([&] { return insert(key, recno); });
}

bool CdxOrder::removeEntry(const std::string& key, uint32_t recno) {
    // removeEntry reports false when no such entry exists, where erase alone would succeed.
    return change([&] { return indexOf(key, recno) != npos && erase(key, recno); });
}

void CdxOrder::rebuild() {
    BuildProgress none;
    reindex(none);
}

// Keys are gathered from the table before the lock is taken. The rebuild then replaces the tag's
// tree and the in-memory entries within one change.
void CdxOrder::reindex(BuildProgress& progress) {
    std::vector<NtxEntry> keys;
    if (!keysFromTable(nullptr, progress, keys)) return;
    uint32_t count = area_.table().recCount();
    change([&] {
        if (file_ && !file_->rebuildTag(headerPos_, fill(), keys, count)) return false;
        if (descending_) std::reverse(keys.begin(), keys.end());
        entries_.assign(std::move(keys));
        loaded_ = true;
        cursor_ = 0;
        if (file_) generation_ = file_->generation();
        return true;
    }, false);
}

bool CdxOrder::insert(const std::string& key, uint32_t recno) {
    // A UNIQUE tag keeps the first record that had a key.
    if (unique_) {
        size_t at = lowerBound(key);
        if (at < entries_.size() && entries_[at].key == key) return true;
    }
    // partitionPoint gives the first entry not before (key, recno) in walk order; inserting there
    // keeps entries_ sorted.
    size_t at = entries_.partitionPoint([&](const NtxEntry& e) { return before(e, key, recno); });
    // The same (key, recno) pair is never stored twice; a repeat insert counts as success.
    if (at < entries_.size() && entries_[at].recno == recno && entries_[at].key == key) return true;
    // The bag is written first, and entries_ changes only when the bag took the key.
    if (file_ && !file_->insertKey(headerPos_, fill(), key, recno)) return false;
    entries_.insert(at, NtxEntry{key, recno});
    // The record just written is where a walk goes on from.
    cursor_ = at;
    return true;
}

bool CdxOrder::erase(const std::string& key, uint32_t recno) {
    // A record a UNIQUE tag left out has no entry to take away.
    size_t at = indexOf(key, recno);
    if (at == npos) return true;
    if (file_ && !file_->removeKey(headerPos_, fill(), key, recno)) return false;
    entries_.erase(at);
    cursor_ = 0;
    return true;
}

// --- positions ---------------------------------------------------------------------

bool CdxOrder::before(const NtxEntry& a, const std::string& key, uint32_t recno) const noexcept {
    // Ascending tags order by key bytes and then by record number, and a descending tag reverses
    // both to match its reversed entries_. In a descending tag ('B',3) comes before ('A',5), which
    // comes before ('A',2).
    int c = a.key.compare(key);
    if (descending_) return c > 0 || (c == 0 && a.recno > recno);
    return c < 0 || (c == 0 && a.recno < recno);
}

size_t CdxOrder::indexOf(const std::string& key, uint32_t recno) const noexcept {
    size_t at = entries_.partitionPoint([&](const NtxEntry& e) { return before(e, key, recno); });
    if (at == entries_.size() || entries_[at].recno != recno || !(entries_[at].key == key)) return npos;
    return at;
}

// Finds the record's entry and moves cursor_ to it. For a record the order leaves out, the table
// is moved to that record so its key can be computed. *insertAt then gets where that key would
// sit, or the end when the record has no key, and npos is returned either way.
size_t CdxOrder::locate(uint32_t recno, size_t* insertAt) {
    size_t at = entries_.findRecno(recno);
    if (at != npos) return cursor_ = at;
    // A record the order leaves out: where its key would go.
    DbfTable& table = area_.table();
    if (table.recNo() != recno) table.load(recno);
    std::optional<std::string> key = currentKey();
    if (!key) {
        *insertAt = entries_.size();
        return npos;
    }
    *insertAt = entries_.partitionPoint([&](const NtxEntry& e) { return before(e, *key, recno); });
    return npos;
}

std::optional<std::string> CdxOrder::seekBytes(const Item& value) const {
    return cdxSeekBytes(value, type_, keySize_);
}

Item CdxOrder::keyItem(const std::string& bytes) const {
    // Logical keys hold the byte 'T' or 'F'; the other types are decoded by cdxKeyValue.
    if (type_ == 'L') return Item::logical(bytes == "T");
    return cdxKeyValue(bytes, type_);
}

// --- the work area's side -----------------------------------------------------------------

void openStructuralBag(WorkArea& area) {
    // Only DBFCDX areas with SET AUTOPEN on look for a bag named like the table with the driver's
    // index extension.
    if (area.driver().name != "DBFCDX" || !settings().autOpen) return;
    std::string path = withExtension(area.table().path(), area.driver().indexExt);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    auto opened = CdxOrder::open(area, path);
    // An empty result means a bag without tags or an error already raised; the area then keeps no
    // orders from it.
    if (opened.empty()) return;
    // Record locks lie where the reference puts them with an index open.
    area.table().setIndexOpen(true);
    for (auto& o : opened) area.orders().push_back(std::move(o));
    // SET AUTORDER counts from 1; a value of 0, or one beyond the orders opened, sets no
    // controlling order here.
    int autOrder = settings().autOrder;
    if (autOrder > 0 && size_t(autOrder) <= area.orders().size())
        area.setControlling(area.orders()[size_t(autOrder - 1)].get());
}

}  // namespace ts::rdd
