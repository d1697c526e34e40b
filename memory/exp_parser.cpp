// TExpParser and UPPERSINTILDES: the scanner the memory engine rewrites its
// conditions with before the macro compiler sees them.
#include "memory/exp_parser.h"

#include <cstdint>

#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts {

namespace expr {

namespace {

constexpr std::string_view kTokenSeparators = " ,+-*/%$=<>!";
constexpr std::string_view kOpening = "([{";
constexpr std::string_view kClosing = ")]}";

bool isTokenSeparator(char c) { return kTokenSeparators.find(c) != std::string_view::npos; }
bool isWordSeparator(char c) { return isTokenSeparator(c) || kOpening.find(c) != std::string_view::npos ||
                                      kClosing.find(c) != std::string_view::npos; }
bool isQuote(char c) { return c == '"' || c == '\''; }
// 1 to 3 for an opening bracket, 0 otherwise.
size_t openingKind(char c) {
    size_t k = kOpening.find(c);
    return k == std::string_view::npos ? 0 : k + 1;
}

std::string asciiUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && asciiUpper(s.substr(s.size() - tail.size())) == tail;
}

// One token from pos (0-based, moved past it): a run up to the next separator
// outside quotes; a bracket opens a group that runs, separators included,
// until the bracket of its kind closes it.
std::string nextToken(std::string_view text, size_t& pos, bool& balanced) {
    std::string token;
    int depth = 0;
    bool inQuote = false;
    size_t group = 0;
    while (pos < text.size() && isTokenSeparator(text[pos])) ++pos;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (isQuote(c)) inQuote = !inQuote;
        if (inQuote) {
            token += c;
            continue;
        }
        if (group) {
            token += c;
            if (c == kOpening[group - 1]) {
                ++depth;
            } else if (c == kClosing[group - 1] && --depth == 0) {
                ++pos;
                balanced = true;
                return token;
            }
            continue;
        }
        if (size_t k = openingKind(c)) {
            group = k;
            depth = 1;
        }
        if (isTokenSeparator(c)) break;
        token += c;
    }
    balanced = depth == 0;
    return token;
}

// What stands inside the closing bracket group that ends a token.
std::string subToken(std::string_view token) {
    if (token.empty()) return "";
    size_t kind = kClosing.find(token.back());
    if (kind == std::string_view::npos) return "";
    size_t p = token.find(kOpening[kind]);
    if (p == std::string_view::npos || p + 1 >= token.size()) return "";
    return std::string(token.substr(p + 1, token.size() - 1 - (p + 1)));
}

// One top-level part from pos, ended by " .OR." or " .AND." outside quotes
// and outside the bracket group the part opened first.
std::string nextPart(std::string_view text, size_t& pos, int& connector) {
    std::string part;
    connector = 0;
    int depth = 0;
    bool inQuote = false;
    size_t group = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (isQuote(c)) inQuote = !inQuote;
        if (inQuote) {
            part += c;
            continue;
        }
        if (group) {
            if (c == kOpening[group - 1])
                ++depth;
            else if (c == kClosing[group - 1])
                --depth;
        } else if (size_t k = openingKind(c)) {
            group = k;
            depth = 1;
        }
        part += c;
        if (depth != 0) continue;
        if (endsWithNoCase(part, " .OR.")) {
            part.resize(part.size() - 5);
            connector = kConnectorOr;
            ++pos;
            return part;
        }
        if (endsWithNoCase(part, " .AND.")) {
            part.resize(part.size() - 6);
            connector = kConnectorAnd;
            ++pos;
            return part;
        }
    }
    return part;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
    // Depth first without recursion: a deeply bracketed text cannot exhaust
    // the machine stack.
    struct Pending {
        std::string text;
        size_t pos;
    };
    std::vector<std::string> out;
    std::vector<Pending> stack;
    stack.push_back({std::string(text), 0});
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.pos >= top.text.size()) {
            stack.pop_back();
            continue;
        }
        bool balanced = true;
        std::string token = nextToken(top.text, top.pos, balanced);
        if (token.empty() || token == ":") continue;
        std::string inner = subToken(token);
        out.push_back(std::move(token));
        if (!inner.empty()) stack.push_back({std::move(inner), 0});
    }
    return out;
}

bool isVar(std::string_view tokenIn) {
    std::string token = asciiUpper(tokenIn);
    if (num::val(token).asDouble() > 0) return false;
    if (token == ".OR." || token == ".AND.") return false;
    bool exact = settings().exact;
    if (ops::compareStrings(token, ".T.", exact) == 0 || ops::compareStrings(token, ".F.", exact) == 0) return false;
    return token.find_first_of(":()[]{}\"'") == std::string::npos;
}

std::vector<std::string> vars(std::string_view text) {
    std::vector<std::string> out;
    for (std::string& t : tokens(text))
        if (isVar(t)) out.push_back(std::move(t));
    return out;
}

std::vector<Part> parts(std::string_view text) {
    std::vector<Part> out;
    size_t pos = 0;
    while (pos < text.size()) {
        int connector = 0;
        std::string part = nextPart(text, pos, connector);
        if (!part.empty()) out.push_back({std::move(part), connector});
    }
    return out;
}

std::string addNoNilToVars(std::string_view text) {
    std::string out;
    for (const Part& p : parts(text)) {
        std::vector<std::string> names = vars(p.text);
        if (names.empty()) {
            out += p.text;
        } else {
            out += "( ";
            for (const std::string& n : names) out.append(n).append(" != NIL .AND. ");
            out.append(p.text).append(" )");
        }
        if (p.connector == kConnectorAnd) out += " .AND. ";
        if (p.connector == kConnectorOr) out += " .OR. ";
    }
    return out;
}

