// String functions through the function table: the edge arguments of the
// substring, search, trim, pad and replace families, binary safety, tokens,
// hex texts, Descend(), and the argument errors with their sub-codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/case_table.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/set.h"

using namespace ts;

namespace {

// Shorthand for the one-line checks below; the initializer list goes straight to callFunction, so
// each Item is built from the literal it is given.
Item call(const char* fn, std::initializer_list<Item> args) { return callFunction(fn, args); }

// Binary strings for tests that need NUL or bytes above 127; each int is narrowed through char, so
// 255 becomes the single byte 0xFF and 0 an embedded NUL.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// "E:" + sub-code + ":" + operation of the error a call raises, or "" when
// it raises none.
std::string errorOf(const char* fn, std::initializer_list<Item> args) {
    // Only RuntimeError is caught; any other exception escapes and fails the test instead of being
    // read as "no error".
    try {
        callFunction(fn, args);
    } catch (const RuntimeError& e) {
        const Item& err = e.error();
        return "E:" + std::to_string(errorSubCode(err)) + ":" + err.obj().slots[kErrOperation].toStdString();
    }
    return "";
}

// One table row: the function, its arguments in order and the exact expected text, compared as
// std::string so embedded NULs count.
struct TextCase {
    const char* fn;
    std::vector<Item> args;
    std::string expected;
};

void expectTexts(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        // The row's arguments are copied into a local vector and Args is built over that copy for
        // the call.
        std::vector<Item> a = c.args;
        Item r = callFunction(c.fn, Args(a));
        // An ASSERT returns from the helper, so a non-string result ends this table and the rows
        // after it are not run.
        ASSERT_TRUE(r.isString()) << c.fn;
        EXPECT_EQ(r.toStdString(), c.expected) << c.fn << " with " << a.size() << " arguments";
    }
}

// Same as TextCase for functions that return a position or a count, compared after asInt.
struct NumCase {
    const char* fn;
    std::vector<Item> args;
    int64_t expected;
};

void expectNumbers(const std::vector<NumCase>& cases) {
    for (const NumCase& c : cases) {
        std::vector<Item> a = c.args;
        Item r = callFunction(c.fn, Args(a));
        ASSERT_TRUE(r.isNumeric()) << c.fn;
        // Every NumCase row passes at least two arguments, the needle first and the text searched
        // second, which is what the failure message prints.
        EXPECT_EQ(r.asInt(), c.expected) << c.fn << " " << a[0].toStdString() << " in " << a[1].toStdString();
    }
}

}  // namespace

// Rows show the clamping rules: counts past the end take the whole text, fractions truncate (LEFT
// 1.7 takes 1, SUBSTR 1.9, 2.9 acts as start 1, count 2), and negative counts give "". SUBSTR
// start 0 acts like 1, a negative start counts from the end (-2 gives "ef"), one before the first
// character clamps to it (-9, 2 gives "ab"), and start 6 with count 5 is cut at the end to "f".
// RIGHT of a number returns "" here, while LEFT of one raises an error in ArgumentErrors.
TEST(StringFunctions, PartsAtTheEdges) {
    expectTexts({
        {"LEFT", {"abc", 10}, "abc"},
        {"LEFT", {"abc", 1.7}, "a"},
        {"LEFT", {"abc", -1}, ""},
        {"RIGHT", {"abcdef", 2}, "ef"},
        {"RIGHT", {"abc", -1}, ""},
        {"RIGHT", {"abc", 9}, "abc"},
        {"RIGHT", {123, 1}, ""},
        {"SUBSTR", {"abcdef", 2, 3}, "bcd"},
        {"SUBSTR", {"abcdef", 0, 2}, "ab"},
        {"SUBSTR", {"abcdef", 0}, "abcdef"},
        {"SUBSTR", {"abcdef", -2}, "ef"},
        {"SUBSTR", {"abcdef", -9, 2}, "ab"},
        {"SUBSTR", {"abcdef", 10}, ""},
        {"SUBSTR", {"abcdef", 6, 5}, "f"},
        {"SUBSTR", {"abcdef", 2, -1}, ""},
        {"SUBSTR", {"abcdef", 1.9, 2.9}, "ab"},
        {"SUBSTR", {bytes({'a', 0, 'b'}), 2, 2}, bytes({0, 'b'})},
    });
}

