/*
 * Produces a JSON description of a table and its orders, and a plain-text integrity report, both
 * through withTable(), which opens the table shared and read-only in a new work area.
 * describeTable() first reads an optional probe file. A Describer then appends sections in a fixed
 * order: files, settings, memo, header, structure, records with digests, and orders. For each
 * order it gives walk, sampled keys, integrity verdict and, when probes are given, seeks and
 * scopes. JSON is written by hand: bytes as Windows-1252 characters through jsonText() and floats
 * in shortest form through pyFloat(). Most order facts come from calling the runtime's own
 * functions on the selected area.
 */
#include "rdd/dbf_describe.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "rdd/cdx_file.h"
#include "rdd/cdx_order.h"
#include "rdd/dbf_fields.h"
#include "rdd/file_names.h"
#include "rdd/md5.h"
#include "rdd/ntx_order.h"
#include "rdd/order_verify.h"
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "rdd/table_info.h"
#include "rdd/table_verify.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/array.h"
#include "runtime/hash.h"
#include "runtime/set.h"

namespace ts::rdd {

namespace {

std::string fileName(const std::string& path) { return std::string(fileNameOf(path)); }

// Whether two paths name one file, however they are spelt.
bool sameFile(const std::string& a, const std::string& b) {
    // Equal text needs no lookup. Otherwise both paths are resolved with realpath, and a path that
    // cannot be resolved, such as a missing file, counts as a different file.
    if (a == b) return true;
    char ra[PATH_MAX], rb[PATH_MAX];
    return ::realpath(a.c_str(), ra) && ::realpath(b.c_str(), rb) && std::strcmp(ra, rb) == 0;
}

// The byte of a .cdx that its readers lock for reading and its writers for
// writing, whatever the table's lock scheme.
constexpr uint64_t kCdxLockOffset = 0x7FFFFFFE;

// The file's size in bytes, or -1 when it cannot be opened.
long long sizeOf(const std::string& path) {
    int err = 0;
    OsFile f = OsFile::open(path, false, &err);
    return f.valid() ? f.size() : -1;
}

// Lower-case hex, two digits per byte, high half first, so the byte 0xA5 gives "a5".
std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
std::string hexOf(std::string_view s) { return hexOf(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A JSON string of bytes read as Windows-1252 characters, so the text is
// exact whatever the bytes.
std::string jsonText(std::string_view bytes) {
    // Looked up once. When the code page is not found, every byte from 0x80 up is written as its
    // own value, U+0080 to U+00FF.
    static const cdp::CodePage* cp1252 = cdp::find("ESWIN");
    std::string out = "\"";
    char buf[8];
    for (unsigned char c : bytes) {
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            continue;
        }
        unsigned u = c >= 0x80 && cp1252 ? unsigned(cp1252->unicode[c]) : c;
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out += buf;
    }
    out += '"';
    return out;
}

// The shortest text that reads back as d, much as Python writes floats;
// JSON has no infinities or NaN: null stands for them.
std::string pyFloat(double d) {
    // Takes the shortest scientific form to_chars gives and splits it into bare digits and a
    // decimal exponent. The digits are laid out in plain notation for exponents from -4 to 15, and
    // scientific notation is kept otherwise. For example, 1234.5 has digits 12345 and exponent 3
    // and is written 1234.5, while 0.0001 has exponent -4 and is written 0.0001.
    if (!std::isfinite(d)) return "null";
    // Zero keeps its sign, so negative zero is written -0.0.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    size_t e = sci.find('e');
    int exp = std::atoi(sci.c_str() + e + 1);
    std::string mant = sci.substr(0, e);
    bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out = neg ? "-" : "";
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0." + std::string(size_t(-exp - 1), '0') + digits;
        } else if (size_t(exp) + 1 >= digits.size()) {
            out += digits + std::string(size_t(exp) + 1 - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
        }
        return out;
    }
    // Beyond that range comes the first digit, the rest after a point, and the exponent with at
    // least two digits, as in 1.5e-07 or 2.5e20.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    // A positive exponent goes without its sign, which JSON leaves optional
    // and the language's own JSON reader does not take.
    std::snprintf(buf, sizeof buf, exp < 0 ? "e-%02d" : "e%02d", exp < 0 ? -exp : exp);
    return out + buf;
}

std::string integerText(int64_t v) { return std::to_string(v); }

std::string boolText(bool b) { return b ? "true" : "false"; }

// "YYYYMMDDhhmmssfff", "" for the empty timestamp.
std::string stampText(int32_t jd, int32_t ms) {
    // Both parts zero make the empty timestamp; a zero day with a time still gets eight zeros for
    // the date. Milliseconds since midnight are split into hours, minutes, seconds and
    // milliseconds, so 45296789 gives 123456789.
    if (jd == 0 && ms == 0) return "";
    std::string date = jd ? dt::dtos(jd) : "00000000";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return date + buf;
}

std::string dateText(int32_t jd) { return jd ? dt::dtos(jd) : ""; }

// The exact value of a scaled binary integer, as a float.
std::string exactScaled(int64_t v, uint32_t dec) {
    // The integer's digits get a point dec places from the right and are read back as a double, so
    // the text is pyFloat's. -12345 with dec 4 gives -1.2345. Zeros go in front first, so 5 with
    // dec 2 becomes 0.05. The unsigned magnitude keeps the most negative int64 from overflowing.
    if (dec == 0) return integerText(v);
    uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string digits = std::to_string(mag);
    while (digits.size() <= dec) digits.insert(0, "0");
    std::string text = (v < 0 ? "-" : "") + digits.substr(0, digits.size() - dec) + "." + digits.substr(digits.size() - dec);
    return pyFloat(std::strtod(text.c_str(), nullptr));
}

std::string numericValue(const FieldDesc& f, const uint8_t* p) {
    // Leading blanks are dropped. A field without decimals whose text holds no point or exponent
    // is written as an integer, anything else as a float; blank text reads as zero.
    std::string raw(reinterpret_cast<const char*>(p), f.len);
    size_t a = raw.find_first_not_of(' ');
    std::string t = a == std::string::npos ? "" : raw.substr(a);
    if (f.dec == 0 && t.find_first_of(".eE") == std::string::npos) return integerText(std::strtoll(t.c_str(), nullptr, 10));
    return pyFloat(std::strtod(t.c_str(), nullptr));
}

// A probe file is another program's JSON: read by the standard's rules (an
// exponent may carry its sign, numbers keep every digit), not as the
// language's own JSON functions read text.
Item itemOf(const nlohmann::json& j) {
    using Kind = nlohmann::json::value_t;
    // Signed and unsigned integers stay apart here; an unsigned value too large for int64 becomes
    // a double.
    switch (j.type()) {
        case Kind::boolean: return Item::logical(j.get<bool>());
        case Kind::number_integer: return Item::integer(j.get<int64_t>());
        case Kind::number_unsigned: {
            uint64_t u = j.get<uint64_t>();
            return u <= uint64_t(INT64_MAX) ? Item::integer(int64_t(u)) : Item::number(double(u));
        }
        case Kind::number_float: return Item::number(j.get<double>());
        case Kind::string: return Item(std::string_view(j.get_ref<const std::string&>()));
        case Kind::array: {
            Item a = Array::make();
            for (const auto& e : j) a.arr().push(itemOf(e));
            return a;
        }
        // Objects become hashes keyed by their member names, their values converted in turn.
        case Kind::object: {
            Item h = Hash::make();
            for (const auto& [k, v] : j.items()) h.hsh().set(Item(std::string_view(k)), itemOf(v));
            return h;
        }
        default: return Item();
    }
}

// Integers are written as integers; every other number goes through pyFloat.
std::string itemNumber(const Item& v) {
    if (v.isInteger()) return integerText(v.asInt());
    return pyFloat(v.asDouble());
}

// Holds the open area, its table, the options and the parsed probe document, and appends each
// section to out. Every section ends with ",\n" except the closing "intact" member written by
// ordersPart. cdxBags caches bags that are opened again only to read tag headers.
struct Describer {
    WorkArea& area;
    DbfTable& t;
    const DescribeOptions& opt;
    const Item& probeDoc;
    std::string out;

