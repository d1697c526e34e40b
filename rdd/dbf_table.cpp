#include "rdd/dbf_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "rdd/byte_order.h"
#include "rdd/dbf_fields.h"
#include "rdd/file_names.h"
#include "rdd/rdd_error.h"
#include "runtime/datetime.h"
#include "runtime/set.h"

namespace ts::rdd {

namespace {

constexpr uint8_t kEofByte = 0x1A;
// Row-version counters live in the descriptor's reserved bytes.
constexpr size_t kRowVersionAt = 24;
constexpr size_t kAutoIncAt = 19;


void today(int& y, int& m, int& d) noexcept {
    int32_t jd, ms;
    dt::now(jd, ms);
    dt::civil(jd, y, m, d);
}

MemoType memoTypeOf(const TableLayout& l, const Driver& driver) noexcept {
    switch (l.version) {
        case 0x83: case 0x86: case 0x8B: return MemoType::Dbt;
        case 0xF5: case 0xF6: case 0x30: case 0x31: case 0x32: return MemoType::Fpt;
        case 0xE5: return MemoType::Smt;
        default: return driver.memoType;
    }
}

// The file a path names, through symbolic links: a file replaced by a
// fresh one is replaced where it lies.
std::string realPathOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

void keepPermissions(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::permissions(to, std::filesystem::status(from, ec).permissions(), ec);
}

bool hasVariant(const TableLayout& l) noexcept {
    for (const auto& f : l.fields)
        if (f.type == 'V') return true;
    return false;
}

// A pack renames its packed memo file into place and then its packed table,
// both written and synced before the first rename. A writer that died
// between the two renames left the new memo file under the old table and
// the packed table beside it; the one way to read either is to finish the
// second rename. That the packed memo file is gone says the first rename
// happened; the packed table is taken only when it is whole.
bool packStoppedBetweenRenames(const std::string& table, const std::string& memo, const TableLayout& layout) {
    const std::string packed = realPathOf(table) + ".pack";
    if (!fileExists(packed) || fileExists(realPathOf(memo) + ".pack")) return false;
    int err = 0;
    OsFile f = OsFile::open(packed, false, &err);
    uint8_t start[32], end = 0;
    if (!f.valid() || f.readAt(0, start, 32) != 32) return false;
    HeaderStart hs = parseHeaderStart(start);
    uint64_t records = uint64_t(hs.headerLen) + uint64_t(hs.recCount) * hs.recordLen;
    return hs.headerLen == layout.headerLen && hs.recordLen == layout.recordLen &&
           f.size() == (long long)(records + 1) && f.readAt(records, &end, 1) == 1 && end == kEofByte;
}

}  // namespace

DbfTable::~DbfTable() {
    try {
        close();
    } catch (...) {
        // An error while closing during unwinding has nobody left to hear it.
    }
}

std::unique_ptr<DbfTable> DbfTable::open(const std::string& path, Driver& driver, bool shared, bool readOnly,
                                         OpenResult* result) {
    return open(path, driver, shared, readOnly, driver.takePassword(), result);
}

std::unique_ptr<DbfTable> DbfTable::open(const std::string& path, Driver& driver, bool shared, bool readOnly,
                                         const std::string& password, OpenResult* result) {
    *result = OpenResult::Failed;
    const std::string& sub = driver.name;
    int osCode = 0;
    OsFile f = openTableFile(sub, kSubOpen, path, !readOnly, !shared, &osCode);
    if (!f.valid()) {
        if (osCode == 32) *result = OpenResult::SharingViolation;
        return nullptr;
    }
    long long size = f.size();
    uint8_t start[32];
    if (size < 32 || f.readAt(0, start, 32) != 32) {
        raise(DriverError{sub, EG_CORRUPTION, kSubCorrupt, path});
        return nullptr;
    }
    HeaderStart hs = parseHeaderStart(start);
    std::vector<uint8_t> hdr(hs.headerLen < 32 ? 32 : hs.headerLen);
    long long got = f.readAt(0, hdr.data(), hdr.size());
    std::unique_ptr<DbfTable> t(new DbfTable());
    std::string why;
    if (got < 32 || !parseLayout(hdr.data(), size_t(got), t->layout_, why)) {
        raise(DriverError{sub, EG_CORRUPTION, kSubCorrupt, path});
        return nullptr;
    }
    t->file_ = std::move(f);
    if (!shared && !readOnly) t->file_.gatherWrites(true);
    t->file_.mapForReads();
    t->driver_ = &driver;
    t->shared_ = shared;
    t->readOnly_ = readOnly;
    t->count_ = t->wholeRecords(size);
    // A writer that died between adding its record and counting it left the
    // header behind the file; the record counts, and an exclusive writer
    // puts the count right when it commits.
    t->headerDirty_ = !shared && !readOnly && hs.recCount < t->count_;
    t->encrypted_ = isEncryptedVersion(t->layout_.version);
    t->setPassword(password);
    if (t->layout_.usesMemo()) {
        MemoType mt = hasVariant(t->layout_) ? MemoType::Fpt : memoTypeOf(t->layout_, driver);
        // Holding the table's open lock, no packer can be at work on it;
        // another opener may finish the rename first.
        if (packStoppedBetweenRenames(path, memoPathFor(path, mt), t->layout_)) {
            int err = replaceFile(realPathOf(path) + ".pack", realPathOf(path));
            if (err && err != ENOENT) {
                raise(DriverError{sub, EG_OPEN, kSubOpen, path, {}, err});
                return nullptr;
            }
            t.reset();
            return open(path, driver, shared, readOnly, password, result);
        }
        t->memo_ = MemoFile::open(memoPathFor(path, mt), mt, shared, readOnly, sub);
        if (!t->memo_) return nullptr;
    }
    bool bag = (t->layout_.tableFlags & 0x01) && fileExists(withExtension(path, driver.indexExt));
    t->locks_ = rdd::lockLayout(driver.effectiveLockScheme(), bag, t->layout_.headerLen, t->layout_.recordLen);
    t->rec_.assign(t->layout_.recordLen, ' ');
    t->recNo_ = t->count_ + 1;
    blankRecord(t->layout_, t->rec_.data());
    *result = OpenResult::Ok;
    return t;
}

bool DbfTable::create(const std::string& path, Driver& driver, const TableLayout& layoutIn) {
    TableLayout layout = layoutIn;
    if (!driver.takePassword().empty() && !layout.usesMemo()) layout.version = versionMarked(layout.version, true);
    int err = 0;
    OsFile f = OsFile::create(path, &err);
    if (!f.valid()) {
        raise(DriverError{driver.name, EG_CREATE, kSubCreate, path, {}, err});
        return false;
    }
    int y, m, d;
    today(y, m, d);
    std::vector<uint8_t> h = encodeHeader(layout, 0, y, m, d);
    h.push_back(kEofByte);
    if (!f.writeAt(0, h.data(), h.size())) {
        raise(DriverError{driver.name, EG_WRITE, kSubWrite, path, {}, errno});
        return false;
    }
    if (!layout.usesMemo()) return true;
    bool variant = hasVariant(layout);
    MemoType mt = variant ? MemoType::Fpt : memoTypeOf(layout, driver);
    int version = variant ? kMemoSix : driver.memoVersion;
    uint32_t bs = mt == MemoType::Dbt ? 512 : driver.newMemoBlockSize();
    auto memo = MemoFile::create(memoPathFor(path, mt), mt, version, bs, false, driver.name, &err);
    if (!memo) {
        raise(DriverError{driver.name, EG_CREATE, kSubCreate, memoPathFor(path, mt), {}, err});
        return false;
    }
    return true;
}

uint32_t DbfTable::refreshCount() noexcept {
    long long size = file_.size();
    if (size >= 0) count_ = wholeRecords(size);
    return count_;
}

uint32_t DbfTable::wholeRecords(long long fileSize) const noexcept {
    uint64_t room = uint64_t(fileSize) > layout_.headerLen ? uint64_t(fileSize) - layout_.headerLen : 0;
    return uint32_t(std::min<uint64_t>(room / layout_.recordLen, UINT32_MAX));
}

bool DbfTable::load(uint32_t recno) {
    if (dirty_ && !flush()) return false;
    if (shared_ && (recno > count_ || recno == 0)) refreshCount();
    if (recno < 1 || recno > count_) {
        recNo_ = count_ + 1;
        blankRecord(layout_, rec_.data());
        return true;
    }
    recNo_ = recno;
    if (readRecord(recno, rec_.data())) return true;
    if (recno <= count_) return false;
    // The record went with the part of the file another program cut off:
    // it is past the end now, as the reference takes it, not an error.
    recNo_ = count_ + 1;
    return true;
}

bool DbfTable::markStructuralIndex(bool on) {
    uint8_t flags = on ? uint8_t(layout_.tableFlags | 0x01) : uint8_t(layout_.tableFlags & ~0x01);
    if (flags == layout_.tableFlags) return true;
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (!file_.writeAt(28, &flags, 1)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    layout_.tableFlags = flags;
    return true;
}

bool DbfTable::readRecord(uint32_t recno, uint8_t* out) {
    if (!readStored(recno, out)) return false;
    decodeRecord(out, key());
    return true;
}

void DbfTable::decodeRecord(uint8_t* rec, const SixKey* key) const noexcept {
    if (rec[0] != 'D' && rec[0] != 'E') return;
    rec[0] = rec[0] == 'D' ? '*' : ' ';
    if (key) key->decipher(rec + 1, layout_.recordLen - 1);
}

bool DbfTable::readStored(uint32_t recno, uint8_t* out) {
    const uint32_t recLen = layout_.recordLen;
    if (readAheadDepth_ > 0) {
        if (recno < runFirst_ || recno >= runFirst_ + runCount_) {
            constexpr uint32_t kRunBytes = 256 * 1024;
            uint32_t want = std::min(std::max<uint32_t>(1, kRunBytes / recLen), count_ >= recno ? count_ - recno + 1 : 1);
            run_.resize(size_t(want) * recLen);
            long long got = file_.readAt(recordOffset(recno), run_.data(), run_.size());
            runFirst_ = recno;
            runCount_ = got > 0 ? uint32_t(uint64_t(got) / recLen) : 0;
        }
        if (recno < runFirst_ + runCount_) {
            std::memcpy(out, run_.data() + size_t(recno - runFirst_) * recLen, recLen);
            return true;
        }
    }
    long long n = file_.readAt(recordOffset(recno), out, recLen);
    if (n == (long long)recLen) return true;
    blankRecord(layout_, out);
    if (n < 0) {
        raiseIo(EG_READ, kSubRead);
    } else if (!shared_ || recno <= refreshCount()) {
        raise(DriverError{driver_->name, EG_CORRUPTION, kSubCorrupt, file_.path()});
    }
    return false;
}

const uint8_t* DbfTable::storedBytes(const uint8_t* plain) {
    if (!key_) return plain;
    stored_.assign(plain, plain + layout_.recordLen);
    stored_[0] = plain[0] == '*' ? 'D' : 'E';
    key_->encipher(stored_.data() + 1, stored_.size() - 1);
    return stored_.data();
}

bool DbfTable::writeRecord(uint32_t recno, const uint8_t* plain) {
    const uint8_t* bytes = storedBytes(plain);
    if (!file_.writeAt(recordOffset(recno), bytes, layout_.recordLen)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    if (recno >= runFirst_ && recno < runFirst_ + runCount_)
        std::memcpy(run_.data() + size_t(recno - runFirst_) * layout_.recordLen, bytes, layout_.recordLen);
    modified_ = true;
    return true;
}

void DbfTable::raiseIo(int genCode, int subCode) {
    int os = errno;
    raise(DriverError{driver_->name, genCode, subCode, file_.path(), {}, os});
}

Item DbfTable::getField(size_t index) {
    return decodeField(layout_, layout_.fields[index], rec_.data(), memo_.get());
}

bool DbfTable::canWrite() {
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (recNo_ < 1 || recNo_ > count_) return false;
    if (shared_ && !fileLocked_ && !recordLocked(recNo_)) {
        raise(DriverError{driver_->name, EG_UNLOCKED, kSubUnlocked, file_.path()});
        return false;
    }
    return true;
}

PutResult DbfTable::storeField(size_t index, const Item& value) {
    PutResult r = encodeField(layout_, layout_.fields[index], rec_.data(), value, memo_.get());
    if (r == PutResult::Ok) dirty_ = true;
    return r;
}

bool DbfTable::putField(size_t index, const Item& value) {
    if (!canWrite()) return false;
    PutResult r = storeField(index, value);
    if (r == PutResult::Ok) return true;
    const FieldDesc& f = layout_.fields[index];
    if (r == PutResult::DataType)
        raise(DriverError{driver_->name, EG_DATATYPE, kSubDataType, file_.path(), f.name});
    else
        raise(DriverError{driver_->name, EG_DATAWIDTH, kSubDataWidth, file_.path(), f.name});
    return false;
}

bool DbfTable::setDeleted(bool on) {
    if (!canWrite()) return false;
    rec_[0] = on ? '*' : ' ';
    dirty_ = true;
    return true;
}

void DbfTable::stampAutomatic() {
    bool anyRowVersion = false;
    for (const auto& f : layout_.fields) {
        if (f.type == '=') {
            int32_t jd, ms;
            dt::now(jd, ms);
            putTimestamp(rec_.data() + f.offset, jd, ms);
        } else if (f.type == '^') {
            anyRowVersion = true;
        }
    }
    if (!anyRowVersion) return;
    if (shared_) {
        file_.lock(locks_.appendPos, 1, true, true);
        readAutoCounters();
    }
    for (size_t i = 0; i < layout_.fields.size(); ++i) {
        FieldDesc& f = layout_.fields[i];
        if (f.type != '^') continue;
        uint32_t v = le32(f.raw + kRowVersionAt) + 1;
        put32(f.raw + kRowVersionAt, v);
        putInteger(rec_.data() + f.offset, 8, v);
        if (shared_) writeDescriptor(i);
    }
    if (shared_) file_.unlock(locks_.appendPos, 1);
    headerDirty_ = headerDirty_ || !shared_;
}

bool DbfTable::flush() {
    if (!dirty_) return true;
    dirty_ = false;
    stampAutomatic();
    bool ok = writeRecord(recNo_, rec_.data());
    if (memo_) memo_->settle(ok);
    return ok;
}

bool DbfTable::readAutoCounters() {
    size_t pos = 32;
    for (auto& f : layout_.fields) {
        if (f.type == '+' || f.type == '^') {
            uint8_t d[32];
            if (file_.readAt(pos, d, 32) != 32) return false;
            std::memcpy(f.raw + kAutoIncAt, d + kAutoIncAt, 13);
        }
        pos += 32;
    }
    return true;
}

bool DbfTable::writeDescriptor(size_t index) {
    if (!file_.writeAt(32 + 32 * index, layout_.fields[index].raw, 32)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    return true;
}

bool DbfTable::writeHeaderCount() {
    uint8_t b[7];
    int y, m, d;
    today(y, m, d);
    encodeUpdateDate(layout_, b, y, m, d);
    put32(b + 3, count_);
    if (!file_.writeAt(1, b, sizeof b)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    return true;
}

bool DbfTable::append(bool releaseLocks) {
    if (dirty_ && !flush()) return false;
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (releaseLocks) {
        for (uint32_t r : locked_)
            if (shared_) file_.unlock(locks_.recordPos(r), 1);
        locked_.clear();
    }
    bool autoInc = false;
    for (const auto& f : layout_.fields) autoInc = autoInc || f.type == '+';
    if (!shared_) {
        if (count_ == UINT32_MAX) return false;
        blankRecord(layout_, rec_.data());
        recNo_ = ++count_;
        for (auto& f : layout_.fields) {
            if (f.type != '+') continue;
            uint32_t next = le32(f.raw + kAutoIncAt);
            putInteger(rec_.data() + f.offset, f.len, next);
            put32(f.raw + kAutoIncAt, next + (f.raw[23] ? f.raw[23] : 1));
        }
        headerDirty_ = true;
        dirty_ = true;
        return true;
    }
    // The new record's lock is refused while another program holds the
    // file lock: the append fails with an error a program may default.
    bool appendLocked = file_.lock(locks_.appendPos, 1, true, true);
    uint32_t recno = refreshCount() + 1;
    if (!appendLocked || (!fileLocked_ && !file_.lock(locks_.recordPos(recno), 1, true, false))) {
        if (appendLocked) file_.unlock(locks_.appendPos, 1);
        raise(DriverError{driver_->name, EG_APPENDLOCK, kSubAppendLock, {}, {}, 0, true});
        return false;
    }
    blankRecord(layout_, rec_.data());
    if (autoInc) {
        readAutoCounters();
        for (size_t i = 0; i < layout_.fields.size(); ++i) {
            FieldDesc& f = layout_.fields[i];
            if (f.type != '+') continue;
            uint32_t next = le32(f.raw + kAutoIncAt);
            putInteger(rec_.data() + f.offset, f.len, next);
            put32(f.raw + kAutoIncAt, next + (f.raw[23] ? f.raw[23] : 1));
            writeDescriptor(i);
        }
    }
    // The record before the count: a reader never meets a counted record
    // that is not there, and a writer that dies in between leaves the old,
    // consistent count.
    bool ok = writeRecord(recno, rec_.data());
    if (ok) {
        count_ = recno;
        ok = writeHeaderCount();
    }
    file_.unlock(locks_.appendPos, 1);
    if (!ok) {
        if (!fileLocked_) file_.unlock(locks_.recordPos(recno), 1);
        return false;
    }
    recNo_ = recno;
    if (!fileLocked_) locked_.push_back(recno);
    dirty_ = false;
    return true;
}

bool DbfTable::recordLocked(uint32_t recno) const noexcept {
    return std::find(locked_.begin(), locked_.end(), recno) != locked_.end();
}

bool DbfTable::lockRecord(uint32_t recno) {
    if (!shared_ || fileLocked_) return true;
    if (recordLocked(recno)) return true;
    if (!file_.lock(locks_.recordPos(recno), 1, true, false)) return false;
    locked_.push_back(recno);
    return true;
}

void DbfTable::unlockRecord(uint32_t recno) {
    auto it = std::find(locked_.begin(), locked_.end(), recno);
    if (it == locked_.end()) return;
    if (recno == recNo_ && dirty_) flush();
    file_.unlock(locks_.recordPos(recno), 1);
    locked_.erase(it);
}

void DbfTable::unlockAll() {
    if (dirty_) flush();
    if (shared_) {
        for (uint32_t r : locked_) file_.unlock(locks_.recordPos(r), 1);
        if (fileLocked_) file_.unlock(locks_.fileStart, locks_.fileLen);
    }
    locked_.clear();
    fileLocked_ = false;
}

bool DbfTable::lockFile() {
    if (!shared_ || fileLocked_) {
        fileLocked_ = true;
        return true;
    }
    if (!file_.lock(locks_.fileStart, locks_.fileLen, true, false)) {
        // A refused file lock gives up the record locks too, so that two
        // programs each holding a record and asking for the file do not
        // wait on each other for ever.
        for (uint32_t r : locked_) file_.unlock(locks_.recordPos(r), 1);
        locked_.clear();
        return false;
    }
    // Record locks inside the range merged into the file lock; those outside
    // it are released as a file lock replaces record locks.
    for (uint32_t r : locked_) {
        uint64_t pos = locks_.recordPos(r);
        if (pos < locks_.fileStart || pos >= locks_.fileStart + locks_.fileLen) file_.unlock(pos, 1);
    }
    locked_.clear();
    fileLocked_ = true;
    return true;
}

void DbfTable::setIndexOpen(bool open) noexcept {
    locks_ = rdd::lockLayout(locks_.scheme, open, layout_.headerLen, layout_.recordLen);
}

bool DbfTable::writeClosingHeader() {
    if (!writeHeaderCount()) return false;
    for (size_t i = 0; i < layout_.fields.size(); ++i)
        if (layout_.fields[i].type == '+' || layout_.fields[i].type == '^')
            if (!writeDescriptor(i)) return false;
    uint8_t eof = kEofByte;
    if (!file_.writeAt(recordOffset(count_ + 1), &eof, 1)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    return true;
}

bool DbfTable::commit(bool sync) {
    if (!file_.valid()) return true;
    if (dirty_ && !flush()) return false;
    if (!shared_ && (modified_ || headerDirty_)) {
        if (!writeClosingHeader()) return false;
        headerDirty_ = false;
    }
    if (memo_) memo_->flush();
    if (sync && modified_) {
        file_.sync();
        if (memo_) memo_->file().sync();
    }
    return true;
}

void DbfTable::close() {
    if (!file_.valid()) return;
    if (!readOnly_) {
        commit(settings().hardCommit);
        if (shared_ && modified_) {
            uint8_t b[3];
            int y, m, d;
            today(y, m, d);
            encodeUpdateDate(layout_, b, y, m, d);
            file_.writeAt(1, b, 3);
        }
    }
    unlockAll();
    memo_.reset();
    file_.close();
}

bool DbfTable::setPassword(std::string_view password) {
    if (!takesPassword()) return false;
    key_ = SixKey::fromPassword(password);
    return true;
}

bool DbfTable::encryptAll(std::string_view password) {
    if (shared_ || readOnly_ || !takesPassword()) return false;
    if (encrypted_) return true;
    if (dirty_ && !flush()) return false;
    std::optional<SixKey> from = key_;
    if (auto given = SixKey::fromPassword(password)) key_ = given;
    return rewriteAll(from) && writeVersion(true);
}

bool DbfTable::decryptAll(std::string_view password) {
    if (!encrypted_) return true;
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (shared_ && !fileLocked_) {
        raise(DriverError{driver_->name, EG_UNLOCKED, kSubUnlocked, file_.path()});
        return false;
    }
    if (dirty_ && !flush()) return false;
    std::optional<SixKey> from = SixKey::fromPassword(password);
    if (!from) from = key_;
    key_.reset();
    return rewriteAll(from) && writeVersion(false);
}

// Every record read with the key from and written with the key set.
bool DbfTable::rewriteAll(const std::optional<SixKey>& from) {
    if (shared_) refreshCount();
    ReadAhead pass(*this);
    std::vector<uint8_t> rec(layout_.recordLen);
    for (uint32_t r = 1; r <= count_; ++r) {
        if (!readStored(r, rec.data())) return false;
        decodeRecord(rec.data(), from ? &*from : nullptr);
        if (!writeRecord(r, rec.data())) return false;
    }
    return true;
}

bool DbfTable::writeVersion(bool encrypted) {
    uint8_t v = versionMarked(layout_.version, encrypted);
    if (v != layout_.version && !file_.writeAt(0, &v, 1)) {
        raiseIo(EG_WRITE, kSubWrite);
        return false;
    }
    layout_.version = v;
    encrypted_ = encrypted;
    modified_ = true;
    return true;
}

void DbfTable::lastUpdate(int& year, int& month, int& day) {
    uint8_t b[3] = {};
    file_.readAt(1, b, 3);
    year = 1900 + b[0];
    month = b[1];
    day = b[2];
}

// ZAP writes the empty table beside the old one and renames it over it, and
// then does the same with the memo file. Each swap is atomic, and the table
// goes first: a crash leaves the full table, or the empty table with the old
// memo file, never a header counting records that are gone. The old files'
// blocks are freed when their last handle closes; that costs milliseconds
// for a big table, and it stays on the caller's thread because nothing in
// the runtime may run on another one.
bool DbfTable::zap() {
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (dirty_ && !flush()) return false;
    dirty_ = false;
    std::vector<uint8_t> empty(layout_.headerLen);
    if (file_.readAt(0, empty.data(), empty.size()) != (long long)empty.size()) {
        raise(DriverError{driver_->name, EG_CORRUPTION, kSubCorrupt, file_.path()});
        return false;
    }
    put32(empty.data() + 4, 0);
    empty.push_back(kEofByte);
    const std::string path = file_.path(), real = realPathOf(path), fresh = real + ".zap";
    int err = 0;
    OsFile f = OsFile::create(fresh, &err);
    if (!f.valid()) {
        raise(DriverError{driver_->name, EG_CREATE, kSubCreate, fresh, {}, err});
        return false;
    }
    keepPermissions(path, fresh);
    if (!f.writeAt(0, empty.data(), empty.size()) || (err = replaceFile(fresh, real)) != 0) {
        if (!err) err = errno;
        f.close();
        removeFile(fresh);
        raise(DriverError{driver_->name, EG_WRITE, kSubWrite, path, {}, err});
        return false;
    }
    OsFile reopened = OsFile::open(path, true, &err);
    f.close();
    if (!reopened.valid() || !reopened.lockWhole(true)) {
        raise(DriverError{driver_->name, EG_OPEN, kSubOpen, path, {}, reopened.valid() ? 32 : err, reopened.valid()});
        return false;
    }
    reopened.gatherWrites(true);
    reopened.mapForReads();
    file_ = std::move(reopened);
    count_ = 0;
    modified_ = headerDirty_ = true;
    recNo_ = 1;
    blankRecord(layout_, rec_.data());
    if (memo_ && !zapMemo()) return false;
    return writeClosingHeader();
}

bool DbfTable::zapMemo() {
    const std::string path = memo_->path(), real = realPathOf(path), fresh = real + ".zap";
    MemoType type = memo_->type();
    int err = 0;
    auto empty = MemoFile::create(fresh, type, memo_->version(), memo_->blockSize(), false, driver_->name, &err);
    if (!empty) {
        raise(DriverError{driver_->name, EG_CREATE, kSubCreate, fresh, {}, err});
        return false;
    }
    empty->flush();
    empty.reset();
    keepPermissions(path, fresh);
    if ((err = replaceFile(fresh, real)) != 0) {
        removeFile(fresh);
        raise(DriverError{driver_->name, EG_WRITE, kSubWrite, path, {}, err});
        return false;
    }
    memo_->file().close();
    memo_ = MemoFile::open(path, type, false, false, driver_->name);
    return memo_ != nullptr;
}

// PACK writes the packed table (and its memo file) beside the old one and
// renames them into place, the memo file first: a writer killed before the
// renames leaves the old table whole, after them the new one, and between
// them the next open finishes the job (packStoppedBetweenRenames). Compacting
// in place instead would leave records moved over others, or pointing into a
// memo file that never arrived, when the writer dies half-way.
bool DbfTable::pack() {
    if (readOnly_) {
        raise(DriverError{driver_->name, EG_READONLY, kSubReadOnly, file_.path()});
        return false;
    }
    if (dirty_ && !flush()) return false;
    // The header goes across as it stands once its counters are written.
    if (!writeClosingHeader()) return false;
    std::vector<uint8_t> header(layout_.headerLen);
    if (file_.readAt(0, header.data(), header.size()) != (long long)header.size()) {
        raise(DriverError{driver_->name, EG_CORRUPTION, kSubCorrupt, file_.path()});
        return false;
    }
    const std::string path = file_.path(), real = realPathOf(path), packedPath = real + ".pack";
    std::string memoPath, memoReal, freshPath;
    // Memo values move to a fresh file in record order, so the packed memo
    // file holds only live values, from its first block on.
    std::unique_ptr<MemoFile> fresh;
    int err = 0;
    if (memo_) {
        memoPath = memo_->path();
        memoReal = realPathOf(memoPath);
        freshPath = memoReal + ".pack";
        fresh = MemoFile::create(freshPath, memo_->type(), memo_->version(), memo_->blockSize(), true, driver_->name, &err);
        if (!fresh) {
            raise(DriverError{driver_->name, EG_CREATE, kSubCreate, freshPath, {}, err});
            return false;
        }
    }
    OsFile packed = OsFile::create(packedPath, &err);
    // Until the renames the old files are untouched: a failure drops the new ones.
    auto discard = [&] {
        packed.close();
        fresh.reset();
        removeFile(packedPath);
        if (memo_) removeFile(freshPath);
        return false;
    };
    auto failed = [&](const std::string& file, int genCode, int subCode, int os) {
        discard();
        raise(DriverError{driver_->name, genCode, subCode, file, {}, os});
        return false;
    };
    if (!packed.valid()) return failed(packedPath, EG_CREATE, kSubCreate, err);
    packed.gatherWrites(true);
    keepPermissions(path, packedPath);

    uint32_t to = 0;
    {
        ReadAhead pass(*this);
        std::vector<uint8_t> rec(layout_.recordLen);
        for (uint32_t from = 1; from <= count_; ++from) {
            if (!readRecord(from, rec.data())) return discard();
            if (rec[0] == '*') continue;
            ++to;
            if (fresh) {
                for (const auto& f : layout_.fields) {
                    if (f.isMemo()) {
                        uint32_t block = memoRef(f, rec.data());
                        if (block) putMemoRef(f, rec.data(), fresh->write(0, memo_->read(block)));
                    } else if (f.type == 'V') {
                        VariantValue v = variantLayout(f, rec.data());
                        if (v.memoBlock) {
                            uint32_t block = fresh->writeRaw(memo_->readRaw(v.memoBlock, v.memoLen));
                            put32(rec.data() + f.offset + f.len - 6, block);
                        }
                    }
                }
            }
            if (!packed.writeAt(recordOffset(to), storedBytes(rec.data()), layout_.recordLen))
                return failed(packedPath, EG_WRITE, kSubWrite, errno);
        }
    }
    put32(header.data() + 4, to);
    const uint8_t eof = kEofByte;
    if (!packed.writeAt(0, header.data(), header.size()) || !packed.writeAt(recordOffset(to + 1), &eof, 1) ||
        !packed.sync())
        return failed(packedPath, EG_WRITE, kSubWrite, errno);
    if (fresh) {
        fresh->flush();
        if (!fresh->file().sync()) return failed(freshPath, EG_WRITE, kSubWrite, errno);
        if ((err = replaceFile(freshPath, memoReal)) != 0) return failed(memoPath, EG_WRITE, kSubWrite, err);
    }
    // Once the memo file is in place the packed table beside it is what the
    // next open takes, so it stays even when its own rename fails.
    if ((err = replaceFile(packedPath, real)) != 0) {
        if (!fresh) discard();
        raise(DriverError{driver_->name, EG_WRITE, kSubWrite, path, {}, err});
        return false;
    }
    if (fresh) {
        MemoType type = memo_->type();
        fresh.reset();
        memo_ = MemoFile::open(memoPath, type, false, false, driver_->name);
        if (!memo_) return false;
    }
    // The whole-file lock of an exclusive open moves to the new file.
    OsFile reopened = OsFile::open(path, true, &err);
    packed.close();
    if (!reopened.valid() || !reopened.lockWhole(true)) {
        raise(DriverError{driver_->name, EG_OPEN, kSubOpen, path, {}, reopened.valid() ? 32 : err, reopened.valid()});
        return false;
    }
    reopened.gatherWrites(true);
    reopened.mapForReads();
    file_ = std::move(reopened);
    count_ = to;
    modified_ = headerDirty_ = true;
    recNo_ = count_ + 1;
    blankRecord(layout_, rec_.data());
    return true;
}

}  // namespace ts::rdd
