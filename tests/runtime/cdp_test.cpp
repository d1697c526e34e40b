// Code pages: the tables of the single-byte pages, ESWIN's cases and order,
// UTF-8 text under UTF8EX, conversions, and selecting a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/cdp.h"
#include "runtime/functions.h"

using namespace ts;

namespace {

const cdp::CodePage& page(const char* id) {
    const cdp::CodePage* cp = cdp::find(id);
    EXPECT_NE(cp, nullptr) << id;
    return *cp;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// Selects a page for one test and goes back to EN afterwards.
struct PageGuard {
    explicit PageGuard(const char* id) { cdp::select(id); }
    ~PageGuard() { cdp::select("EN"); }
};

}  // namespace

TEST(CodePages, SingleByteTablesRoundTrip) {
    for (const char* id : {"EN", "ESWIN"}) {
        const cdp::CodePage& cp = page(id);
        std::string all;
        for (int c = 0; c < 256; ++c) all += char(c);
        std::string utf8 = cdp::toUtf8(all, cp);
        EXPECT_TRUE(cdp::isValidUtf8(utf8)) << id;
        EXPECT_EQ(cdp::fromUtf8(utf8, cp), all) << id;

        // Ranks are a permutation with byWeight its inverse.
        std::vector<int> seen(256, 0);
        for (int c = 0; c < 256; ++c) {
            ASSERT_LT(cp.weight[c], 256) << id;
            ++seen[cp.weight[c]];
            EXPECT_EQ(cp.byWeight[cp.weight[c]], c) << id;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256) << id;
    }
}

TEST(CodePages, KnownCharacters) {
    const cdp::CodePage& en = page("EN");
    const cdp::CodePage& es = page("ESWIN");
    EXPECT_EQ(en.unicode[0x84], u'\u00E4');
    EXPECT_EQ(en.unicode[0xE1], u'\u00DF');
    EXPECT_EQ(en.unicode[0xFF], u'\u00A0');
    EXPECT_EQ(es.unicode[0x80], u'\u20AC');
    EXPECT_EQ(es.unicode[0x9F], u'\u0178');
    EXPECT_EQ(es.unicode[0xE9], u'\u00E9');
    // Characters a page lacks become '?'.
    EXPECT_EQ(cdp::fromUtf8("\xE2\x82\xAC", en), "?");
    EXPECT_EQ(cdp::fromUtf8("\xC3\xA4", en), bytes({0x84}));
    EXPECT_EQ(cdp::fromUtf8("a\xC3", en), "a?");  // a truncated sequence
    EXPECT_EQ(cdp::toUtf8(bytes({'c', 'a', 'f', 0xE9, ' ', 0x80}), es), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(cdp::translate(bytes({0x84}), en, es), bytes({0xE4}));
}

TEST(CodePages, EswinCases) {
    const cdp::CodePage& es = page("ESWIN");
    EXPECT_EQ(cdp::upper(bytes({233, 241, 231, 252, 'a', 224, 228}), es), bytes({201, 209, 199, 220, 'A', 192, 196}));
    EXPECT_EQ(cdp::lower(bytes({201, 209, 199, 220, 'A', 192, 196}), es), bytes({233, 241, 231, 252, 'a', 224, 228}));
    // Only the Spanish letters have cases: not the circumflex, the ring,
    // the y with diaeresis, nor the letters of 0x80..0x9F.
    for (int c : {0xE2, 0xE3, 0xE5, 0xE6, 0xFF, 0x9A, 0x9C}) {
        EXPECT_EQ(cdp::upper(bytes({c}), es), bytes({c})) << c;
        EXPECT_FALSE(cdp::isAlpha(bytes({c}), es)) << c;
    }
    EXPECT_TRUE(cdp::isAlpha(bytes({241}), es));
    EXPECT_TRUE(cdp::isUpper(bytes({209}), es));
    EXPECT_TRUE(cdp::isLower(bytes({241}), es));
    EXPECT_FALSE(cdp::isAlpha(bytes({215}), es));  // the multiplication sign
    EXPECT_FALSE(cdp::isAlpha(bytes({241}), page("EN")));
    EXPECT_EQ(cdp::upper(bytes({233, 'a'}), page("EN")), bytes({233, 'A'}));
}

TEST(CodePages, EswinOrder) {
    const cdp::CodePage& es = page("ESWIN");
    std::vector<std::string> words = {"pera", "Pera", bytes({241, 'u'}), "nube", "oso", bytes({225, 'r', 'b', 'o', 'l'}),
                                      "arbol", "Zorro", "zeta"};
    std::sort(words.begin(), words.end(), [&](const std::string& a, const std::string& b) { return cdp::compare(a, b, es) < 0; });
    std::vector<std::string> expected = {"Pera", "Zorro", "arbol", bytes({225, 'r', 'b', 'o', 'l'}), "nube", bytes({241, 'u'}),
                                         "oso", "pera", "zeta"};
    EXPECT_EQ(words, expected);

    // Capitals stay before small letters; an accented capital sits after its base.
    EXPECT_LT(cdp::compare(bytes({'A'}), bytes({193}), es), 0);
    EXPECT_LT(cdp::compare(bytes({193}), bytes({'B'}), es), 0);
    EXPECT_LT(cdp::compare(bytes({'Z'}), bytes({'a'}), es), 0);
    EXPECT_NE(cdp::compare(bytes({225}), "a", es), 0);
    EXPECT_EQ(cdp::compareNoCase(bytes({193}), bytes({225}), es), 0);
    // After its base a vowel takes acute, grave, then diaeresis; the other
    // accented characters sort by byte after every letter.
    std::string order = bytes({'A', 0xC1, 0xC0, 0xC4, 'B', 'C', 0xC7, 'D', 'E', 0xC9, 0xC8, 0xCB});
    for (size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_LT(cdp::compare(order.substr(i, 1), order.substr(i + 1, 1), es), 0) << i;
    EXPECT_GT(cdp::compare(bytes({0xC2}), bytes({0xBF}), es), 0);
    EXPECT_GT(cdp::compare(bytes({0xC2}), "z", es), 0);
    // Under EN bytes order: the accented words go last.
    EXPECT_GT(cdp::compare(bytes({225}), "z", page("EN")), 0);
}

TEST(CodePages, Utf8Text) {
    const cdp::CodePage& u8 = page("UTF8EX");
    EXPECT_EQ(cdp::upper("caf\xC3\xA9 \xC3\xB1 \xD0\xB4 \xC5\xA1", u8), "CAF\xC3\x89 \xC3\x91 \xD0\x94 \xC5\xA0");
    EXPECT_EQ(cdp::lower("\xC3\x89\xCE\xA3", u8), "\xC3\xA9\xCF\x83");
    // Cases of the whole Basic Multilingual Plane, as the reference has them:
    // {character, its capital, its small letter, upper / lower / no letter}.
    struct Case {
        char32_t u, up, lo;
        char kind;
    };
    const Case cases[] = {{0x130, 0x130, 0x69, 'U'},   {0x131, 0x49, 0x131, 'L'},    {0xAA, 0xAA, 0xAA, 'L'},
                          {0x17F, 0x53, 0x17F, 'L'},   {0x3C2, 0x3A3, 0x3C2, 'L'},   {0x1C5, 0x1C5, 0x1C5, '-'},
                          {0x2B0, 0x2B0, 0x2B0, '-'},  {0x1E9E, 0x1E9E, 0xDF, 'U'},  {0x2C65, 0x23A, 0x2C65, 'L'},
                          {0xA77D, 0xA77D, 0x1D79, 'U'}, {0x10A0, 0x10A0, 0x2D00, 'U'}, {0xFF21, 0xFF21, 0xFF41, 'U'}};
    for (const Case& c : cases) {
        std::string s;
        cdp::appendUtf8(s, c.u);
        EXPECT_EQ(uint32_t(cdp::unicodeUpper(c.u)), uint32_t(c.up)) << std::hex << uint32_t(c.u);
        EXPECT_EQ(uint32_t(cdp::unicodeLower(c.u)), uint32_t(c.lo)) << std::hex << uint32_t(c.u);
        EXPECT_EQ(cdp::isAlpha(s, u8), c.kind != '-') << std::hex << uint32_t(c.u);
        EXPECT_EQ(cdp::isUpper(s, u8), c.kind == 'U') << std::hex << uint32_t(c.u);
        EXPECT_EQ(cdp::isLower(s, u8), c.kind == 'L') << std::hex << uint32_t(c.u);
    }
    // A character that is not valid becomes U+FFFD; a surrogate code stays.
    EXPECT_EQ(cdp::upper("a\xFF" "b\xC3", u8), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
    EXPECT_EQ(cdp::upper("\xED\xA0\x80", u8), "\xED\xA0\x80");
    EXPECT_TRUE(cdp::isAlpha("\xC3\xA9", u8));
    EXPECT_TRUE(cdp::isUpper("\xC3\x89", u8));
    EXPECT_FALSE(cdp::isAlpha("\xC3\x97", u8));

    // Each character has a rank of its own: a small letter before its
    // capital, the accented letters after them and before the next letter.
    EXPECT_LT(cdp::compare("caf\xC3\xA9", "cafz", u8), 0);
    EXPECT_LT(cdp::compare("e", "\xC3\xA9", u8), 0);
    EXPECT_GT(cdp::compare("\xC3\xA9z", "ea", u8), 0);
    EXPECT_LT(cdp::compare("aZ", "Ab", u8), 0);
    EXPECT_LT(cdp::compare("\xC3\xA9", "\xC3\xA8", u8), 0);  // acute before grave
    EXPECT_LT(cdp::compare("\xE2\x82\xAC", "a", u8), 0);      // symbols before letters
    EXPECT_LT(cdp::compare("\xFF", "a", u8), 0);                // a stray byte ranks as U+FFFD
    EXPECT_EQ(cdp::compare("abc", "ab", u8, false), 0);
    EXPECT_GT(cdp::compare("abc", "ab", u8, true), 0);
    EXPECT_EQ(cdp::compareNoCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", u8), 0);

    EXPECT_EQ(cdp::fromUtf8("\xC3\xA9", u8), "\xC3\xA9");
    EXPECT_EQ(cdp::charCount("caf\xC3\xA9\xF0\x9F\x98\x80"), 5u);
    // A lead byte takes the continuation bytes it announces, as far as they
    // go: a truncated or overlong sequence is one character, and so is each
    // stray byte; none of them is valid.
    struct Read {
        const char* text;
        size_t length;
        char32_t code;
    };
    const Read reads[] = {{"\xC3\xA9", 2, 0xE9},       {"\xE2\x82", 2, cdp::kInvalid}, {"\xE2\x82" "A", 2, cdp::kInvalid},
                          {"\xC0\x80", 2, cdp::kInvalid}, {"\x80\x80", 1, cdp::kInvalid}, {"\xFF", 1, cdp::kInvalid},
                          {"\xED\xA0\x80", 3, 0xD800},   {"\xF0\x9F\x98\x80", 4, 0x1F600}, {"\xF8\x80\x80\x80", 4, cdp::kInvalid}};
    for (const Read& r : reads) {
        char32_t u;
        EXPECT_EQ(cdp::readChar(r.text, 0, u), r.length) << r.text;
        EXPECT_EQ(u, r.code) << r.text;
    }
    EXPECT_EQ(cdp::charOffset("a\xC3\xA9\xE2\x82z", 3), 5u);
    EXPECT_EQ(cdp::charOffset("ab", 5), 2u);
    EXPECT_FALSE(cdp::isValidUtf8("\xC0\xAF"));  // overlong
    EXPECT_FALSE(cdp::isValidUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_TRUE(cdp::isValidUtf8("\xF4\x8F\xBF\xBF"));
}

TEST(CodePages, SelectAndConvertThroughFunctions) {
    PageGuard guard("EN");
    EXPECT_EQ(callFunction("HB_CDPSELECT", {"ESWIN"}).str(), "EN");
    EXPECT_EQ(callFunction("HB_CDPSELECT", Args()).str(), "ESWIN");
    EXPECT_EQ(callFunction("HB_CDPSELECT", {"NOSUCH"}).str(), "ESWIN");
    EXPECT_STREQ(cdp::current().id, "ESWIN");
    EXPECT_EQ(callFunction("HB_STRTOUTF8", {bytes({'c', 'a', 'f', 233})}).str(), "caf\xC3\xA9");
    EXPECT_EQ(callFunction("HB_UTF8TOSTR", {"caf\xC3\xA9\xE2\x82\xAC\xE2\x98\x83"}).str(), bytes({'c', 'a', 'f', 233, 0x80, '?'}));
    EXPECT_EQ(callFunction("HB_STRTOUTF8", {bytes({0x84}), "EN"}).str(), "\xC3\xA4");
    EXPECT_EQ(callFunction("UPPER", {bytes({233})}).str(), bytes({201}));
    EXPECT_EQ(callFunction("HB_UTF8LEN", {"caf\xC3\xA9"}).asInt(), 4);
    EXPECT_EQ(callFunction("HB_UTF8SUBSTR", {"a\xC3\xA9z", 2, 1}).str(), "\xC3\xA9");
    EXPECT_EQ(callFunction("HB_UTF8RIGHT", {"a\xC3\xA9z", 2}).str(), "\xC3\xA9z");
    EXPECT_EQ(callFunction("HB_UTF8CHR", {0x20AC}).str(), "\xE2\x82\xAC");
    EXPECT_EQ(callFunction("HB_UTF8ASC", {"\xE2\x82\xAC"}).asInt(), 0x20AC);
}