// Positions are 1-based and 0 means not found; an empty needle is never found. For HB_AT the third
// argument is the start and the fourth the last position: "b" in "abcb" from 3 finds 4, within
// 2..3 finds 2, start 0 acts like 1 and a negative start finds nothing. "cb" from 1 to 3 starts at
// 3 but would end at 4, so it gives 0; HB_RAT in 1..3 scans backwards and stops at the b at 2.
TEST(StringFunctions, Searching) {
    expectNumbers({
        {"AT", {"b", "abcb"}, 2},
        {"AT", {"", "abc"}, 0},
        {"AT", {"bc", "abcbc"}, 2},
        {"AT", {bytes({0}), bytes({'a', 0})}, 2},
        {"RAT", {"b", "abcb"}, 4},
        {"RAT", {"", "abc"}, 0},
        {"HB_AT", {"b", "abcb", 3}, 4},
        {"HB_AT", {"b", "abcb", 2, 3}, 2},
        {"HB_AT", {"b", "abcb", 0}, 2},
        {"HB_AT", {"b", "abcb", -1}, 0},
        {"HB_AT", {"cb", "abcb", 1, 3}, 0},  // the match must end inside the window
        {"HB_RAT", {"b", "abcb", 1, 3}, 2},
    });
}

TEST(StringFunctions, TrimmingAndPadding) {
    SettingsGuard guard;
    // TRIM and RTRIM strip trailing blanks only, keeping CR, LF and NUL, while LTRIM also strips
    // tabs, CR and LF; a leading NUL is not stripped. The PAD functions cut longer text from the
    // right, even PADL ("abc" to 2 is "ab"), and PADC puts the odd fill character on the right:
    // width 6 leaves 3 to fill, 1 left and 2 right. A number is turned into text first, so -7
    // becomes "-7" and then "00-7"; NIL pads to "" rather than to blanks.
    expectTexts({
        {"TRIM", {"  a  "}, "  a"},
        {"LTRIM", {"  a  "}, "a  "},
        {"ALLTRIM", {"\ta\t"}, "a\t"},  // left side takes tabs, right side blanks only
        {"LTRIM", {"\t\r\n a"}, "a"},
        {"RTRIM", {"a\r\n"}, "a\r\n"},
        {"RTRIM", {bytes({'a', 0})}, bytes({'a', 0})},
        {"ALLTRIM", {bytes({0, ' ', 'a', ' '})}, bytes({0, ' ', 'a'})},
        {"PADR", {"abc", 5}, "abc  "},
        {"PADR", {"abc", 2}, "ab"},
        {"PADR", {"abc", -1}, ""},
        {"PADL", {"abc", 2}, "ab"},
        {"PADL", {"abc", 5, "*"}, "**abc"},
        {"PADC", {"abc", 7, "-"}, "--abc--"},
        {"PADC", {"abc", 6, "-"}, "-abc--"},
        {"PADL", {-7, 4, "0"}, "00-7"},
        {"PADR", {Item::date(2460341), 10}, "01/31/24  "},
        {"PADR", {Item(), 3}, ""},
    });
}