    void key(const char* k) { out += std::string("\"") + k + "\": "; }

    // A reference of 0, or a table without a memo file, gives empty text. For FPT memos the stored
    // block header's type and length are added when they can be read.
    std::string memoJson(const FieldDesc& f, const uint8_t* rec) {
        uint32_t ref = memoRef(f, rec);
        std::string value = ref && t.memo() ? t.memo()->read(ref) : std::string();
        std::string s = "{\"text\": " + jsonText(value) + ", \"hex\": \"" + hexOf(value) + "\", \"len\": " +
                        std::to_string(value.size()) + ", \"ref\": " + std::to_string(ref) + ", \"ref_raw\": \"" +
                        hexOf(rec + f.offset, f.len) + "\"";
        uint32_t type, len;
        if (ref && t.memo() && t.memo()->type() == MemoType::Fpt && t.memo()->blockHeader(ref, type, len))
            s += ", \"block_type\": " + std::to_string(type) + ", \"block_len\": " + std::to_string(len);
        return s + "}";
    }

    // Each field type has its own shape. Character fields keep text and hex, N and F fields the
    // parsed value and raw text, binary integers and currency the exact scaled value beside what
    // the runtime read, and other types the runtime's value with raw hex.
    std::string fieldJson(size_t i, const uint8_t* rec) {
        const FieldDesc& f = t.layout().fields[i];
        const uint8_t* p = rec + f.offset;
        std::string raw = "\"" + hexOf(p, f.len) + "\"";
        switch (f.type) {
            case 'C':
                return "{\"text\": " + jsonText(std::string_view(reinterpret_cast<const char*>(p), f.len)) + ", \"hex\": " + raw + "}";
            case 'N': case 'F':
                return "{\"value\": " + numericValue(f, p) + ", \"raw\": " +
                       jsonText(std::string_view(reinterpret_cast<const char*>(p), f.len)) + "}";
            case 'D': return "\"" + dateText(t.getField(i).julian()) + "\"";
            case 'L': return boolText(t.getField(i).asBool());
            case 'M': case 'W': case 'P': case 'G': return memoJson(f, rec);
            case 'Q': {
                Item v = t.getField(i);
                return "{\"text\": " + jsonText(v.str()) + ", \"hex\": \"" + hexOf(v.str()) + "\", \"len\": " +
                       std::to_string(v.strLen()) + ", \"raw\": " + raw + "}";
            }
            case 'I': case '+': case '^': case 'Y': {
                // Currency always scales by 4 decimals, '^' by none, and other binary integers by
                // the field's own decimals.
                uint32_t dec = f.type == 'Y' ? 4 : f.type == '^' ? 0 : f.dec;
                Item v = t.getField(i);
                std::string read = v.isInteger() ? integerText(v.asInt()) : pyFloat(v.asDouble());
                return "{\"value\": " + exactScaled(getInteger(p, f.len), dec) + ", \"read\": " + read + ", \"raw\": " + raw + "}";
            }
            case 'B': {
                double d;
                // The 8 stored bytes are copied straight into a double in the machine's byte
                // order.
                std::memcpy(&d, p, 8);
                return "{\"value\": " + pyFloat(d) + ", \"raw\": " + raw + "}";
            }
            case '@': case '=': case 'T': {
                Item v = t.getField(i);
                return "{\"value\": \"" + stampText(v.julian(), v.millis()) + "\", \"raw\": " + raw + "}";
            }
            case 'V': {
                Item v = t.getField(i);
                std::string value;
                // A variant field is written by the type letter of the value read; any type other
                // than text, number, date or logical is written as null.
                char vt = v.typeLetter();
                if (vt == 'C')
                    value = "{\"text\": " + jsonText(v.str()) + ", \"hex\": \"" + hexOf(v.str()) + "\"}";
                else if (vt == 'N')
                    value = itemNumber(v);
                else if (vt == 'D')
                    value = "\"" + dateText(v.julian()) + "\"";
                else if (vt == 'L')
                    value = boolText(v.asBool());
                else
                    value = "null";
                return "{\"valtype\": \"" + std::string(1, vt) + "\", \"value\": " + value + ", \"raw\": " + raw + "}";
            }
            default: return "null";
        }
    }

