// Escapes, URL encodings, code-page conversion, the character functions and
// calling functions by name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/native.h"
#include "tests/support/runtime_calls.h"
#include "text_util.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;
using ts::testing::raised;
using ts::testing::RefVar;

namespace {

// What fn writes to the standard error stream.
template <class Fn>
std::string stderrOf(Fn fn) {
    std::fflush(stderr);
    char path[] = "/tmp/ts_stderr_XXXXXX";
    int tmp = mkstemp(path);
    int saved = dup(2);
    dup2(tmp, 2);
    fn();
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    close(tmp);
    unlink(path);
    return all.str();
}

std::string randomBytes(std::mt19937& rng, size_t max) {
    std::string s(rng() % max, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

}  // namespace

TEST(TextFunctions, Cases) {
    struct Case {
        const char* fn;
        Item a;
        Item b;
        Item c;
        std::string expected;
    } cases[] = {
        {"STRENCODEESCAPE", "a\tb", true, Item(), "e\"a\\tb\""},
        {"STRENCODEESCAPE", "ab", true, Item(), "\"ab\""},
        {"STRENCODEESCAPE", "", true, Item(), "\"\""},
        {"STRENCODEESCAPE", "say \"x\"", true, Item(), "e\"say \\\"x\\\"\""},
        {"STRENCODEESCAPE", "say \"x\"", Item(), Item(), "say \"x\""},
        {"STRENCODEESCAPE", bytes(std::string_view("\0\r\n\\", 4)), false, Item(), "\\0\\r\\n\\\\"},
        {"STRDECODEESCAPE", "\\q", Item(), Item(), "\\q"},
        {"STRDECODEESCAPE", "a\\0b", Item(), Item(), std::string("a\0b", 3)},
        {"STRDECODEESCAPE", "\\\\n\\", Item(), Item(), "\\n\\"},
        {"STRDECODEESCAPE", "e\"\\t\"", Item(), Item(), "e\"\t\""},  // quotes and the e stay
        {"TS_URLENCODE", "a b%\xE9", Item(), Item(), "a%20b%25%C3%A9"},
        {"TS_URLENCODE", "x\ny", Item(), Item(), "xy"},
        {"TS_URLENCODE", "a+b&c=d/e?", Item(), Item(), "a%2Bb&c=d/e?"},
        {"TS_URLENCODE", "\x80\x99\x9B\x81\x8D\x8F\x90\x9D", Item(), Item(),
         "%E2%82%AC%E2%84%A2%E2%80%BA%81%C5%8D%8F%C2%90%9D"},
        {"TS_URLDECODE", "a+b%41%zz", Item(), Item(), "a bA%zz"},
        {"TS_URLDECODE", "ab%00cd", Item(), Item(), "ab"},
        {"TS_URLDECODE", "%4", Item(), Item(), "%4"},
        {"TS_URLDECODETOANSI", "%C3%A9t%E2%82%AC", Item(), Item(), "\xE9t\x80"},
        {"TS_URLDECODETOANSI", "%E2%84%A2", Item(), Item(), "\x99"},
        {"TS_URLDECODETOANSI", "%41", Item(), Item(), "A"},
        {"TS_URLDECODETOANSI", "%C6%92%CB%86%C5%A0", Item(), Item(), "\x83\x88\x8A"},
        {"TS_URLDECODETOANSI", "%E2%80%99", Item(), Item(), "\x92"},
        {"TS_URLDECODETOANSI", "%E2%80%41", Item(), Item(), "\x9B" "A"},  // E2 80 + an unlisted byte
        {"TS_URLDECODETOANSI", "%E2%82%41", Item(), Item(), "\xE2\x82" "A"},
        {"TS_URLDECODETOANSI", "%C5%41", Item(), Item(), "\xC5" "A"},
        {"TS_URLDECODETOANSI", "%C3", Item(), Item(), "\xC3"},
        {"TS_URLDECODETOANSI", "a+b%2B", Item(), Item(), "a b+"},
        {"TS_URLDECODETOANSI", "\xC3\xA9", Item(), Item(), "\xE9"},  // raw bytes are units too
        {"TS_TRIM", "ab \t\r\n", Item(), Item(), "ab"},
        {"TS_TRIM", " a b ", Item(), Item(), " a b"},
        {"TS_REMOVETAGS", "<b>x</b>y", Item(), Item(), "xy"},
        {"TS_REMOVETAGS", "a>b", Item(), Item(), "ab"},
        {"TS_REMOVETAGS", "a<b", Item(), Item(), "a"},
        {"REPLACECHARS", "abc", "ab", "", ""},
        {"REPLACECHARS", "abcab", "ab", "X", "XbcXb"},  // b has no partner in cTo: kept
        {"REPLACECHARS", "abc", 1, "X", ""},
        {"TS_NOACCENTS", "\xC0\xC1\xC2\xC4\xC8\xCC\xD2\xD6\xD9\xDC", Item(), Item(), "AAAAEIOOUU"},
        {"TS_NOACCENTS", "\xE0\xE9\xEF\xF3\xFC", Item(), Item(), "aeiou"},
        {"TS_NOACCENTS", "\xC3\xD5\xD1\xC7\xE3\xF1\xE7\xD7\xF7", Item(), Item(),
         "\xC3\xD5\xD1\xC7\xE3\xF1\xE7\xD7\xF7"},
        {"ANSITOWIDE", "x", Item(), Item(), ""},
        {"WIDETOANSI", "x", Item(), Item(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, {c.a, c.b, c.c}).str(), c.expected) << c.fn << " " << c.a.str();
}

TEST(TextFunctions, Predicates) {
    struct Case {
        const char* fn;
        Item a;
        Item b;
        bool expected;
    } cases[] = {
        {"ISALLDIGITS", "", Item(), false},
        {"ISALLDIGITS", "1.5", true, true},
        {"ISALLDIGITS", "1.5", Item(), false},
        {"ISALLDIGITS", "0123", Item(), true},
        {"ISALLDIGITS", 12, Item(), false},
        {"ISSTRINGNUMERIC", "", Item(), true},
        {"ISSTRINGNUMERIC", "1 ", Item(), false},
        {"ISSTRINGNUMERIC", "-1.5+", Item(), true},
        {"ISSTRINGNUMERIC", Item(), Item(), false},
        {"TS_VARSEQUAL", "ab", "ab", true},
        {"TS_VARSEQUAL", "ab", "ab ", false},
        {"TS_VARSEQUAL", "a", "", false},
        {"TS_VARSEQUAL", Item::integer(2), Item::number(2.0, 10, 2), true},
        {"TS_VARSEQUAL", 1, "1", false},
        {"TS_VARSEQUAL", Item::date(2460000), Item::date(2460000), true},
        {"TS_VARSEQUAL", Item::date(2460000), Item::timestamp(2460000, 1), false},
        {"TS_VARSEQUAL", true, true, true},
        {"TS_VARSEQUAL", Item(), Item(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, {c.a, c.b}).asBool(), c.expected) << c.fn << " " << c.a.str();
    EXPECT_EQ(call("TS_LINECOUNT", {"a\nb"}).asInt(), 2);
    EXPECT_EQ(call("TS_LINECOUNT", {"a\\nb"}).asInt(), 2);
    EXPECT_EQ(call("TS_LINECOUNT", {""}).asInt(), 1);
    EXPECT_EQ(call("TS_LINECOUNT", {"\n\n\\n\\"}).asInt(), 4);
}

TEST(TextFunctions, ArgumentErrors) {
    EXPECT_EQ(raised([] { call("TS_TRIM", {5}); }), "BASE/1/1100:TS_TRIM");
    RefVar v(Item("abc"));
    EXPECT_TRUE(call("SWAPCHR", {v.ref, 2, "X"}).asBool());
    EXPECT_EQ(v.value().str(), "aXc");
    EXPECT_TRUE(call("SWAPCHR", {v.ref, 3, 65}).asBool());
    EXPECT_EQ(v.value().str(), "aXA");
    for (const auto& args : std::vector<std::vector<Item>>{
             {v.ref, 4, "X"}, {v.ref, 0, "X"}, {v.ref, 1, ""}, {v.ref, 1, 0}, {v.ref, "1", "X"}, {"abc", 1, "X"}})
        EXPECT_EQ(raised([&] { callFunction("SWAPCHR", ArgList(args)); }), "BASE/1/1100:SWAPCHR");
    EXPECT_EQ(v.value().str(), "aXA");
    // The error block's substitute is the result.
    Item old = setErrorBlock(makeBlock([](NativeBlock&, Args) { return Item("subst"); }));
    EXPECT_EQ(call("TS_TRIM", {Item()}).str(), "subst");
    setErrorBlock(old);
}

TEST(TextFunctions, CodePageConversions) {
    EXPECT_EQ(call("ANSITOUTF8", {"abc"}).str(), "abc");
    std::string prev = cdp::select("ESWIN");
    Item toUtf8 = call("ANSITOUTF8", {"\xE9\x80"});
    Item toAnsi = call("UTF8TOANSI", {"\xC3\xA9\xE2\x82\xAC"});
    char* u = AnsiToUTF8("\xE9");
    char* a = UTF8ToAnsi("\xC3\xA9x");
    cdp::select(prev);
    EXPECT_EQ(toUtf8.str(), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(toAnsi.str(), "\xE9\x80");
    EXPECT_STREQ(u, "\xC3\xA9");
    EXPECT_STREQ(a, "\xE9x");
    native::memFree(u);
    native::memFree(a);
    EXPECT_EQ(call("UTF8TOANSI", {bytes(std::string_view("a\0b", 3))}).str(), "a");  // a NUL ends the input
    char* n = AnsiToUTF8(nullptr);
    EXPECT_STREQ(n, "");
    native::memFree(n);
}

TEST(TextFunctions, CallingFunctionsByName) {
    EXPECT_EQ(call("TS_CALLFUNCTION", {"b2hex", 171}).str(), "AB");
    EXPECT_EQ(call("TS_CALLIFEXISTS", {"B2HEX", 171}).str(), "AB");
    std::string err = stderrOf([] { EXPECT_TRUE(call("TS_CALLFUNCTION", {"NO_SUCH_FN_x1", 1}).isNil()); });
    EXPECT_EQ(err, "Function does not exist: NO_SUCH_FN_x1 ");
    err = stderrOf([] { EXPECT_TRUE(call("TS_CALLIFEXISTS", {"NO_SUCH_FN_x1"}).isNil()); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(call("TS_FUNCTIONEXISTS", {"ts_trim"}).asBool());
    EXPECT_FALSE(call("TS_FUNCTIONEXISTS", {"NO_SUCH_FN_x2"}).asBool());
    // Arguments go by value: the callee cannot reach the caller's variable.
    RefVar v(Item("abc"));
    EXPECT_EQ(raised([&] { call("TS_CALLFUNCTION", {"SWAPCHR", v.ref, 1, "X"}); }), "BASE/1/1100:SWAPCHR");
    EXPECT_EQ(v.value().str(), "abc");
}

TEST(DebugOutput, OutDebugJoinsWithBlanksAndCutsLongText) {
    EXPECT_EQ(stderrOf([] { OutDebug("x", "5", ".T.", nullptr); }), "x 5 .T. ");
    EXPECT_EQ(stderrOf([] { OutDebug(nullptr, "x", nullptr); }), "");
    std::string big(70000, 'a');
    std::string out = stderrOf([&] { OutDebug(big.c_str(), "tail", nullptr); });
    EXPECT_EQ(out.size(), 65535u);
    EXPECT_EQ(out, std::string(65535, 'a'));
    std::string edge(65534, 'b');
    EXPECT_EQ(stderrOf([&] { OutDebug(edge.c_str(), "c", nullptr); }), edge + " ");
}

TEST(DebugOutput, LogFileAppendsLinesInTheCurrentDirectory) {
    char dir[] = "/tmp/ts_logfile_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    LogFile("one", "two", nullptr);
    LogFile("three", nullptr);
    LogFile(nullptr, "ignored", nullptr);
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "onetwo\r\nthree\r\n");
    unlink("Log.txt");
    // A "Log.txt" that can be neither opened nor created: nothing happens.
    ASSERT_EQ(mkdir("Log.txt", 0700), 0);
    LogFile("lost", nullptr);
    rmdir("Log.txt");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rmdir(dir), 0);
}

// Decoding what was encoded gives the text back, over generated texts. The
// URL encoder drops control bytes by design, so its texts have none.
TEST(TextRoundTrips, EscapesAndUrlEncodings) {
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        std::string s = randomBytes(rng, 48);
        Item enc = call("STRENCODEESCAPE", {bytes(s)});
        EXPECT_EQ(call("STRDECODEESCAPE", {enc}).str(), s);

        std::string t = s;
        for (char& c : t)
            if (static_cast<unsigned char>(c) < 0x20) c = char(0x20 + (static_cast<unsigned char>(c) % 0x60));
        Item url = call("TS_URLENCODE", {bytes(t)});
        for (char c : url.str()) ASSERT_TRUE(c > 0x20 && static_cast<unsigned char>(c) < 0x80) << url.str();
        EXPECT_EQ(call("TS_URLDECODETOANSI", {url}).str(), t);
        // Plain URL decoding gives ASCII text back as it was.
        std::string ascii = t;
        for (char& c : ascii) c = char(0x20 + (static_cast<unsigned char>(c) % 0x5F));
        EXPECT_EQ(call("TS_URLDECODE", {call("TS_URLENCODE", {bytes(ascii)})}).str(), ascii);
    }
}
