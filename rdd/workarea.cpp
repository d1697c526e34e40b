#include "rdd/workarea.h"

#include "rdd/area_table.h"
#include "rdd/rdd_error.h"
#include "runtime/block.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts::rdd {

WorkArea::WorkArea(int number, std::string alias, std::unique_ptr<DbfTable> table)
    : number_(number), alias_(std::move(alias)), table_(std::move(table)) {}

WorkArea::~WorkArea() {
    try {
        close();
    } catch (...) {
        // An error while closing during unwinding has nobody left to hear it.
    }
}

// An expression evaluated row after row asks for the same few names each
// time: they are compared by address before the table of every name asked.
int WorkArea::fieldIndex(Symbol* name) {
    for (const RecentField& r : recentFields_)
        if (r.name == name) return r.index;
    auto it = fieldCache_.find(name);
    int index = it != fieldCache_.end() ? it->second : table_->layout().find(name->name());
    if (it == fieldCache_.end()) fieldCache_.emplace(name, index);
    recentFields_[recentNext_++ % recentFields_.size()] = {name, index};
    return index;
}

// --- changes -------------------------------------------------------------------

bool WorkArea::markHot() {
    if (hot_) return true;
    if (!table_->canWrite()) return false;
    for (auto& o : orders_) o->goHot(recNo());
    hot_ = true;
    return true;
}

bool WorkArea::putField(size_t index, const Item& value) {
    if (!markHot()) return false;
    return table_->putField(index, value);
}

PutResult WorkArea::tryPutField(size_t index, const Item& value) {
    return markHot() ? table_->storeField(index, value) : PutResult::Ok;
}

bool WorkArea::deleteRecord() { return markHot() && table_->setDeleted(true); }

bool WorkArea::recall() { return markHot() && table_->setDeleted(false); }

bool WorkArea::flushRecord() {
    if (!hot_ && !table_->dirty()) return true;
    bool ok = table_->flush();
    if (hot_)
        for (auto& o : orders_) o->goCold(recNo(), appendedHot_);
    hot_ = appendedHot_ = false;
    return ok;
}

bool WorkArea::append(bool releaseLocks) {
    if (!flushRecord()) return false;
    found_ = false;
    if (!table_->append(releaseLocks)) return false;
    hot_ = appendedHot_ = true;
    bof_ = eof_ = false;
    return true;
}

bool WorkArea::commit() {
    bool ok = flushRecord();
    for (auto& o : orders_) ok = o->flush() && ok;
    return table_->commit(settings().hardCommit) && ok;
}

// --- locks -----------------------------------------------------------------------

bool WorkArea::lockRecord(uint32_t recno, bool releaseOthers) {
    flushRecord();
    if (releaseOthers) table_->unlockAll();
    uint32_t r = recno ? recno : recNo();
    bool ok = table_->lockRecord(r);
    // A record locked in shared mode is read again: it may have changed
    // since it was read.
    if (ok && r == recNo() && table_->shared() && !atPhantom()) table_->reload();
    return ok;
}

void WorkArea::unlockRecord(uint32_t recno) {
    if (recno == recNo()) flushRecord();
    table_->unlockRecord(recno);
}

bool WorkArea::lockFile() {
    flushRecord();
    bool ok = table_->lockFile();
    if (ok && table_->shared() && !atPhantom()) table_->reload();
    return ok;
}

void WorkArea::unlockAll() {
    flushRecord();
    table_->unlockAll();
}

// --- navigation -------------------------------------------------------------------

bool WorkArea::visible() {
    if (settings().deleted && table_->deleted()) return false;
    if (!filter_.isNil()) {
        Item r = evalHere(filter_);
        if (r.isLogical() && !r.asBool()) return false;
    }
    return true;
}

void WorkArea::positionAt(uint32_t recno) {
    table_->load(recno);
    if (!relations_.empty()) syncChildren();
}

uint32_t WorkArea::firstRecord() {
    if (controlling_) return controlling_->first();
    return recCount() ? 1 : 0;
}

uint32_t WorkArea::lastRecord() { return controlling_ ? controlling_->last() : recCount(); }

uint32_t WorkArea::nextOf(uint32_t recno) { return controlling_ ? controlling_->next(recno) : recno + 1; }

uint32_t WorkArea::previousOf(uint32_t recno) { return controlling_ ? controlling_->previous(recno) : recno - 1; }

void WorkArea::forwardToVisible() {
    while (!atPhantom() && !visible()) positionAt(nextOf(recNo()));
}

bool WorkArea::backToVisible() {
    while (!visible()) {
        uint32_t p = previousOf(recNo());
        if (p == 0) return false;
        positionAt(p);
    }
    return true;
}

void WorkArea::goTop() {
    flushRecord();
    found_ = false;
    positionAt(firstRecord());
    forwardToVisible();
    eof_ = bof_ = atPhantom();
}

void WorkArea::goBottom() {
    flushRecord();
    found_ = false;
    uint32_t r = lastRecord();
    if (r != 0) {
        positionAt(r);
        if (backToVisible()) {
            bof_ = eof_ = false;
            return;
        }
    }
    positionAt(0);
    bof_ = eof_ = true;
}

void WorkArea::goTo(uint32_t recno) {
    flushRecord();
    found_ = false;
    positionAt(recno);
    eof_ = bof_ = atPhantom();
}

