#include "rdd/cdx_order.h"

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

constexpr uint16_t kNumberKeySize = 8;

// A double as 8 big-endian bytes that compare like the numbers: the sign
// bit set for non-negative values, every bit inverted for negative ones.
std::string doubleKey(double d) {
    if (d == 0) d = 0;  // -0 sorts with 0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, bits >>= 8) out[size_t(i)] = char(bits & 0xFF);
    return out;
}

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

}  // namespace

std::optional<std::string> cdxSeekBytes(const Item& value, char type, uint16_t size) {
    switch (type) {
        case 'C':
            if (!value.isString()) return std::nullopt;
            return std::string(value.str().substr(0, size));
        case 'N':
            if (!value.isNumeric()) return std::nullopt;
            return doubleKey(value.asDouble());
        case 'D':
            if (!value.isDateTime()) return std::nullopt;
            return doubleKey(double(value.julian()));
        case 'T':
            if (!value.isDateTime()) return std::nullopt;
            return doubleKey(double(value.julian()) + double(value.millis()) / double(dt::kMillisPerDay));
        case 'L':
            if (!value.isLogical()) return std::nullopt;
            return std::string(1, value.asBool() ? 'T' : 'F');
        default: return std::nullopt;
    }
}

std::vector<std::unique_ptr<CdxOrder>> CdxOrder::open(WorkArea& area, const std::string& path) {
    std::vector<std::unique_ptr<CdxOrder>> result;
    std::shared_ptr<CdxFile> file = CdxFile::open(path, area.table().shared());
    if (!file) return result;
    for (size_t i = 0; i < file->tags().size(); ++i) {
        const CdxTag& tag = file->tags()[i];
        std::unique_ptr<CdxOrder> o(new CdxOrder(area));
        o->file_ = file;
        o->tag_ = i;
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
        if (!type || (*type != 'C' && *type != 'L' && tag.keySize != kNumberKeySize)) {
            raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, path});
            return {};
        }
        o->type_ = *type;
        if (!o->load()) return {};
        result.push_back(std::move(o));
    }
    return result;
}

bool CdxOrder::load() {
    char fill = type_ == 'C' ? ' ' : '\0';
    if (!file_->readEntries(tag_, fill, entries_)) return false;
    // A key pointing past the table's records would walk into the phantom
    // record again and again.
    uint32_t count = area_.table().recCount();
    for (const NtxEntry& e : entries_)
        if (e.recno > count) {
            entries_.clear();
            raise(DriverError{"DBFCDX", EG_CORRUPTION, kSubCorrupt, file_->path()});
            return false;
        }
    if (descending_) std::reverse(entries_.begin(), entries_.end());
    index();
    return true;
}

void CdxOrder::index() {
    uint32_t highest = 0;
    for (const NtxEntry& e : entries_) highest = std::max(highest, e.recno);
    position_.assign(highest + 1u, 0);
    for (size_t i = 0; i < entries_.size(); ++i) position_[entries_[i].recno] = uint32_t(i + 1);
    cursor_ = 0;
}

void CdxOrder::rebuild() {
    // The bag cannot be rewritten yet; cdxAllowsWrite() keeps PACK and ZAP
    // from getting here.
    ErrorInfo info;
    info.subSystem = "DBFCDX";
    info.genCode = EG_UNSUPPORTED;
    info.subCode = kSubWrite;
    info.description = "CDX index update not supported yet";
    info.fileName = bagPath_;
    launchError(makeError(info));
}

std::optional<std::string> CdxOrder::currentKey() {
    if (!inFor()) return std::nullopt;
    std::optional<std::string> key = cdxSeekBytes(area_.evalHere(keyBlock_), type_, keySize_);
    if (key && type_ == 'C') key->resize(keySize_, ' ');
    return key;
}

// --- positions ---------------------------------------------------------------------

bool CdxOrder::before(const NtxEntry& a, const std::string& key, uint32_t recno) const noexcept {
    int c = a.key.compare(key);
    if (descending_) return c > 0 || (c == 0 && a.recno > recno);
    return c < 0 || (c == 0 && a.recno < recno);
}

size_t CdxOrder::locate(uint32_t recno, size_t* insertAt) {
    constexpr size_t npos = size_t(-1);
    if (recno < position_.size() && position_[recno]) return cursor_ = position_[recno] - 1;
    // A record the order leaves out: where its key would go.
    DbfTable& table = area_.table();
    if (table.recNo() != recno) table.load(recno);
    std::optional<std::string> key = currentKey();
    if (!key) {
        *insertAt = entries_.size();
        return npos;
    }
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const NtxEntry& e) { return before(e, *key, recno); });
    *insertAt = size_t(it - entries_.begin());
    return npos;
}

std::optional<std::string> CdxOrder::seekBytes(const Item& value) const {
    return cdxSeekBytes(value, type_, keySize_);
}

Item CdxOrder::keyItem(const std::string& bytes) const {
    if (type_ == 'L') return Item::logical(bytes == "T");
    return cdxKeyValue(bytes, type_);
}

// --- the work area's side -----------------------------------------------------------------

void openStructuralBag(WorkArea& area) {
    if (area.driver().name != "DBFCDX" || !settings().autOpen) return;
    std::string path = withExtension(area.table().path(), area.driver().indexExt);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    auto opened = CdxOrder::open(area, path);
    if (opened.empty()) return;
    // Record locks lie where the reference puts them with an index open.
    area.table().setIndexOpen(true);
    for (auto& o : opened) area.orders().push_back(std::move(o));
    int autOrder = settings().autOrder;
    if (autOrder > 0 && size_t(autOrder) <= area.orders().size())
        area.setControlling(area.orders()[size_t(autOrder - 1)].get());
}

bool cdxAllowsWrite(WorkArea& area) {
    for (const auto& o : area.orders()) {
        auto* cdx = dynamic_cast<CdxOrder*>(o.get());
        if (!cdx) continue;
        ErrorInfo info;
        info.subSystem = area.driver().name;
        info.genCode = EG_UNSUPPORTED;
        info.subCode = kSubWrite;
        info.description = "CDX index update not supported yet";
        info.fileName = cdx->bagPath();
        launchError(makeError(info));
        return false;
    }
    return true;
}

}  // namespace ts::rdd