    // The compact value of a field in a sampled row: the raw text of character and numeric fields,
    // a [reference, text] pair for memos, and hex for the rest.
    std::string sampleValue(size_t i, const uint8_t* rec) {
        const FieldDesc& f = t.layout().fields[i];
        const uint8_t* p = rec + f.offset;
        std::string_view bytes(reinterpret_cast<const char*>(p), f.len);
        switch (f.type) {
            case 'C': case 'N': case 'F': return jsonText(bytes);
            case 'D': return "\"" + dateText(t.getField(i).julian()) + "\"";
            case 'L': return boolText(t.getField(i).asBool());
            case 'M': case 'W': case 'P': case 'G': {
                uint32_t ref = memoRef(f, rec);
                std::string value = ref && t.memo() ? t.memo()->read(ref) : std::string();
                return "[" + std::to_string(ref) + "," + jsonText(value) + "]";
            }
            default: return "\"" + hexOf(p, f.len) + "\"";
        }
    }

    void files() {
        std::vector<std::string> bags;
        std::string structural = withExtension(t.path(), t.driver().indexExt);
        // The structural bag is listed first. It appears only when bit 0 of the header's table
        // flags is set, the driver's extension is .cdx and the file exists.
        if ((t.layout().tableFlags & 0x01) && t.driver().indexExt == ".cdx" && fileExists(structural)) bags.push_back(structural);
        // A bag named again with the table (the structural one, or one given
        // twice) opens once, so it is listed once.
        for (const auto& i : opt.indexes) {
            bool listed = false;
            for (const auto& b : bags) listed = listed || sameFile(b, i);
            if (!listed) bags.push_back(i);
        }
        std::string memo = t.memo() ? t.memo()->path() : std::string();
        key("files");
        out += "{\"table\": " + jsonText(fileName(t.path())) + ", \"memo\": " + (memo.empty() ? "null" : jsonText(fileName(memo))) +
               ", \"indexes\": [";
        for (size_t i = 0; i < bags.size(); ++i) out += (i ? ", " : "") + jsonText(fileName(bags[i]));
        out += "], \"sizes\": {" + jsonText(fileName(t.path())) + ": " + std::to_string(sizeOf(t.path()));
        if (!memo.empty()) out += ", " + jsonText(fileName(memo)) + ": " + std::to_string(sizeOf(memo));
        for (const auto& b : bags) out += ", " + jsonText(fileName(b)) + ": " + std::to_string(sizeOf(b));
        out += "}},\n";
    }

    // lock_scheme, lock_offset and table_type are what dbInfo() reports for the open area, written
    // beside the driver's own lock scheme.
    void settingsPart() {
        key("settings");
        out += "{\"codepage\": " + jsonText(cdp::current().id) + ", \"set_deleted_default\": " + boolText(settings().deleted) +
               ", \"set_exact\": " + boolText(settings().exact) + ", \"rdd_lock_scheme\": " + std::to_string(t.driver().lockScheme) +
               ", \"lock_scheme\": " + std::to_string(dbInfo(area, kDbiLockScheme, Item()).asInt()) +
               ", \"lock_offset\": " + std::to_string(dbInfo(area, kDbiLockOffset, Item()).asInt()) +
               ", \"table_type\": " + std::to_string(dbInfo(area, kDbiTableType, Item()).asInt()) +
               ", \"encrypted\": " + boolText(dbInfo(area, kDbiIsEncrypted, Item()).asBool()) + "},\n";
    }

    void memoPart() {
        key("memo");
        MemoFile* m = t.memo();
        if (!m) {
            out += "null,\n";
            return;
        }
        // Up to 16 header bytes are read; header_hex holds only as many as were read, or nothing
        // when the read failed.
        uint8_t h[16] = {};
        long long n = m->file().readAt(0, h, 16);
        out += "{\"file\": " + jsonText(fileName(m->path())) + ", \"type\": \"" + (m->type() == MemoType::Fpt ? "FPT" : "DBT") +
               "\", \"block_size\": " + std::to_string(m->blockSize()) + ", \"version\": " + std::to_string(m->version()) +
               ", \"file_size\": " + std::to_string(m->file().size()) + ", \"header_hex\": \"" + hexOf(h, n > 0 ? size_t(n) : 0) +
               "\"},\n";
    }