void WorkArea::settleOn(uint32_t recno) {
    if (recno == 0 || table_->recNo() != recno || table_->dirty()) {
        goTo(recno);
        return;
    }
    found_ = false;
    if (!relations_.empty()) syncChildren();
    eof_ = bof_ = atPhantom();
}

void WorkArea::skip(int64_t n) {
    flushRecord();
    found_ = false;
    if (n == 0) {
        positionAt(recNo());
        return;
    }
    if (n > 0) {
        bof_ = false;
        for (; n > 0 && !atPhantom(); --n) {
            positionAt(nextOf(recNo()));
            forwardToVisible();
        }
        eof_ = atPhantom();
        return;
    }
    bool hitTop = false;
    for (; n < 0 && !hitTop; ++n) {
        uint32_t p = atPhantom() ? lastRecord() : previousOf(recNo());
        if (p == 0) {
            hitTop = true;
            break;
        }
        positionAt(p);
        hitTop = !backToVisible();
    }
    if (hitTop) {
        // Skipping back past the first visible record stays on it, at Bof.
        positionAt(firstRecord());
        forwardToVisible();
        eof_ = atPhantom();
        bof_ = true;
        return;
    }
    bof_ = false;
    eof_ = atPhantom();
}

// --- filter and relations -------------------------------------------------------------

void WorkArea::setFilter(Item block, std::string text) {
    filter_ = std::move(block);
    filterText_ = std::move(text);
}

void WorkArea::clearFilter() {
    filter_.clear();
    filterText_.clear();
}

void WorkArea::addRelation(Relation r) {
    relations_.push_back(std::move(r));
    syncChildren();
}

void WorkArea::dropRelationsTo(int child) {
    std::erase_if(relations_, [child](const Relation& r) { return r.child == child; });
}

void WorkArea::syncChildren() {
    // A child related back to an ancestor would move it again and again.
    static int depth = 0;
    if (depth > 64) return;
    ++depth;
    struct Leave {
        ~Leave() { --depth; }
    } leave;
    for (size_t i = 0; i < relations_.size(); ++i) {
        const Relation& r = relations_[i];
        WorkArea* child = areaAt(r.child);
        if (!child) continue;
        Item key = evalHere(r.key);
        child->relationMove(key, r.scoped);
    }
}

void WorkArea::relationMove(const Item& key, bool) {
    flushRecord();
    if (controlling_) {
        bool f = false;
        positionAt(controlling_->seek(key, false, false, &f));
        eof_ = bof_ = atPhantom();
        found_ = f && !eof_;
        return;
    }
    positionAt(key.isNumeric() && key.asInt() > 0 ? uint32_t(key.asInt()) : 0);
    eof_ = bof_ = atPhantom();
    found_ = !eof_;
}

// --- scans ------------------------------------------------------------------------------

Item WorkArea::evalHere(const Item& block) {
    AreaSwitch here(number_);
    return evalBlock(block, {});
}

bool WorkArea::test(const Item& block) {
    if (!block.isBlock()) return true;
    Item r = evalHere(block);
    return r.isLogical() && r.asBool();
}

bool WorkArea::locate(const Scope& s) {
    locateFor_ = s.forBlock;
    if (s.record) {
        goTo(*s.record);
        found_ = !eof_ && test(s.forBlock);
        return found_;
    }
    if (!s.rest && s.whileBlock.isNil() && !s.next) goTop();
    int64_t left = s.next ? *s.next : -1;
    bool hit = false;
    while (!eof_) {
        if (s.next && left-- <= 0) break;
        if (s.whileBlock.isBlock() && !test(s.whileBlock)) break;
        if (test(s.forBlock)) {
            hit = true;
            break;
        }
        skip(1);
    }
    found_ = hit;
    return hit;
}

bool WorkArea::continueLocate() {
    if (!locateFor_.isBlock()) {
        found_ = false;
        return false;
    }
    skip(1);
    while (!eof_) {
        if (test(locateFor_)) {
            found_ = true;
            return true;
        }
        skip(1);
    }
    found_ = false;
    return false;
}

void WorkArea::eval(const Item& block, const Scope& s) {
    if (s.record) {
        goTo(*s.record);
        if (!eof_ && test(s.forBlock)) evalHere(block);
        return;
    }
    if (!s.rest && s.whileBlock.isNil() && !s.next) goTop();
    int64_t left = s.next ? *s.next : -1;
    while (!eof_) {
        if (s.next && left-- <= 0) break;
        if (s.whileBlock.isBlock() && !test(s.whileBlock)) break;
        if (test(s.forBlock)) evalHere(block);
        skip(1);
    }
}

// --- maintenance --------------------------------------------------------------------------

bool WorkArea::requireExclusive() {
    if (!table_->shared()) return true;
    raise(DriverError{driver().name, EG_SHARED, kSubShared, table_->path()});
    return false;
}

bool WorkArea::pack(BuildProgress* progress) {
    if (!requireExclusive() || !flushRecord()) return false;
    bool ok = table_->pack();
    for (auto& o : orders_) progress ? o->reindex(*progress) : o->rebuild();
    goTop();
    return ok;
}

bool WorkArea::zap() {
    if (!requireExclusive() || !flushRecord()) return false;
    bool ok = table_->zap();
    for (auto& o : orders_) o->rebuild();
    goTop();
    return ok;
}

void WorkArea::close() {
    if (!table_) return;
    flushRecord();
    controlling_ = nullptr;
    orders_.clear();
    table_->close();
    table_.reset();
}

}  // namespace ts::rdd
