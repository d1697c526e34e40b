#include "rdd/dbf_structure.h"

#include <cstring>

#include "rdd/byte_order.h"
#include "runtime/error.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {


// What dbStruct() reports for a stored descriptor; false for a type no
// driver writes.
bool readType(FieldDesc& f, bool vfp) noexcept {
    uint8_t b16 = f.raw[16], b17 = f.raw[17];
    f.len = b16;
    f.dec = b17;
    switch (f.headerType) {
        case 'C':
            f.type = 'C';
            f.len = b16 + 256u * b17;
            f.dec = 0;
            return true;
        case 'N': case 'F':
            f.type = f.headerType;
            return true;
        case 'D':
            f.type = 'D';
            f.dec = 0;
            return b16 == 8;
        case 'L':
            f.type = 'L';
            f.dec = 0;
            return true;
        case 'M': case 'G': case 'P': case 'W':
            f.type = f.headerType;
            f.dec = 0;
            return b16 == 10 || b16 == 4;
        case 'B':
            if (vfp || b16 == 8) {
                f.type = 'B';
                return b16 == 8;
            }
            f.type = 'W';
            f.dec = 0;
            return b16 == 10 || b16 == 4;
        case 'I':
            f.type = 'I';
            return b16 >= 1 && b16 <= 8;
        case 'Y':
            f.type = 'Y';
            return b16 == 8;
        case 'T':
            f.type = b16 == 4 ? 'T' : '@';
            f.dec = 0;
            return b16 == 4 || b16 == 8;
        case '@': case '=': case '^':
            f.type = f.headerType;
            f.dec = 0;
            return b16 == 8;
        case '+':
            f.type = '+';
            return b16 == 4 || b16 == 8;
        case 'Q':
            f.type = 'Q';
            f.dec = 0;
            return true;
        case 'V':
            f.type = vfp ? 'Q' : 'V';
            f.dec = 0;
            return vfp || b16 >= 3;
        default:
            return false;
    }
}

// The descriptor type letter and length rules of a dbCreate() type.
char defType(std::string_view t) noexcept {
    std::string u;
    for (char c : t) {
        if (c == ' ') continue;
        u += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    if (u.empty()) return 0;
    if (u.size() == 1) return u[0];
    if (u == "AUTOINC") return '+';
    if (u == "ROWVER") return '^';
    if (u == "MODTIME") return '=';
    if (u == "TIMESTAMP" || u == "DATETIME" || u == "DAYTIME") return '@';
    if (u == "TIME") return 'T';
    if (u == "CURRENCY") return 'Y';
    if (u == "INTEGER") return 'I';
    if (u == "DOUBLE") return 'B';
    if (u == "VARCHAR" || u == "VARBINARY") return 'Q';
    if (u == "VARIANT") return 'V';
    if (u == "BLOB" || u == "BINARY") return 'W';
    if (u == "IMAGE" || u == "PICTURE") return 'P';
    if (u == "GENERAL" || u == "OLE") return 'G';
    return u[0];
}

struct FieldRule {
    char type, header;
    uint32_t len, dec;
    uint8_t flags;
};

// False with the GenCode when the row is not a field the driver can create.
bool ruleFor(const FieldDef& s, bool vfp, FieldRule& r, int& genCode) noexcept {
    char t = defType(s.type);
    int64_t len = s.len, dec = s.dec;
    r = FieldRule{t, t, 0, 0, 0};
    auto width = [&](bool ok) {
        if (!ok) genCode = EG_DATAWIDTH;
        return ok;
    };
    switch (t) {
        case 'C':
            if (!width(len >= 1 && len <= (vfp ? 254 : 65535))) return false;
            r.len = uint32_t(len);
            return true;
        case 'N': case 'F':
            if (!width(len >= 1 && len <= 255 && dec >= 0 && (dec == 0 || dec < len))) return false;
            r.len = uint32_t(len);
            r.dec = uint32_t(dec);
            return true;
        case 'D': r.len = 8; return true;
        case 'L': r.len = 1; return true;
        case 'M': r.len = vfp ? 4 : 10; return true;
        case 'W': case 'P': case 'G':
            r.len = vfp ? 4 : 10;
            r.flags = kFieldBinary;
            return true;
        case 'I':
            if (len == 0) len = 4;
            if (!width(len >= 1 && len <= 8 && dec >= 0 && dec <= 15)) return false;
            r.len = uint32_t(len);
            r.dec = uint32_t(dec);
            r.flags = kFieldBinary;
            return true;
        case 'Y':
            r = vfp ? FieldRule{'Y', 'Y', 8, 4, kFieldBinary} : FieldRule{'I', 'I', 8, 4, kFieldBinary};
            return true;
        case 'B': case 'Z':
            if (!width(dec >= 0 && dec <= 15)) return false;
            r = FieldRule{'B', 'B', 8, uint32_t(dec), kFieldBinary};
            return true;
        case 'T':
            if (len == 4) {
                r = FieldRule{'T', 'T', 4, 0, kFieldBinary};
                return true;
            }
            r = FieldRule{'@', vfp ? 'T' : '@', 8, 0, kFieldBinary};
            return true;
        case '@':
            r = FieldRule{'@', vfp ? 'T' : '@', 8, 0, kFieldBinary};
            return true;
        case '=': case '^':
            r.len = 8;
            r.flags = kFieldBinary;
            return true;
        case '+':
            r.len = 4;
            r.flags = kFieldBinary;
            return true;
        case 'Q':
            if (!width(len >= 1 && len <= (vfp ? 254 : 255))) return false;
            r.header = vfp ? 'V' : 'Q';
            r.len = uint32_t(len);
            return true;
        case 'V':
            if (vfp) break;
            if (!width(len >= 3 && len <= 255)) return false;
            r.len = uint32_t(len);
            return true;
        default:
            break;
    }
    genCode = EG_DATATYPE;
    return false;
}

void buildDescriptor(FieldDesc& f, bool vfp) noexcept {
    std::memset(f.raw, 0, sizeof f.raw);
    std::memcpy(f.raw, f.name.data(), f.name.size() < 11 ? f.name.size() : 10);
    f.raw[11] = uint8_t(f.headerType);
    if (vfp || f.headerType == '0') put32(f.raw + 12, f.offset);
    if (f.type == 'C') {
        f.raw[16] = uint8_t(f.len & 0xFF);
        f.raw[17] = uint8_t(f.len >> 8);
    } else {
        f.raw[16] = uint8_t(f.len);
        f.raw[17] = uint8_t(f.dec);
    }
    f.raw[18] = f.flags;
    if (f.type == '+') {
        put32(f.raw + 19, 1);  // next value
        f.raw[23] = 1;         // step
    }
}

}  // namespace