    void headerPart() {
        uint8_t h[32] = {};
        t.file().readAt(0, h, 32);
        HeaderStart hs = parseHeaderStart(h);
        long long size = t.file().size();
        // The data area ends after reccount_header records past the header: a 130-byte header and
        // 3 records of 25 bytes end at 205. The byte found there, when the file reaches past that
        // point, is eof_byte; otherwise it stays null.
        uint64_t dataEnd = uint64_t(t.layout().headerLen) + uint64_t(hs.recCount) * t.layout().recordLen;
        std::string eof = "null";
        uint8_t b;
        if ((long long)dataEnd < size && t.file().readAt(dataEnd, &b, 1) == 1) eof = std::to_string(b);
        int y, m, d;
        t.lastUpdate(y, m, d);
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", y, m, d);
        key("header");
        out += "{\"version_byte\": " + std::to_string(h[0]) + ", \"version_hex\": \"" + hexOf(h, 1) + "\", \"last_update\": \"" +
               date + "\", \"last_update_raw\": \"" + hexOf(h + 1, 3) + "\", \"reccount_header\": " + std::to_string(hs.recCount) +
               ", \"lastrec\": " + std::to_string(area.recCount()) + ", \"header_len\": " + std::to_string(hs.headerLen) +
               ", \"record_len\": " + std::to_string(hs.recordLen) +
               ", \"dbinfo_header_len\": " + std::to_string(dbInfo(area, kDbiGetHeaderSize, Item()).asInt()) +
               ", \"dbinfo_record_len\": " + std::to_string(dbInfo(area, kDbiGetRecSize, Item()).asInt()) +
               ", \"table_flags\": " + std::to_string(h[28]) + ", \"codepage_byte\": " + std::to_string(h[29]) +
               ", \"field_count\": " + std::to_string(area.fieldCount()) + ", \"file_size\": " + std::to_string(size) +
               ", \"data_end\": " + std::to_string(dataEnd) + ", \"eof_byte\": " + eof +
               ", \"header_terminator_at\": " + std::to_string(t.layout().terminatorAt()) + ", \"header_hex\": \"" + hexOf(h, 32) +
               "\"},\n";
    }

    // hidden selects the layout used for the null-flags field: its type is left out, and len and
    // dec follow header_type instead of preceding it.
    static std::string descriptor(const FieldDesc& f, bool hidden) {
        std::string s = "{\"name\": " + jsonText(f.name);
        if (!hidden) s += ", \"type\": \"" + std::string(1, f.type) + "\", \"len\": " + std::to_string(f.len) + ", \"dec\": " + std::to_string(f.dec);
        s += ", \"header_type\": \"" + std::string(1, f.headerType) + "\"";
        if (hidden) s += ", \"len\": " + std::to_string(f.len) + ", \"dec\": " + std::to_string(f.dec);
        s += ", \"offset\": " + std::to_string(f.offset) + ", \"flags\": " + std::to_string(f.flags) + ", \"descriptor_hex\": \"" +
             hexOf(f.raw, 32) + "\"}";
        return s;
    }

    void structurePart() {
        key("structure");
        out += "[\n";
        const auto& fs = t.layout().fields;
        for (size_t i = 0; i < fs.size(); ++i) out += "  " + descriptor(fs[i], false) + (i + 1 < fs.size() ? ",\n" : "\n");
        out += "],\n";
        key("hidden_fields");
        out += "[";
        // Only the null-flags field is listed among the hidden fields; the array stays empty
        // without one.
        if (t.layout().nullFlags) out += descriptor(*t.layout().nullFlags, true);
        out += "],\n";
    }