// STRTRAN scans left to right and never rescans what it inserted, so a to aa on "aaa" gives six
// a's and aa to b on "aaaa" pairs off into "bb". The fourth argument is the first occurrence to
// replace (2 skips the first X), the fifth how many; either one 0 gives "", a start past the last
// occurrence leaves the text, and an empty search string replaces nothing. STUFF at 2 deleting 3
// keeps "a", inserts "XY", keeps "ef"; delete 0 only inserts, a start past the end appends, a
// negative delete drops the rest ("ab" + "X"), and start 0 acts like 1.
TEST(StringFunctions, BuildingAndReplacing) {
    expectTexts({
        {"REPLICATE", {"ab", 3}, "ababab"},
        {"REPLICATE", {"ab", -1}, ""},
        {"REPLICATE", {"x", 1.9}, "x"},
        {"SPACE", {3}, "   "},
        {"SPACE", {-3}, ""},
        {"STRTRAN", {"aXbXc", "X", "-"}, "a-b-c"},
        {"STRTRAN", {"aXbXc", "X"}, "abc"},
        {"STRTRAN", {"aXbXcX", "X", "-", 2}, "aXb-c-"},
        {"STRTRAN", {"aXbXcX", "X", "-", 1, 2}, "a-b-cX"},
        {"STRTRAN", {"aaa", "a", "aa"}, "aaaaaa"},
        {"STRTRAN", {"aaaa", "aa", "b"}, "bb"},
        {"STRTRAN", {"abc", "", "x"}, "abc"},
        {"STRTRAN", {"aXbXc", "X", "-", 0}, ""},
        {"STRTRAN", {"aXbXc", "X", "-", 1, 0}, ""},
        {"STRTRAN", {"aXbXc", "X", "-", 5}, "aXbXc"},
        {"STUFF", {"abcdef", 2, 3, "XY"}, "aXYef"},
        {"STUFF", {"abcdef", 2, 0, "XY"}, "aXYbcdef"},
        {"STUFF", {"abcdef", 10, 2, "X"}, "abcdefX"},
        {"STUFF", {"abcdef", 3, -1, "X"}, "abX"},
        {"STUFF", {"abcdef", 0, 2, "X"}, "Xcdef"},
        {"STUFF", {1, 1, 1, "a"}, ""},
    });
}

// ASC reads the first byte as unsigned (200 stays 200) and gives 0 for "". CHR takes its argument
// modulo 256: 321 gives 65, "A", and -1 gives 255. The IS functions test only the first character
// and are false for "" and for non-strings; under the EN page byte 228 is not a letter.
TEST(StringFunctions, CharactersAndClasses) {
    EXPECT_EQ(call("ASC", {""}).asInt(), 0);
    EXPECT_EQ(call("ASC", {"ab"}).asInt(), 97);
    EXPECT_EQ(call("ASC", {bytes({200})}).asInt(), 200);
    EXPECT_EQ(call("CHR", {321}).str(), "A");
    EXPECT_EQ(call("CHR", {-1}).str(), bytes({255}));
    EXPECT_EQ(call("CHR", {0}).str(), bytes({0}));
    EXPECT_EQ(call("UPPER", {std::string_view("a\0b", 3)}).str(), std::string_view("A\0B", 3));
    EXPECT_EQ(call("LOWER", {bytes({192, 201, 'X'})}).str(), bytes({192, 201, 'x'}));  // EN: ASCII cases only
    EXPECT_TRUE(call("ISDIGIT", {"1a"}).asBool());
    EXPECT_FALSE(call("ISDIGIT", {""}).asBool());
    EXPECT_TRUE(call("ISALPHA", {"a1"}).asBool());
    EXPECT_FALSE(call("ISALPHA", {bytes({228})}).asBool());
    EXPECT_TRUE(call("ISUPPER", {"Ab"}).asBool());
    EXPECT_FALSE(call("ISLOWER", {"Ab"}).asBool());
    EXPECT_FALSE(call("ISALPHA", {5}).asBool());
}