bool TableLayout::usesMemo() const noexcept {
    for (const auto& f : fields)
        if (f.usesMemo()) return true;
    return false;
}

int TableLayout::find(std::string_view name) const noexcept {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    for (size_t i = 0; i < fields.size(); ++i)
        if (namesEqual(fields[i].name, name)) return int(i);
    return -1;
}

bool isVfpVersion(uint8_t v) noexcept { return v == 0x30 || v == 0x31 || v == 0x32; }

bool isEncryptedVersion(uint8_t v) noexcept { return !isVfpVersion(v) && (v & 0x0F) == 0x06; }

uint8_t versionMarked(uint8_t v, bool encrypted) noexcept {
    if (isVfpVersion(v) || isEncryptedVersion(v) == encrypted) return v;
    if (encrypted) return uint8_t((v & 0xF0) | 0x06);
    // FPT tables are F5h; the others keep 03h in the low bits.
    return uint8_t((v & 0xF0) | ((v & 0xF0) == 0xF0 ? 0x05 : 0x03));
}

HeaderStart parseHeaderStart(const uint8_t* p) noexcept {
    HeaderStart h;
    h.version = p[0];
    h.year = p[1];
    h.month = p[2];
    h.day = p[3];
    h.recCount = le32(p + 4);
    h.headerLen = le16(p + 8);
    h.recordLen = le16(p + 10);
    h.tableFlags = p[28];
    h.codePage = p[29];
    return h;
}

bool parseLayout(const uint8_t* hdr, size_t n, TableLayout& out, std::string& why) {
    if (n < 32) {
        why = "header shorter than 32 bytes";
        return false;
    }
    HeaderStart hs = parseHeaderStart(hdr);
    out = TableLayout();
    out.version = hs.version;
    out.tableType = isVfpVersion(hs.version) ? TableType::VisualFoxPro : TableType::Standard;
    out.headerLen = hs.headerLen;
    out.recordLen = hs.recordLen;
    out.tableFlags = hs.tableFlags;
    out.codePage = hs.codePage;
    bool vfp = out.tableType == TableType::VisualFoxPro;
    if (hs.headerLen < 33 || hs.headerLen > n) {
        why = "bad header length";
        return false;
    }
    if (hs.recordLen < 1) {
        why = "bad record length";
        return false;
    }
    uint32_t offset = 1;
    size_t pos = 32;
    for (; pos + 32 <= hs.headerLen && hdr[pos] != 0x0D; pos += 32) {
        FieldDesc f;
        std::memcpy(f.raw, hdr + pos, 32);
        size_t nl = 0;
        while (nl < 11 && f.raw[nl] != 0) ++nl;
        f.name.assign(reinterpret_cast<const char*>(f.raw), nl);
        f.headerType = char(f.raw[11]);
        f.flags = f.raw[18];
        f.offset = offset;
        if (f.name.empty()) {
            why = "field without a name";
            return false;
        }
        if (f.headerType == '0' || (vfp && (f.flags & kFieldSystem))) {
            f.type = '0';
            f.len = f.raw[16];
            f.dec = 0;
            if (f.len == 0 || offset + f.len > hs.recordLen) {
                why = "bad system field";
                return false;
            }
            offset += f.len;
            if (namesEqual(f.name, "_NullFlags")) out.nullFlags = f;
            continue;
        }
        if (!readType(f, vfp)) {
            why = "unknown field type or length in field " + f.name;
            return false;
        }
        if (f.len == 0 || offset + f.len > hs.recordLen) {
            why = "field " + f.name + " beyond the record";
            return false;
        }
        offset += f.len;
        out.fields.push_back(std::move(f));
    }
    if (out.fields.empty()) {
        why = "no fields";
        return false;
    }
    int bit = 0;
    for (auto& f : out.fields) {
        if (f.type == 'Q') f.nullBit = bit++;
        if (f.flags & kFieldNullable) ++bit;
    }
    if (out.nullFlags && uint32_t(bit) > out.nullFlags->len * 8) {
        why = "_NullFlags too short";
        return false;
    }
    if (!out.nullFlags)
        for (auto& f : out.fields) f.nullBit = -1;
    return true;
}