    // fullRecords decides full output when given; otherwise the record count is compared against
    // fullLimit. Every record is visited and feeds the digests, whether or not it is printed. The
    // sample keeps records 1 to 100, every tenth one and the last 100: of 1000 records that means
    // 1 to 100, 110 to 900 in steps of ten, and 901 to 1000.
    void records() {
        uint32_t count = area.recCount();
        bool full = opt.fullRecords ? *opt.fullRecords : count <= opt.fullLimit;
        const auto& fs = t.layout().fields;
        size_t recLen = t.layout().recordLen;
        key("records_format");
        out += full ? "\"full\",\n" : "\"sample\",\n";
        if (!full) {
            key("columns");
            out += "[";
            for (size_t i = 0; i < fs.size(); ++i) out += (i ? ", " : "") + jsonText(fs[i].name);
            out += "],\n";
            key("records_sample_rule");
            out += "\"recno <= 100 or recno > lastrec - 100 or recno % 10 == 0\",\n";
        }
        key("records");
        out += "[\n";
        std::vector<uint8_t> stored(recLen);
        std::vector<uint32_t> deleted;
        Md5 buffers;
        Md5 memos;
        bool anyMemo = false;
        for (const auto& f : fs) anyMemo = anyMemo || f.isMemo();
        bool first = true;
        for (uint32_t r = 1; r <= count; ++r) {
            // Records are reached through the work area, so rec is the buffer as the table reads
            // it, decrypted when the table is encrypted.
            area.goTo(r);
            const uint8_t* rec = t.record();
            // A deleted record's first byte is '*'.
            bool del = rec[0] == '*';
            if (del) deleted.push_back(r);
            buffers.update(rec, recLen);
            for (size_t i = 0; i < fs.size(); ++i) {
                if (!fs[i].isMemo()) continue;
                uint32_t ref = memoRef(fs[i], rec);
                std::string value = ref && t.memo() ? t.memo()->read(ref) : std::string();
                // Each memo value enters the digest after its length in 4 little-endian bytes, so
                // the pair "ab","c" and the pair "a","bc" give different digests.
                uint8_t len[4] = {uint8_t(value.size()), uint8_t(value.size() >> 8), uint8_t(value.size() >> 16), uint8_t(value.size() >> 24)};
                memos.update(len, 4);
                memos.update(value);
            }
            // std::min keeps count - 100 from wrapping around for tables of fewer than 100
            // records, where every record then passes.
            if (!full && !(r <= 100 || r > count - std::min<uint32_t>(count, 100) || r % 10 == 0)) continue;
            out += first ? "" : ",\n";
            first = false;
            if (!full) {
                out += "[" + std::to_string(r) + "," + boolText(del);
                for (size_t i = 0; i < fs.size(); ++i) out += "," + sampleValue(i, rec);
                out += "]";
                continue;
            }
            out += "{\"recno\": " + std::to_string(r) + ", \"deleted\": " + boolText(del);
            // Raw bytes are read from the file itself only while the count is within rawLimit; an
            // encrypted table also shows the decrypted buffer beside them.
            if (count <= opt.rawLimit) {
                t.file().readAt(uint64_t(t.layout().headerLen) + uint64_t(r - 1) * recLen, stored.data(), recLen);
                out += ", \"raw\": \"" + hexOf(stored.data(), recLen) + "\"";
                if (t.encrypted()) out += ", \"decrypted\": \"" + hexOf(rec, recLen) + "\"";
            }
            out += ", \"fields\": {";
            for (size_t i = 0; i < fs.size(); ++i) out += (i ? ", " : "") + jsonText(fs[i].name) + ": " + fieldJson(i, rec);
            out += "}}";
        }
        out += first ? "],\n" : "\n],\n";
        key("deleted_recnos");
        out += "[";
        for (size_t i = 0; i < deleted.size(); ++i) out += (i ? "," : "") + std::to_string(deleted[i]);
        out += "],\n";

        Md5 data;
        // The data area digest covers knownCount() records as stored on disk, read 64 KiB at a
        // time; a short or failed read ends it early.
        uint64_t from = t.layout().headerLen, to = from + uint64_t(t.knownCount()) * recLen;
        std::vector<uint8_t> chunk(1 << 16);
        while (from < to) {
            size_t n = size_t(std::min<uint64_t>(chunk.size(), to - from));
            long long got = t.file().readAt(from, chunk.data(), n);
            if (got <= 0) break;
            data.update(chunk.data(), size_t(got));
            from += uint64_t(got);
        }
        key("digests");
        out += "{\"record_count\": " + std::to_string(count) + ", \"deleted_count\": " + std::to_string(deleted.size()) +
               ", \"data_area_md5\": \"" + data.hex() + "\", \"record_buffers_md5\": \"" + buffers.hex() +
               "\", \"memo_values_md5\": " + (anyMemo ? "\"" + memos.hex() + "\"" : std::string("null")) + "},\n";
    }

    // --- orders ------------------------------------------------------------

    static Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

    // A missing member, or a document that is not a hash, gives one shared NIL item, so probe
    // lookups can chain without checks.
    static const Item& member(const Item& h, std::string_view k) {
        static const Item nil;
        const Item* v = h.isHash() ? h.hsh().get(Item(k)) : nullptr;
        return v ? *v : nil;
    }

    // Turns pairs of hex digits into bytes; an odd digit at the end is ignored.
    static std::string unhex(std::string_view hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        return bytes;
    }

    // ordKeyVal() as the fixtures write key values.
    static std::string keyJson(const Item& v) {
        if (v.isString()) return "{\"text\": " + jsonText(v.str()) + ", \"hex\": \"" + hexOf(v.str()) + "\"}";
        // The timestamp test comes before the date test so a timestamp is not written as a bare
        // date.
        if (v.isTimestamp()) return "\"" + stampText(v.julian(), v.millis()) + "\"";
        if (v.isDateTime()) return "\"" + dateText(v.julian()) + "\"";
        if (v.isLogical()) return boolText(v.asBool());
        // A CDX key is a double, written exactly.
        if (v.isNumeric()) return v.isInteger() ? integerText(v.asInt()) : pyFloat(v.asDouble());
        return "null";
    }

    // A probe's key written back as the probe file gives it, and the value
    // a program seeks with.
    static std::string probeKeyJson(const Item& k) {
        // A key given as an object carries its bytes as hex, and its text is rebuilt from those
        // bytes.
        if (k.isHash()) {
            std::string hex = member(k, "hex").toStdString();
            return "{\"text\": " + jsonText(unhex(hex)) + ", \"hex\": \"" + hex + "\"}";
        }
        if (k.isString()) return jsonText(k.str());
        if (k.isLogical()) return boolText(k.asBool());
        if (k.isNumeric()) return itemNumber(k);
        return "null";
    }
    // Date and timestamp keys come as text and are turned into values through dt::stod and
    // dt::stot, empty text giving the empty date or timestamp. Hex objects give the raw bytes, and
    // anything else is sought as given.
    static Item probeKey(const Item& k, char keyType) {
        if (k.isHash()) return Item(unhex(member(k, "hex").str()));
        if (k.isString() && keyType == 'D') return Item::date(k.str().empty() ? 0 : dt::stod(k.toStdString()));
        if (k.isString() && keyType == 'T') {
            int32_t jd = 0, ms = 0;
            if (!k.str().empty()) dt::stot(k.toStdString(), jd, ms);
            return Item::timestamp(jd, ms);
        }
        return k;
    }

