#include "runtime/render.h"

#include <vector>

#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"

namespace ts {

namespace {

// A container met again inside itself is shown as {...} (or H{...}) instead
// of recursing for ever.
void renderInto(std::string& out, const Item& in, std::vector<const GcObject*>& open) {
    const Item& v = in.deref();
    switch (v.type()) {
        case Type::Nil: out += "NIL"; return;
        case Type::Logical: out += v.asBool() ? ".T." : ".F."; return;
        case Type::Integer:
        case Type::Double: out += "N\"" + num::str(v) + "\""; return;
        case Type::String: out += "C\"" + escapeText(v.str()) + "\""; return;
        case Type::Date: out += "D\"" + dt::dtos(v.julian()) + "\""; return;
        case Type::Timestamp: out += "T\"" + dt::ttos(v.julian(), v.millis()) + "\""; return;
        case Type::Block: out += "B"; return;
        case Type::Object: out += "O:" + className(v); return;
        case Type::Pointer: out += "P"; return;
        case Type::Symbol: out += "S"; return;
        case Type::Ref: out += "NIL"; return;
        case Type::Array:
        case Type::Hash: break;
    }
    bool isHash = v.isHash();
    for (const GcObject* o : open) {
        if (o == v.gc()) {
            out += isHash ? "H{...}" : "{...}";
            return;
        }
    }
    open.push_back(v.gc());
    out += isHash ? "H{" : "{";
    if (isHash) {
        const Hash& h = v.hsh();
        for (size_t i = 0; i < h.size(); ++i) {
            if (i) out += ", ";
            renderInto(out, h.at(i).key, open);
            out += "=>";
            renderInto(out, h.at(i).value, open);
        }
    } else {
        const Array& a = v.arr();
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out += ", ";
            renderInto(out, a[i], open);
        }
    }
    out += "}";
    open.pop_back();
}

}  // namespace

std::string render(const Item& v) {
    std::string out;
    std::vector<const GcObject*> open;
    renderInto(out, v, open);
    return out;
}

std::string renderError(const Item& errIn) {
    const Item& err = errIn.deref();
    if (!err.isObject()) return "E:" + render(err);
    return "E:" + errorSubSystem(err) + "/" + std::to_string(errorGenCode(err)) + "/" +
           std::to_string(errorSubCode(err)) + ":" + errorDescription(err) + ":" + errorOperation(err);
}

// Under a UTF-8 page the text is stepped through by characters, as Len(),
// SubStr() and Asc() see them; a character that is not ASCII shows the last
// two hex digits of its code.
std::string escapeText(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    bool chars = cdp::current().utf8;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = uint8_t(s[i]);
        i += chars ? cdp::readTextChar(s, i, c) : 1;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[(c >> 4) & 15];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace ts