bool layoutFromFieldDefs(const std::vector<FieldDef>& rows, const CreateOptions& opt, TableLayout& out, FieldDefError& err) {
    bool vfp = opt.tableType == TableType::VisualFoxPro;
    out = TableLayout();
    out.tableType = opt.tableType;
    if (rows.empty()) {
        err = FieldDefError{EG_ARG, 0};
        return false;
    }
    uint32_t offset = 1;
    int nullBits = 0;
    bool autoInc = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FieldDef& s = rows[i];
        FieldDesc f;
        for (char c : s.name) {
            if (c == ' ') continue;
            f.name += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        }
        if (f.name.size() > 10) f.name.resize(10);
        FieldRule r;
        int genCode = EG_ARG;
        if (f.name.empty() || !ruleFor(s, vfp, r, genCode)) {
            err = FieldDefError{genCode, i};
            return false;
        }
        f.type = r.type;
        f.headerType = r.header;
        f.len = r.len;
        f.dec = r.dec;
        f.flags = r.flags;
        f.offset = offset;
        if (f.type == 'Q') f.nullBit = nullBits++;
        autoInc = autoInc || f.type == '+';
        offset += f.len;
        out.fields.push_back(std::move(f));
    }
    if (nullBits > 0) {
        FieldDesc n;
        n.name = "_NullFlags";
        n.type = n.headerType = '0';
        n.len = uint32_t((nullBits + 7) / 8);
        n.flags = kFieldSystem;
        n.offset = offset;
        offset += n.len;
        buildDescriptor(n, vfp);
        out.nullFlags = n;
    }
    for (auto& f : out.fields) buildDescriptor(f, vfp);
    out.recordLen = offset;
    out.headerLen = out.terminatorAt() + (vfp ? 1 + kVfpBacklinkSize : 2);
    bool memo = out.usesMemo();
    if (vfp) {
        out.version = autoInc ? 0x31 : 0x30;
        out.tableFlags = memo ? 0x02 : 0x00;
    } else if (!memo) {
        out.version = 0x03;
    } else {
        out.version = opt.memoType == MemoType::Fpt ? 0xF5 : opt.memoType == MemoType::Smt ? 0xE5 : 0x83;
    }
    return true;
}

void encodeUpdateDate(const TableLayout& layout, uint8_t* p, int year, int month, int day) noexcept {
    p[0] = uint8_t(layout.tableType == TableType::VisualFoxPro ? year % 100 : year - 1900);
    p[1] = uint8_t(month);
    p[2] = uint8_t(day);
}

std::vector<uint8_t> encodeHeader(const TableLayout& layout, uint32_t recCount, int year, int month, int day) {
    std::vector<uint8_t> h(layout.headerLen, 0);
    h[0] = layout.version;
    encodeUpdateDate(layout, h.data() + 1, year, month, day);
    put32(h.data() + 4, recCount);
    h[8] = uint8_t(layout.headerLen);
    h[9] = uint8_t(layout.headerLen >> 8);
    h[10] = uint8_t(layout.recordLen);
    h[11] = uint8_t(layout.recordLen >> 8);
    h[28] = layout.tableFlags;
    h[29] = layout.codePage;
    size_t pos = 32;
    for (const auto& f : layout.fields) {
        std::memcpy(h.data() + pos, f.raw, 32);
        pos += 32;
    }
    if (layout.nullFlags) {
        std::memcpy(h.data() + pos, layout.nullFlags->raw, 32);
        pos += 32;
    }
    h[pos] = 0x0D;
    return h;
}

}  // namespace ts::rdd