TEST(StringFunctions, Tokens) {
    // Without a delimiter the text is split into words at runs of blanks and outer blanks count
    // for nothing; a delimiter given, even " ", splits at every occurrence, so "AGE  DESC" holds
    // "AGE", "" and "DESC". Multi-character delimiters such as "::" match whole, and index 0 or
    // one past the last token gives "".
    expectTexts({
        {"HB_TOKENGET", {"a,b,c", 2, ","}, "b"},
        {"HB_TOKENGET", {"a b  c", 3}, "c"},  // a run of blanks is one delimiter
        {"HB_TOKENGET", {"a b  c", 4}, ""},
        {"HB_TOKENGET", {"a,,c", 2, ","}, ""},
        {"HB_TOKENGET", {"a::b::c", 2, "::"}, "b"},
        {"HB_TOKENGET", {"a,b", 0, ","}, ""},
        // A blank given as the delimiter is one like any other.
        {"HB_TOKENGET", {"AGE  DESC", 2, " "}, ""},
        {"HB_TOKENGET", {"AGE  DESC", 3, " "}, "DESC"},
        {"HB_TOKENGET", {"  a  b  ", 1}, "a"},  // words: outer blanks delimit nothing
    });
    // An empty text still counts as one empty token, and a trailing delimiter adds an empty last
    // one, so "a,b," has 3.
    EXPECT_EQ(call("HB_TOKENCOUNT", {"", ","}).asInt(), 1);
    EXPECT_EQ(call("HB_TOKENCOUNT", {"a,b,", ","}).asInt(), 3);

    // Turns the array HB_ATOKENS returns into plain strings so whole token lists compare with
    // vector equality.
    auto tokens = [](std::initializer_list<Item> args) {
        std::vector<std::string> out;
        Item a = callFunction("HB_ATOKENS", args);
        for (const Item& t : a.arr().items) out.push_back(t.toStdString());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens({"a,b,,c", ","}), (V{"a", "b", "", "c"}));
    EXPECT_EQ(tokens({"a b  c"}), (V{"a", "b", "c"}));
    // With " " given explicitly, the leading and trailing blanks make empty first and last tokens
    // and the double blank an empty middle one.
    EXPECT_EQ(tokens({" a  b ", " "}), (V{"", "a", "", "b", ""}));
    EXPECT_EQ(tokens({"  a  b  "}), (V{"a", "b"}));
    // Only blanks with the default delimiter gives one empty token, not an empty array.
    EXPECT_EQ(tokens({"   "}), (V{""}));
    EXPECT_EQ(tokens({"a,b,", ","}), (V{"a", "b", ""}));
    // A logical .T. in second place splits at line ends, where CR LF, LF and LF CR each count as
    // one break.
    EXPECT_EQ(tokens({"a\r\nb\nc\n\rd", true}), (V{"a", "b", "c", "d"}));
    // The third argument .T. keeps delimiters inside double quotes from splitting, and the quotes
    // stay in the token.
    EXPECT_EQ(tokens({"a,\"b,c\",d", ",", true}), (V{"a", "\"b,c\"", "d"}));
    // With the fourth argument also .T. the single-quoted part is split at its comma, each piece
    // keeping its quote.
    EXPECT_EQ(tokens({"a,'b,c'", ",", true, true}), (V{"a", "'b", "c'"}));
}

TEST(StringFunctions, HexTexts) {
    // HB_STRTOHEX writes upper-case pairs joined by the optional separator; HB_HEXTOSTR accepts
    // lower case and passes over characters that are not hex digits, so "zz41" gives the single
    // byte 0x41.
    EXPECT_EQ(call("HB_STRTOHEX", {"abc", " "}).str(), "61 62 63");
    EXPECT_EQ(call("HB_STRTOHEX", {bytes({255, 0, 10})}).str(), "FF000A");
    EXPECT_EQ(call("HB_HEXTOSTR", {"zz41"}).str(), "A");
    EXPECT_EQ(call("HB_HEXTOSTR", {"ff00"}).str(), bytes({255, 0}));
}

