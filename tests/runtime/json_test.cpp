// JSON: numbers, texts, dates and containers as hb_jsonEncode writes them
// (compact and human-readable), the lenient decoder with its partial results,
// code pages of \u escapes, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/json.h"
#include "runtime/numeric.h"
#include "runtime/set.h"

using namespace ts;

namespace {

// Pairs are set in list order, and encode writes keys in that insertion order, as the case with
// "b" before "a" shows.
Item hashOf(std::initializer_list<std::pair<Item, Item>> pairs) {
    Item h = Hash::make();
    for (const auto& [k, v] : pairs) h.hsh().set(k, v);
    return h;
}

// The rendering of the golden tables, enough for decoded values.
std::string render(const Item& v) {
    // Numbers go through num::str with its padded width, so a decoded 1 shows as N"         1" and
    // widths are checked as well. String bytes below 0x20 or from 0x7F up appear as \xNN, so
    // expectations stay plain ASCII.
    switch (v.type()) {
        case Type::Nil: return "NIL";
        case Type::Logical: return v.asBool() ? ".T." : ".F.";
        case Type::Integer:
        case Type::Double: return "N\"" + num::str(v) + "\"";
        case Type::String: {
            std::string r = "C\"";
            for (unsigned char c : v.str()) {
                if (c < 0x20 || c >= 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    r += buf;
                } else {
                    r += char(c);
                }
            }
            return r + "\"";
        }
        case Type::Array: {
            std::string r = "{";
            // The recursion has no cycle check, so render is only given values that do not contain
            // themselves.
            for (size_t i = 0; i < v.arr().size(); ++i) r += (i ? ", " : "") + render(v.arr()[i]);
            return r + "}";
        }
        case Type::Hash: {
            std::string r = "H{";
            for (size_t i = 0; i < v.hsh().size(); ++i)
                r += (i ? ", " : "") + render(v.hsh().at(i).key) + "=>" + render(v.hsh().at(i).value);
            return r + "}";
        }
        default: return "?";
    }
}

// The decoded length is dropped, so the partial value of a failed decode is rendered as well.
std::string decoded(std::string_view text) { return render(json::decode(text).value); }

struct PageGuard {
    // The destructor selects "EN" again, so a page chosen inside a block does not reach later
    // code.
    explicit PageGuard(const char* id) { cdp::select(id); }
    ~PageGuard() { cdp::select("EN"); }
};

}  // namespace