    static std::string integrityJson(const OrderIntegrity& v) {
        std::string s = "{\"intact\": " + boolText(v.intact) + ", \"entries\": " + std::to_string(v.entries) +
                        ", \"expected_entries\": " + std::to_string(v.expectedEntries) + ", \"keycount\": " +
                        std::to_string(v.keycount) + ", \"keycount_matches\": " + boolText(v.keycountMatches) +
                        ", \"backward_walk_matches\": " + boolText(v.backwardWalkMatches) +
                        ", \"strict_sequence_matches\": " + boolText(v.strictSequenceMatches) + ", \"rule\": " + jsonText(v.rule);
        // The count of missing unique keys appears only for UNIQUE orders.
        if (v.unique) s += ", \"unique_keys_missing\": " + std::to_string(v.uniqueKeysMissing);
        s += ", \"mismatches\": [";
        for (size_t i = 0; i < v.mismatches.size(); ++i) s += (i ? ", " : "") + jsonText(v.mismatches[i]);
        return s + "]}";
    }

    // Each seek sets the probe's SET DELETED, starts from record 1, and calls DBSEEK with the
    // probe's softseek and last flags; RECNO() and EOF() then report where it landed.
    void seeksJson(const Item& probes, char keyType) {
        out += ",\n   \"seeks\": [";
        for (size_t i = 0; probes.isArray() && i < probes.arr().size(); ++i) {
            const Item& p = probes.arr()[i];
            bool del = member(p, "set_deleted").asBool(), soft = member(p, "softseek").asBool(), last = member(p, "last").asBool();
            call("SET", {int(kSetDeleted), del});
            call("DBGOTO", {1});
            bool found = call("DBSEEK", {probeKey(member(p, "key"), keyType), soft, last}).asBool();
            out += std::string(i ? "," : "") + "\n    {\"key\": " + probeKeyJson(member(p, "key")) + ", \"note\": " +
                   jsonText(member(p, "note").str()) + ", \"set_deleted\": " + boolText(del) + ", \"softseek\": " + boolText(soft) +
                   ", \"last\": " + boolText(last) + ", \"found\": " + boolText(found) + ", \"recno\": " +
                   std::to_string(call("RECNO").asInt()) + ", \"eof\": " + boolText(call("EOF").asBool()) + "}";
        }
        out += "]";
    }

    void scopesJson(const Item& probes, char keyType) {
        out += ",\n   \"scopes\": [";
        for (size_t i = 0; probes.isArray() && i < probes.arr().size(); ++i) {
            const Item& p = probes.arr()[i];
            const Item& top = member(p, "top");
            const Item& bottom = member(p, "bottom");
            bool del = member(p, "set_deleted").asBool();
            call("SET", {int(kSetDeleted), del});
            // Both scopes are set, NIL leaving an end open. The key count and the first and last
            // records are read, then both scopes are cleared, so each probe sees only its own
            // bounds.
            call("ORDSCOPE", {0, top.isNil() ? Item() : probeKey(top, keyType)});
            call("ORDSCOPE", {1, bottom.isNil() ? Item() : probeKey(bottom, keyType)});
            int64_t count = call("ORDKEYCOUNT").asInt();
            call("DBGOTOP");
            int64_t first = call("RECNO").asInt();
            // empty is EOF() right after going to the top, before DBGOBOTTOM moves the record.
            bool empty = call("EOF").asBool();
            call("DBGOBOTTOM");
            int64_t lastRecno = call("RECNO").asInt();
            call("ORDSCOPE", {0, Item()});
            call("ORDSCOPE", {1, Item()});
            out += std::string(i ? "," : "") + "\n    {\"note\": " + jsonText(member(p, "note").str()) + ", \"top\": " + probeKeyJson(top) +
                   ", \"bottom\": " + probeKeyJson(bottom) + ", \"set_deleted\": " + boolText(del) + ", \"keycount\": " +
                   std::to_string(count) + ", \"first_recno\": " + std::to_string(first) + ", \"last_recno\": " +
                   std::to_string(lastRecno) + ", \"empty\": " + boolText(empty) + "}";
        }
        out += "]";
    }

    // What the index file states about an order, as the fixtures list it.
    struct OrderFacts {
        char keyType = 'C';
        uint32_t keySize = 0;
        uint32_t keyDec = 0;
        uint32_t pageSize = 0;
        int indexType = 0;       // 1 NTX, 3 compound (a CDX bag or a multi-tag NTX file)
        uint64_t lockOffset = 0;
        bool equalKeysByRecno = false;
    };

    // Bags read again for what their orders do not keep, by path.
    std::vector<std::pair<std::string, std::shared_ptr<CdxFile>>> cdxBags;

    // The stored key size of a CDX tag: a character key keeps only its
    // value, which is short of the size when the tag is empty, so the tag
    // header is read. 0 when the bag cannot be read again.
    uint32_t cdxKeySize(const CdxOrder& o, const std::string& tag) {
        // A bag opened here is kept in cdxBags by path, so later tags of it reuse it; it is opened
        // shared and for reading only.
        std::shared_ptr<CdxFile> bag;
        for (const auto& [path, file] : cdxBags)
            if (path == o.bagPath()) bag = file;
        if (!bag) {
            bag = CdxFile::open(o.bagPath(), true);
            cdxBags.emplace_back(o.bagPath(), bag);
        }
        if (bag)
            for (const CdxTag& t : bag->tags())
                if (t.name == tag) return t.keySize;
        return 0;
    }