TEST(StringFunctions, Descend) {
    SettingsGuard guard;
    // The text result is each byte's complement modulo 256, 'a' (0x61) becoming 0x9F, so applying
    // DESCEND twice gives back the input.
    EXPECT_EQ(call("DESCEND", {"abc"}).str(), bytes({0x9F, 0x9E, 0x9D}));
    EXPECT_EQ(call("DESCEND", {call("DESCEND", {"abc"})}).str(), "abc");
    // A number comes back negated, a logical inverted, a date as a number, and a timestamp as NIL.
    Item n = call("DESCEND", {5});
    // num::str pads to a fixed width; the blanks and the two decimals are part of the expected
    // text.
    EXPECT_EQ(num::str(n), "        -5.00");
    EXPECT_EQ(call("DESCEND", {Item::date(2460341)}).asInt(), 2771467);
    EXPECT_FALSE(call("DESCEND", {true}).asBool());
    EXPECT_TRUE(call("DESCEND", {Item::timestamp(2460341, 0)}).isNil());
    // Texts: the byte complement under every code page, keys being bytes.
    std::string page = cdp::current().id;
    for (const char* id : {"EN", "ESWIN", "UTF8EX"}) {
        cdp::select(id);
        // Traced: 0 stays 0, 1 becomes 0xFF, 0x80 stays 0x80, 241 becomes 15 and 0xC3 becomes
        // 0x3D; the same bytes come out under all three pages.
        EXPECT_EQ(call("DESCEND", {bytes({0, 1, 0x80, 241, 'a', 0xC3, 0x89})}).str(),
                  bytes({0, 0xFF, 0x80, 0x0F, 0x9F, 0x3D, 0x77}))
            << id;
    }
    // EXPECT failures do not leave the test, so this restore always runs.
    cdp::select(page);
}

TEST(StringFunctions, ArgumentErrors) {
    // Each function raises its own sub-code, with the function name as the operation; TRIM and
    // RTRIM share one code, and ALLTRIM of NIL raises a code outside the 11xx run the others use.
    EXPECT_EQ(errorOf("LEFT", {123, 1}), "E:1124:LEFT");
    EXPECT_EQ(errorOf("SUBSTR", {123, 1}), "E:1110:SUBSTR");
    EXPECT_EQ(errorOf("SUBSTR", {"abc", 1, Item()}), "E:1110:SUBSTR");
    EXPECT_EQ(errorOf("AT", {1, "a"}), "E:1108:AT");
    EXPECT_EQ(errorOf("ASC", {1}), "E:1107:ASC");
    EXPECT_EQ(errorOf("REPLICATE", {"a", "x"}), "E:1106:REPLICATE");
    EXPECT_EQ(errorOf("SPACE", {"a"}), "E:1105:SPACE");
    EXPECT_EQ(errorOf("TRIM", {1}), "E:1100:TRIM");
    EXPECT_EQ(errorOf("RTRIM", {1}), "E:1100:RTRIM");
    EXPECT_EQ(errorOf("LTRIM", {1}), "E:1101:LTRIM");
    EXPECT_EQ(errorOf("ALLTRIM", {Item()}), "E:2022:ALLTRIM");
    EXPECT_EQ(errorOf("UPPER", {1}), "E:1102:UPPER");
    EXPECT_EQ(errorOf("CHR", {"a"}), "E:1104:CHR");
    EXPECT_EQ(errorOf("STRTRAN", {1, "a"}), "E:1126:STRTRAN");
    EXPECT_EQ(errorOf("REPLICATE", {"ab", 1e12}), "E:1234:REPLICATE");  // too long: an error, not a crash
    // RIGHT of a number raises nothing and returns "", as PartsAtTheEdges shows.
    EXPECT_EQ(errorOf("RIGHT", {123, 1}), "");
}