void NameTable::add(std::string_view name, std::string replacement) {
    map_.try_emplace(upperSinTildes(name), std::move(replacement));
}

const std::string* NameTable::find(std::string_view word) const {
    auto it = map_.find(upperSinTildes(word));
    return it == map_.end() ? nullptr : &it->second;
}

std::string replaceVars(std::string_view text, const NameTable& names) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::string word;  // the name being read; out ends with it unless a quote came between
    bool inQuote = false;
    auto flush = [&] {
        if (word.empty()) return;
        if (const std::string* r = names.find(word)) {
            out.resize(out.size() - word.size());
            out += *r;
        }
        word.clear();
    };
    for (char c : text) {
        if (isQuote(c)) inQuote = !inQuote;
        if (inQuote || isQuote(c)) {
            out += c;
            continue;
        }
        if (!isWordSeparator(c)) {
            word += c;
            out += c;
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

std::string upperSinTildes(std::string_view text) {
    static const auto table = [] {
        struct Table {
            uint8_t map[256];
        } t{};
        for (int i = 0; i < 256; ++i) t.map[i] = uint8_t(i);
        for (int c = 'a'; c <= 'z'; ++c) t.map[c] = uint8_t(c - 'a' + 'A');
        auto set = [&](std::initializer_list<int> bytes, char to) {
            for (int b : bytes) t.map[b] = uint8_t(to);
        };
        set({0xC0, 0xC1, 0xC2, 0xC4, 0xE0, 0xE1, 0xE2, 0xE4}, 'A');
        set({0xC8, 0xC9, 0xCA, 0xCB, 0xE8, 0xE9, 0xEA, 0xEB}, 'E');
        set({0xCC, 0xCD, 0xCE, 0xCF, 0xEC, 0xED, 0xEE, 0xEF}, 'I');
        set({0xD2, 0xD3, 0xD4, 0xD6, 0xF2, 0xF3, 0xF4, 0xF6}, 'O');
        set({0xD9, 0xDA, 0xDB, 0xDC, 0xF9, 0xFA, 0xFB, 0xFC}, 'U');
        t.map[0xE7] = 0xC7;
        t.map[0xF1] = 0xD1;
        return t;
    }();
    size_t n = text.find('\0');
    if (n == std::string_view::npos) n = text.size();
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = char(table.map[uint8_t(text[i])]);
    return out;
}

}  // namespace expr

// --- the class TExpParser ----------------------------------------------------------------

namespace {

uint32_t g_cTextSlot = 0;

// The text a method works on: its argument, or cText when none is passed.
std::string_view subject(const Item& self, const Item& arg) {
    const Item& v = arg.isNil() ? self.obj().slot(g_cTextSlot) : arg;
    return v.str();
}

Item stringArray(const std::vector<std::string>& v) {
    Item a = Array::make();
    a.arr().items.reserve(v.size());
    for (const std::string& s : v) a.arr().push(Item::string(s));
    return a;
}

Item parserNew(const Item& self, Args args) {
    self.obj().slot(g_cTextSlot) = args[0].isString() ? args[0] : Item::string("");
    return self;
}

Item parserGetTokens(const Item& self, Args args) {
    Item out = args[1].isArray() ? args[1] : Array::make();
    for (std::string& t : expr::tokens(subject(self, args[0]))) out.arr().push(Item::string(t));
    return out;
}

Item parserGetVars(const Item& self, Args args) { return stringArray(expr::vars(subject(self, args[0]))); }

Item parserGetExpr(const Item& self, Args args) {
    Item out = Array::make();
    for (const expr::Part& p : expr::parts(subject(self, args[0]))) {
        out.arr().push(Item::string(p.text));
        if (p.connector) out.arr().push(Item::integer(p.connector));
    }
    return out;
}

Item parserIsVar(const Item&, Args args) { return Item::logical(expr::isVar(args[0].str())); }

Item parserAddNoNilToVars(const Item& self, Args args) {
    return Item::string(expr::addNoNilToVars(subject(self, args[0])));
}

Item parserReplaceVars(const Item& self, Args args) {
    expr::NameTable names;
    if (args[1].isArray())
        for (const Item& pair : args[1].arr().items)
            if (pair.isArray() && pair.arr().size() >= 2 && pair.arr()[0].isString())
                names.add(pair.arr()[0].str(), std::string(pair.arr()[1].str()));
    return Item::string(expr::replaceVars(subject(self, args[0]), names));
}

Class* buildTExpParser() {
    ClassBuilder b("TExpParser");
    b.data("cText", "");
    b.method("New", &parserNew, kScopeExported | kScopeCtor);
    b.method("GetTokens", &parserGetTokens);
    b.method("GetVars", &parserGetVars);
    b.method("GetExpr", &parserGetExpr);
    b.method("IsVar", &parserIsVar);
    b.method("AddNoNILToVars", &parserAddNoNilToVars);
    b.method("ReplaceVars", &parserReplaceVars);
    g_cTextSlot = uint32_t(b.slot("cText"));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TEXPPARSER, buildTExpParser);

// A value that is not text has no letters to fold: it gives "".
TS_FUNCTION(UPPERSINTILDES) { return Item::string(expr::upperSinTildes(args[0].str())); }

}  // namespace ts
