// JSON functions of the language: hb_jsonEncode() and hb_jsonDecode().
#include "runtime/json.h"

#include "runtime/cdp.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts {

namespace {

// Blanks per level of the human-readable form hb_jsonEncode(x, .T.) writes.
constexpr int kHumanIndent = 2;

// An optional code page id: texts are converted between it and UTF-8.
const cdp::CodePage* textPage(Args args, size_t i) {
    return args[i].isString() ? cdp::find(args[i].str()) : nullptr;
}

}  // namespace

// hb_jsonEncode(x, [lHuman | nIndent], [cCodePage]).
TS_FUNCTION(HB_JSONENCODE) {
    const Item& how = args[1];
    int indent = how.isLogical() ? (how.asBool() ? kHumanIndent : 0) : how.isNumeric() ? int(how.asInt()) : 0;
    return Item::string(json::encode(args[0], indent, textPage(args, 2)));
}

// hb_jsonDecode(cJSON, [@xValue], [cCodePage]): the value; with xValue by
// reference, the value goes there and the result is the number of bytes read
// (0 when the text is not valid JSON).
TS_FUNCTION(HB_JSONDECODE) {
    json::Decoded d = json::decode(args[0].str(), textPage(args, 2));
    if (!args.isRef(1)) return d.value;
    args.setRef(1, std::move(d.value));
    return num::newInt(int64_t(d.length));
}

}  // namespace ts