    std::optional<OrderFacts> orderFacts(Order* order, const std::string& tag) {
        OrderFacts f;
        // NTX facts come from the order's own key format; a file that holds several tags reports
        // index type 3.
        if (auto* o = dynamic_cast<NtxOrder*>(order)) {
            f.keyType = o->format().type;
            f.keySize = o->format().size;
            f.keyDec = o->format().dec;
            f.pageSize = kNtxPageSize;
            f.indexType = o->file() && o->file()->multiTag() ? 3 : 1;
            f.lockOffset = kNtxLockOffset;
            return f;
        }
        if (auto* o = dynamic_cast<CdxOrder*>(order)) {
            // Numbers, dates and timestamps are kept as doubles of 8 bytes
            // without decimals; the record number is part of every key.
            f.keyType = o->keyType();
            f.keySize = cdxKeySize(*o, tag);
            f.keyDec = 0;
            f.pageSize = kCdxPageSize;
            f.indexType = 3;
            f.lockOffset = kCdxLockOffset;
            f.equalKeysByRecno = true;
            return f;
        }
        return std::nullopt;
    }

    // Every NTX or CDX order: its header facts, the walk, sampled keys, the
    // integrity verdict and, given a probe file, its seeks and scopes.
    void ordersPart() {
        // SET DELETED is switched off for the walks and the earlier setting is restored at the
        // end. It is switched off again for each order because seek and scope probes change it.
        const Item& probeOrders = member(probeDoc, "orders");
        Item wasDeleted = call("SET", {int(kSetDeleted), false});
        key("orders");
        out += "[";
        bool allIntact = true;
        bool firstOrder = true;
        auto& orders = area.orders();
        for (size_t n = 1; n <= orders.size(); ++n) {
            // Orders without NTX or CDX facts are skipped, but n still counts them, so order
            // numbers match ORDSETFOCUS.
            auto* o = dynamic_cast<KeyedOrder*>(orders[n - 1].get());
            if (!o) continue;
            call("SET", {int(kSetDeleted), false});
            call("ORDSETFOCUS", {int(n)});
            // The tag name comes from ORDNAME() after focus moves to order n, and is also used to
            // find the CDX tag header.
            std::string tag = call("ORDNAME").toStdString();
            std::optional<OrderFacts> facts = orderFacts(o, tag);
            if (!facts) continue;
            const OrderFacts& f = *facts;
            out += std::string(firstOrder ? "" : ",") + "\n  {\"order\": " + std::to_string(n) + ", \"bag\": " +
                   jsonText(fileName(o->bagPath())) + ", \"tag\": " + jsonText(tag) + ", \"key\": " +
                   jsonText(o->keyText()) + ", \"for\": " + jsonText(o->forText()) + ", \"unique\": " + boolText(o->unique()) +
                   ", \"descending\": " + boolText(call("ORDDESCEND").asBool()) + ", \"key_type\": \"" +
                   std::string(1, f.keyType) + "\", \"key_size\": " + std::to_string(f.keySize) + ", \"key_dec\": " +
                   std::to_string(f.keyDec) + ", \"keycount\": " + std::to_string(call("ORDKEYCOUNT").asInt()) +
                   ", \"page_size\": " + std::to_string(f.pageSize) + ", \"index_type\": " + std::to_string(f.indexType) +
                   ", \"custom\": false, \"lock_offset\": " + std::to_string(f.lockOffset) +
                   ", \"equal_keys_by_recno\": " + boolText(f.equalKeysByRecno);
            firstOrder = false;

            // The verdict of every order is combined into the closing "intact" member.
            OrderIntegrity v = verifyOrder(int(n));
            allIntact = allIntact && v.intact;
            out += ",\n   \"recnos\": [";
            for (size_t i = 0; i < v.recnos.size(); ++i) out += (i ? "," : "") + std::to_string(v.recnos[i]);
            out += "],\n   \"keys\": [";
            size_t total = v.recnos.size();
            bool firstKey = true;
            for (size_t pos = 1; pos <= total; ++pos) {
                // Keys are sampled at positions 1 to 20, every hundredth and the last 20, each
                // reached with ORDKEYGOTO: of 250 keys, positions 1 to 20, 100, 200 and 231 to
                // 250.
                if (!(pos <= 20 || pos % 100 == 0 || pos + 20 > total)) continue;
                call("ORDKEYGOTO", {Item(int64_t(pos))});
                out += std::string(firstKey ? "" : ",") + "\n    {\"pos\": " + std::to_string(pos) + ", \"recno\": " +
                       std::to_string(call("RECNO").asInt()) + ", \"key\": " + keyJson(call("ORDKEYVAL")) + "}";
                firstKey = false;
            }
            out += "],\n   \"integrity\": " + integrityJson(v);
            // Probe entries match orders by position in the probe file's "orders" array, so the
            // nth entry serves order n.
            const Item& probes = probeOrders.isArray() && n <= probeOrders.arr().size() ? probeOrders.arr()[n - 1] : Item();
            if (probes.isHash()) {
                seeksJson(member(probes, "seeks"), f.keyType);
                scopesJson(member(probes, "scopes"), f.keyType);
            }
            out += "}";
        }
        call("SET", {int(kSetDeleted), wasDeleted});
        // With no order described, the array closes right after its opening bracket.
        out += firstOrder ? "],\n" : "\n],\n";
        key("intact");
        out += boolText(allIntact) + "\n";
    }
};

}  // namespace

namespace {

// Opens the table in a new work area with its index files, runs fn on the
// area, and closes it again. False when the table or an index did not open.
template <class Fn>
bool withTable(const std::string& path, const DescribeOptions& opt, Fn&& fn) {
    // The table is always opened shared and read-only, in a new area under the alias DESCRIBED.
    // From then on the Close guard closes it and reselects the earlier area on every return, a
    // failed ORDLISTADD included.
    UseOptions use;
    use.newArea = true;
    use.driver = opt.driver;
    use.file = path;
    use.alias = "DESCRIBED";
    use.shared = true;
    use.readOnly = true;
    int previous = currentAreaNumber();
    Driver* driver = driverByName(opt.driver);
    if (!driver) return false;
    // The password goes to the open, as a program's pending password does,
    // so nothing is read before the key is set.
    driver->pendingPassword = opt.password;
    bool opened = useArea(use);
    // The pending password is cleared whether or not the open succeeded, so it does not reach a
    // later open.
    driver->pendingPassword.clear();
    if (!opened) {
        selectArea(previous);
        return false;
    }
    int number = currentAreaNumber();
    struct Close {
        int number, previous;
        ~Close() {
            closeArea(number);
            selectArea(previous);
        }
    } close{number, previous};
    // Each named index is added with ORDLISTADD, as a program would; one that does not open ends
    // the call with false.
    for (const auto& bag : opt.indexes)
        if (!callFunction("ORDLISTADD", {Item(bag)}).asBool()) return false;
    fn(*areaAt(number));
    return true;
}

// The probe file of opt, read as standard JSON; NIL when none is named, and
// false after the error of a file that cannot be read (raised).
bool readProbes(const DescribeOptions& opt, Item& doc) {
    // Without a probe file named, doc stays NIL and the call succeeds.
    if (opt.probes.empty()) return true;
    std::ifstream in(opt.probes, std::ios::binary);
    if (!in.is_open()) {
        raise(DriverError{"DBCMD", EG_OPEN, kSubOpen, opt.probes, {}, errno});
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions: invalid JSON gives a discarded value, reported as corruption.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        raise(DriverError{"DBCMD", EG_CORRUPTION, kSubCorrupt, opt.probes});
        return false;
    }
    doc = itemOf(parsed);
    return true;
}

}  // namespace

std::string describeTable(const std::string& path, const DescribeOptions& opt) {
    std::string json;
    Item probeDoc;
    // A probe file that cannot be read gives an empty string without opening the table, and a
    // table that does not open leaves it empty too.
    if (!readProbes(opt, probeDoc)) return json;
    withTable(path, opt, [&](WorkArea& area) {
        // Sections are appended in a fixed order; the encryption line appears only for an
        // encrypted table.
        Describer d{area, area.table(), opt, probeDoc, std::string(), {}};
        d.out = "{\n";
        if (area.table().encrypted()) {
            d.key("encryption");
            d.out += "\"SIX-compatible table encryption (DB_CRYPT_SIX)\",\n";
        }
        d.key("table");
        d.out += jsonText(fileName(area.table().path())) + ",\n";
        d.key("driver");
        d.out += jsonText(area.driver().name) + ",\n";
        d.key("password");
        // The password given is written back as it is, or null when there is none.
        d.out += (opt.password.empty() ? std::string("null") : jsonText(opt.password)) + ",\n";
        d.files();
        d.settingsPart();
        d.memoPart();
        d.headerPart();
        d.structurePart();
        d.records();
        d.ordersPart();
        d.out += "}\n";
        json = std::move(d.out);
    });
    return json;
}

// Returns how many parts are not intact, the table counting as one and each order as one. The
// result is 0 when all are intact, and -1 when the table or a named index would not open.
int verifyTable(const std::string& path, const DescribeOptions& opt, std::string& report) {
    int broken = 0;
    bool opened = withTable(path, opt, [&](WorkArea& area) {
        TableCheck table = checkTable(area.table());
        report += "table " + fileName(area.table().path()) + ": " + (table.problems.empty() ? "intact" : "NOT INTACT") + "\n";
        for (const auto& p : table.problems) report += "  " + p + "\n";
        for (const auto& n : table.notes) report += "  note: " + n + "\n";
        // A table with any problem counts as broken; notes alone do not.
        if (!table.problems.empty()) ++broken;
        size_t count = area.orders().size();
        if (count == 0) report += "no orders open\n";
        for (size_t n = 1; n <= count; ++n) {
            // Each order is selected in turn by number, and its name and bag are read from the
            // runtime for the report line.
            callFunction("ORDSETFOCUS", {int(n)});
            std::string name = callFunction("ORDNAME", {}).toStdString();
            std::string bag = fileName(callFunction("ORDBAGNAME", {}).toStdString());
            OrderIntegrity v = verifyOrder(int(n));
            report += "order " + std::to_string(n) + " " + name + " (" + bag + "): " + (v.intact ? "intact" : "NOT INTACT") + ", " +
                      std::to_string(v.entries) + " keys, " + std::to_string(v.expectedEntries) + " expected";
            if (v.unique && v.uniqueKeysMissing) report += ", " + std::to_string(v.uniqueKeysMissing) + " keys of the table missing (UNIQUE)";
            report += "\n";
            for (const auto& m : v.mismatches) report += "  " + m + "\n";
            if (!v.intact) ++broken;
        }
    });
    return opened ? broken : -1;
}

}  // namespace ts::rdd