TEST(Json, EncodesScalars) {
    SettingsGuard guard;
    struct Case {
        Item v;
        const char* expected;
    };
    // Doubles use the Item's decimals, the third argument of Item::number, so 10/3 appears as
    // 3.33, 3.3333 or 3. Strings escape only the quote, the backslash and control bytes; "/" and
    // bytes from 0x7F up are written as they are. Dates and timestamps become quoted dtos and ttos
    // texts, with blanks or zeros for empty ones, and a code block encodes as null.
    const Case cases[] = {
        {Item(1), "1"},
        {Item::number(10.0 / 3, -1, 2), "3.33"},
        {Item::number(10.0 / 3, -1, 4), "3.3333"},
        {Item::number(10.0 / 3, -1, 0), "3"},
        {Item::number(0.125, -1, 2), "0.12"},  // by the binary value, not half up
        {Item::number(100.0, -1, 1), "100.0"},
        {Item::number(-HUGE_VAL, -1, 2), "-inf"},
        // Past 64 bits: the digits that fit in 64 bits after dividing by ten,
        // then zeros; no text longer than 63 characters.
        {Item::number(1e25, -1, 2), "10000000000000000906000000.00"},
        {Item::number(-1e30, -1, 0), "-1000000000000000019800000000000"},
        {Item::number(std::pow(10.0, 100), -1, 2), "100000000000000001550000000000000000000000000000000000000000000"},
        {Item::number(std::ldexp(1.0, 60), -1, 2), "1152921504606846976.00"},
        {Item::integer(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {Item("a\"b"), "\"a\\\"b\""},
        {Item("a\\b"), "\"a\\\\b\""},
        {Item("a/b\x7F\xE4"), "\"a/b\x7F\xE4\""},
        {Item(std::string_view("\0\x01\n\t\r\b\f", 7)), "\"\\u0000\\u0001\\n\\t\\r\\b\\f\""},
        {Item::date(2460341), "\"20240131\""},
        {Item::date(0), "\"        \""},
        {Item::timestamp(2460341, ((10 * 60 + 20) * 60 + 30) * 1000 + 456), "\"20240131102030456\""},
        {Item::timestamp(0, 0), "\"00000000000000000\""},
        {Item(), "null"},
        {Item(true), "true"},
        {makeBlock([](NativeBlock&, Args) { return Item(); }), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::encode(c.v), c.expected) << render(c.v);
}

TEST(Json, EncodesContainers) {
    EXPECT_EQ(json::encode(Array::of({1, "a", true, Item()})), "[1,\"a\",true,null]");
    EXPECT_EQ(json::encode(hashOf({{"b", 1}, {"a", Array::of({1, 2})}})), "{\"b\":1,\"a\":[1,2]}");
    // Entries whose key is not a string are left out, wherever they stand.
    EXPECT_EQ(json::encode(hashOf({{1, 2}})), "{}");
    // Keys that are numbers or dates are skipped without disturbing the commas between the
    // remaining entries.
    EXPECT_EQ(json::encode(hashOf({{1, 2}, {"a", 1}, {Item::date(2460341), 3}, {"b", 2}})), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(json::encode(Array::of({Array::make(), Hash::make()})), "[[],{}]");

    // A container inside itself is null.
    Item a = Array::of({1});
    // Pushing the array into itself creates the cycle. The clear below empties it afterwards so it
    // no longer holds itself.
    a.arr().push(a);
    EXPECT_EQ(json::encode(a), "[1,null]");
    a.arr().items.clear();
    Item h = Hash::make();
    h.hsh().set("self", h);
    // Here the cycle runs through an array inside the hash and is caught there too.
    h.hsh().set("list", Array::of({h}));
    EXPECT_EQ(json::encode(h), "{\"self\":null,\"list\":[null]}");
    h.hsh().clearAll();
    // The same container twice side by side is no cycle.
    Item shared = Array::of({1});
    // Only a container already on the path being written counts as a cycle, so a shared one is
    // written in full each time it appears.
    EXPECT_EQ(json::encode(Array::of({shared, shared})), "[[1],[1]]");
}

TEST(Json, HumanReadableLayout) {
    // With an indent, each element goes on its own line, the closing bracket returns to the
    // parent's level, and the text ends in a newline, even for a bare scalar. A non-empty
    // container under a key starts on a new line at the key's indentation, while an empty one
    // stays "{}" on the key's line.
    EXPECT_EQ(json::encode(Array::of({1, 2}), 2), "[\n  1,\n  2\n]\n");
    Item h = hashOf({{"a", 1}, {"b", Array::of({1, 2})}});
    EXPECT_EQ(json::encode(h, 2), "{\n  \"a\": 1,\n  \"b\":\n  [\n    1,\n    2\n  ]\n}\n");
    EXPECT_EQ(json::encode(hashOf({{"x", hashOf({{"y", Hash::make()}})}}), 2), "{\n  \"x\":\n  {\n    \"y\": {}\n  }\n}\n");
    EXPECT_EQ(json::encode(hashOf({{"a", 1}, {"b", 2}}), 4), "{\n    \"a\": 1,\n    \"b\": 2\n}\n");
    EXPECT_EQ(json::encode(Array::of({Array::of({1}), Item()}), 2), "[\n  [\n    1\n  ],\n  null\n]\n");
    EXPECT_EQ(json::encode(Item(5), 2), "5\n");

    // The function takes .T. for two blanks or a number of blanks.
    EXPECT_EQ(callFunction("HB_JSONENCODE", {Array::of({1}), true}).str(), "[\n  1\n]\n");
    EXPECT_EQ(callFunction("HB_JSONENCODE", {Array::of({1}), 3}).str(), "[\n   1\n]\n");
    EXPECT_EQ(callFunction("HB_JSONENCODE", {Array::of({1}), false}).str(), "[1]");
}

TEST(Json, DecodesValues) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Integers render at width 10, and a text past the 64-bit range wraps instead of becoming a
    // double. Decimals come from the digits after the point; a positive exponent keeps them (1.5E2
    // is 150.0), and a negative exponent adds its places, so -1.5e-2 has three decimals and
    // 12.5e-1 has two. For a repeated key, the later value replaces the earlier one.
    const Case cases[] = {
        {"1", "N\"         1\""},
        {"1.5", "N\"         1.5\""},
        {"1e3", "N\"      1000\""},
        {" -7 ", "N\"        -7\""},
        {"12345678901234567890", "N\"-6101065172474983726\""},  // wraps at 64 bits
        {"2147483648", "N\"2147483648\""},
        // A negative exponent adds its places to the decimals.
        {"1E-2", "N\"         0.01\""},
        {"-1.5e-2", "N\"        -0.015\""},
        {"12.5e-1", "N\"         1.25\""},
        {"1.5E2", "N\"       150.0\""},
        {"1e-20", "N\"         0.00000000000000000001\""},
        {"\"abc\"", "C\"abc\""},
        {"\"\\/\\\\\\\"\\n\"", "C\"/\\\"\\x0A\""},
        {"[1,2,3]", "{N\"         1\", N\"         2\", N\"         3\"}"},
        {"{\"a\":1,\"b\":[true,null]}", "H{C\"a\"=>N\"         1\", C\"b\"=>{.T., NIL}}"},
        {"{\"b\":1,\"a\":2}", "H{C\"b\"=>N\"         1\", C\"a\"=>N\"         2\"}"},
        {"{\"a\":1,\"a\":2}", "H{C\"a\"=>N\"         2\"}"},
        {" [ ] ", "{}"},
        {"{ }", "H{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text;
}

TEST(Json, LenientDecoding) {
    struct Case {
        const char* text;
        const char* expected;
        bool valid;
    };
    // A non-zero length marks a complete, valid value. On failure the value keeps what was built
    // before the error, so "[1 2]" still yields {1} and "{a:1}" an empty hash. Leading zeros, a
    // bare "-" (read as 0) and a trailing point are accepted, but ".5" and "tru" are not.
    const Case cases[] = {
        {"", "NIL", false},
        {"\"\\x41\"", "NIL", false},  // an unknown escape
        {"\"abc", "NIL", false},
        {".5", "NIL", false},
        {"tru", "NIL", false},
        {"01", "N\"         1\"", true},
        {"-", "N\"         0\"", true},
        {"1.", "N\"         1\"", true},
        {"1 x", "N\"         1\"", true},  // what follows the value is not read
        {"[1 2]", "{N\"         1\"}", false},
        {"[1,]", "{N\"         1\"}", false},
        {"[1,[2 3]]", "{N\"         1\"}", false},
        {"{a:1}", "H{}", false},
        {"{'a':1}", "H{}", false},
        {"{\"a\":1,\"b\"}", "H{C\"a\"=>N\"         1\"}", false},
        {"[1.5e2, -2E+1, 3e-1]", "{N\"       150.0\", N\"        -2\"}", false},  // no '+' in exponents
        // Control characters inside a string must be escaped.
        {"\"a\nb\"", "NIL", false},
        {"\"a\tb\"", "NIL", false},
        {"[1, \"a\x1f\", 2]", "{N\"         1\"}", false},
        {"{\"k\":1, \"\r\":2}", "H{C\"k\"=>N\"         1\"}", false},
        {"\"a\x7F\xE4\"", "C\"a\\x7F\\xE4\"", true},
    };
    // In "[1.5e2, -2E+1, 3e-1]" the -2 is kept as an element before the "+" stops the decode, so
    // the last element never appears.
    for (const Case& c : cases) {
        json::Decoded d = json::decode(c.text);
        EXPECT_EQ(render(d.value), c.expected) << c.text;
        // Validity can only be read from the length, because partial arrays and hashes come back
        // on failure too.
        EXPECT_EQ(d.length != 0, c.valid) << c.text;
    }
    // The length counts the leading whitespace and the value, 2 + 3 here, and stops before the
    // trailing " x".
    EXPECT_EQ(json::decode("  [1] x").length, 5u);
}

TEST(Json, DeepNestingIsRefusedNotFollowed) {
    // 200000 opening brackets are refused with length 0 and an array value, while 500 nested pairs
    // decode in full. So the depth limit lies between those two counts.
    std::string deep(200000, '[');
    json::Decoded d = json::decode(deep);
    EXPECT_EQ(d.length, 0u);
    EXPECT_TRUE(d.value.isArray());
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_EQ(json::decode(ok).length, 1000u);
}

TEST(Json, UnicodeEscapesFollowTheCodePage) {
    {
        PageGuard en("EN");
        EXPECT_EQ(decoded("\"\\u00e4\""), "C\"\\x84\"");  // code page 437
        EXPECT_EQ(decoded("\"\\u20ac\""), "C\"?\"");
        EXPECT_EQ(decoded("\"\\u00C4x\""), "C\"\\x8Ex\"");
        EXPECT_EQ(decoded("\"\\u00g4\""), "NIL");
    }
    {
        PageGuard es("ESWIN");
        // Under ESWIN all three escapes map to single bytes, and encode writes that page's bytes
        // unchanged.
        EXPECT_EQ(decoded("\"\\u00e9\\u20ac\\u00f1\""), "C\"\\xE9\\x80\\xF1\"");
        EXPECT_EQ(json::encode(Item("caf\xE9")), "\"caf\xE9\"");
    }
    {
        PageGuard u8("UTF8EX");
        // A surrogate pair joins into one four-byte UTF-8 sequence, and a high surrogate without
        // its partner becomes "?".
        EXPECT_EQ(json::decode("\"\\u00e9\\ud83d\\ude00\"").value.str(), "\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(json::decode("\"\\ud83dx\"").value.str(), "?x");  // a lone surrogate
    }
    // With a code page named, texts are UTF-8 on the JSON side.
    const cdp::CodePage* es = cdp::find("ESWIN");
    EXPECT_EQ(json::encode(Item("caf\xE9"), 0, es), "\"caf\xC3\xA9\"");
    EXPECT_EQ(json::decode("\"caf\xC3\xA9\\u20ac\"", es).value.str(), "caf\xE9\x80");
}

TEST(Json, RoundTrips) {
    Item v = hashOf({{"name", "a \"quoted\"\ttext\\"},
                     {"n", Array::of({1, Item::number(-2.5, -1, 1), Item::integer(-9007199254740993LL)})},
                     {"flags", Array::of({true, false, Item()})},
                     {"nested", hashOf({{"empty", Array::make()}, {"h", Hash::make()}})}});
    // For compact and indented output alike, decoding and encoding again must give the same text.
    // This covers escapes, a one-decimal negative and an integer beyond 2^53 that a double would
    // not hold exactly.
    for (int indent : {0, 2}) {
        std::string text = json::encode(v, indent);
        json::Decoded d = json::decode(text);
        EXPECT_NE(d.length, 0u);
        EXPECT_EQ(json::encode(d.value, indent), text);
    }
    Item dates = hashOf({{"d", Item::date(2460341)}});
    // Dates do not survive the round trip; they come back as their eight-digit strings.
    EXPECT_EQ(render(json::decode(json::encode(dates)).value), "H{C\"d\"=>C\"20240131\"}");
}

TEST(Json, DecodeFunctionReportsTheLength) {
    RefCell* cell = new RefCell;
    Item ref = Item::ref(cell);
    ArgList a{Item(" [1 2]"), ref};
    // The second argument, passed by reference, receives the decoded value, and the function
    // returns the length. It returns 0 for the invalid " [1 2]" though the partial {1} is still
    // stored, and 7 for " [1, 2]", counting the leading blank.
    Item n = callFunction("HB_JSONDECODE", a);
    EXPECT_EQ(n.asInt(), 0);
    EXPECT_EQ(render(cell->value), "{N\"         1\"}");
    ArgList b{Item(" [1, 2]"), ref};
    EXPECT_EQ(callFunction("HB_JSONDECODE", b).asInt(), 7);
    // Without a reference argument the value itself is returned, and a non-string argument gives
    // NIL.
    EXPECT_EQ(render(callFunction("HB_JSONDECODE", {"[true]"})), "{.T.}");
    EXPECT_TRUE(callFunction("HB_JSONDECODE", {5}).isNil());
}