// Under UTF8EX the text functions count characters, the hb_B* ones bytes;
// each row as the reference runtime gives it. S is 41 C3A9 E282AC 42 E282 41
// FF 43: A, e acute, the euro sign, B, a truncated sequence, A, a stray byte,
// C (8 characters, 12 bytes).
TEST(StringFunctions, Utf8PageCountsCharacters) {
    struct Row {
        std::string text;
        const char* expected;
    };
    // S is macro source text, not the bytes: each row is compiled and run, so hb_HexToStr builds
    // the 12 bytes inside the runtime.
    const std::string S = "hb_HexToStr('41C3A9E282AC42E28241FF43')";
    // Results are in rendered form: type letter, then quoted text, numbers right-aligned in ten
    // columns, arrays in braces. Character counts take a whole sequence: Left 3 takes 6 bytes, and
    // SubStr from 5 takes the truncated sequence as one character plus A. At finds 'B' at
    // character 4 and hb_BAt at byte 7; hb_At from 5 misses it, within 1..4 finds it.
    const Row rows[] = {
        {"Len(" + S + ")", "N\"         8\""},
        {"hb_BLen(" + S + ")", "N\"        12\""},
        {"hb_ULen(" + S + ")", "N\"         8\""},
        {"hb_StrToHex(Left(" + S + ", 3))", "C\"41C3A9E282AC\""},
        {"hb_StrToHex(Right(" + S + ", 3))", "C\"41FF43\""},
        {"hb_StrToHex(SubStr(" + S + ", 5, 2))", "C\"E28241\""},
        {"hb_StrToHex(hb_BSubStr(" + S + ", 2, 2))", "C\"C3A9\""},
        {"hb_StrToHex(hb_BLeft(" + S + ", 2))", "C\"41C3\""},
        {"{Asc(SubStr(" + S + ", 3)), Asc(SubStr(" + S + ", 5)), hb_BCode(SubStr(" + S + ", 2))}",
         "{N\"      8364\", N\"     65533\", N\"       195\"}"},
        {"{At('B', " + S + "), RAt('C', " + S + "), hb_At('B', " + S + ", 5), hb_At('B', " + S + ", 1, 4), hb_BAt('B', " + S + ")}",
         "{N\"         4\", N\"         8\", N\"         0\", N\"         4\", N\"         7\"}"},
        {"At(hb_HexToStr('A9'), hb_HexToStr('C3A941'))", "N\"         2\""},  // found inside a character
        {"hb_StrToHex(PadL(" + S + ", 10, '*'))", "C\"2A2A41C3A9E282AC42E28241FF43\""},
        {"hb_StrToHex(PadR('a', 3, Chr(233)))", "C\"61C3A9C3A9\""},
        {"hb_StrToHex(Stuff(" + S + ", 3, 2, 'xy'))", "C\"41C3A97879E28241FF43\""},
        {"{hb_LeftEq(" + S + ", 'A' + hb_HexToStr('C3')), hb_LeftEq(" + S + ", 'A' + hb_HexToStr('C3A9'))}", "{.F., .T.}"},
        {"hb_StrToHex(Upper(" + S + "))", "C\"41C389E282AC42EFBFBD41EFBFBD43\""},
        {"{hb_StrToHex(Chr(233)), hb_StrToHex(Chr(70000)), hb_StrToHex(Chr(0xD800)), hb_StrToHex(hb_BChar(233))}",
         "{C\"C3A9\", C\"E185B0\", C\"EDA080\", C\"E9\"}"},
        {"{hb_StrToHex(hb_ULeft(" + S + ", 3)), hb_UAt('B', " + S + "), hb_UCode(SubStr(" + S + ", 3))}",
         "{C\"41C3A9E282AC\", N\"         4\", N\"      8364\"}"},
        {"Left(" + S + ", 6)", "C\"A\\xE9\\xACB\\xFDA\""},  // rendered by characters
    };
    std::string page = cdp::current().id;
    cdp::select("UTF8EX");
    // The row's text is printed on failure, since many rows share one expectation format.
    for (const Row& r : rows) EXPECT_EQ(macro::evalRendered(r.text), r.expected) << r.text;
    // Under a single-byte page the same texts are bytes.
    cdp::select("EN");
    // Under EN each byte is one character: Len is 12, 'B' sits at byte 7 and the third character
    // is byte 169.
    EXPECT_EQ(macro::evalRendered("{Len(" + S + "), At('B', " + S + "), Asc(SubStr(" + S + ", 3))}"),
              "{N\"        12\", N\"         7\", N\"       169\"}");
    // hb_UCode() and hb_UChar() go through the page's Unicode table.
    EXPECT_EQ(macro::evalRendered("{hb_UCode(Chr(226)), hb_UChar(8364), hb_UChar(915) == Chr(226)}"),
              "{N\"       915\", C\"\", .T.}");
    // Restores the page saved before the rows, so later tests see the page they started with.
    cdp::select(page);
}
