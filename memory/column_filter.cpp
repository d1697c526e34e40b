// Column filters and incremental search of a browse, made into conditions of
// the expression language for the memory engine's Filter and AutoSeek.
//
// What a user typed only ever becomes a literal value of the language: text
// as a character literal no character of the text can close, numbers only
// when the text is a number, dates through CToD of a literal, logicals as .T.
// or .F. The typed text chooses values and the comparison, never what else
// the condition does. A value the column cannot hold (a word that is not a
// number in a numeric column, any value in a column of a kind without a rule,
// an "&&" or "||" with nothing after it) matches no row: the condition still
// compiles, so the filter in force before the column filters keeps applying.
#include "memory/column_filter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/exp_parser.h"
#include "runtime/macro/macro.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/object.h"

namespace ts::columnfilter {

namespace {

bool isTextType(std::string_view type) { return type == "C" || type == "M"; }

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// A character literal of the language that evaluates to exactly text. Quote
// characters and NUL bytes are joined in as Chr() values, so that no
// character of the text can end the literal it stands in, and the condition
// scanner, which knows one quote state for both quote characters, reads the
// rest of the condition as the compiler does.
std::string literal(std::string_view text) {
    if (text.find_first_of(std::string_view("'\"\0", 3)) == std::string_view::npos)
        return "'" + std::string(text) + "'";
    std::string out = "(";
    std::string run;
    auto piece = [&](const std::string& p) {
        if (out.size() > 1) out += " + ";
        out += p;
    };
    for (char c : text) {
        if (c == '\'' || c == '"' || c == '\0') {
            if (!run.empty()) piece("'" + run + "'");
            run.clear();
            piece("Chr(" + std::to_string(int(static_cast<unsigned char>(c))) + ")");
        } else {
            run += c;
        }
    }
    if (!run.empty()) piece("'" + run + "'");
    return out + ")";
}

// A decimal number as typed (optional sign, digits, a point and decimals,
// with digits on at least one side of the point: ".5" and "5." too) written
// as a numeric literal of the language, which wants digits before a point
// and none after it without decimals.
std::optional<std::string> numberLiteral(std::string_view s) {
    size_t i = 0;
    std::string out;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view digits = s.substr(start, i - start), decimals;
    if (i < s.size() && s[i] == '.') {
        size_t from = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        decimals = s.substr(from, i - from);
    }
    if (i != s.size() || (digits.empty() && decimals.empty())) return std::nullopt;
    out += digits.empty() ? "0" : std::string(digits);
    if (!decimals.empty()) out += "." + std::string(decimals);
    return out;
}

bool isTrueText(std::string_view s, std::string_view letters) {
    return !s.empty() && letters.find(s[0]) != std::string_view::npos;
}

constexpr const char* kNoRow = ".F.";

// The comparisons a typed run of <, > and = may choose.
bool isComparison(std::string_view op) {
    for (std::string_view known : {"=", "==", "<", "<=", ">", ">=", "<>"})
        if (op == known) return true;
    return false;
}

// The operand a typed value becomes in a column of that type; nothing when
// the type has no rule or the text is not a value of the type.
std::optional<std::string> castValue(std::string_view textIn, std::string_view type) {
    std::string_view text = trim(textIn);
    if (isTextType(type)) return literal(text);
    if (type == "N") return numberLiteral(text);
    if (type == "D") return "Ctod( " + literal(text) + " )";
    if (type == "L") return isTrueText(text, "YSOT1") ? ".T." : ".F.";
    return std::nullopt;
}

std::string genExp(std::string_view wordIn, std::string_view type, const std::string& ref) {
    std::string_view word = trim(wordIn);
    std::string n = std::to_string(word.empty() ? 0 : word.size() - 1);
    if (isTextType(type)) {
        if (!word.empty() && word.front() == '%')
            return "Right( UpperSinTildes(" + ref + "), " + n + ") == " + literal(word.substr(1));
        if (!word.empty() && word.back() == '%')
            return "Left( UpperSinTildes(" + ref + "), " + n + ") == " + literal(word.substr(0, word.size() - 1));
        return literal(word) + " $ UpperSinTildes(" + ref + ")";
    }
    size_t op = word.find_first_not_of("<>=");
    if (op == std::string_view::npos) op = word.size();
    std::string_view comparison = op > 0 ? word.substr(0, op) : std::string_view("==");
    std::optional<std::string> value = castValue(word.substr(op), type);
    if (!value || !isComparison(comparison)) return kNoRow;
    return ref + std::string(comparison) + *value;
}

std::string parseExp(std::string_view typed, std::string_view type, const std::string& ref) {
    std::string text = expr::upperSinTildes(typed);
    if (size_t p = text.find("--"); p != std::string::npos) {
        std::optional<std::string> from = castValue(std::string_view(text).substr(0, p), type);
        std::optional<std::string> to = castValue(std::string_view(text).substr(p + 2), type);
        if (!from || !to) return kNoRow;
        std::string column = isTextType(type) ? "UpperSinTildes(" + ref + ")" : ref;
        return "(" + column + " >= " + *from + " ) .AND. (" + column + " <= " + *to + ")";
    }
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t andAt = text.find("&&", pos), orAt = text.find("||", pos);
        size_t marker = std::min(andAt, orAt);
        if (marker == std::string::npos) {
            std::string_view last = std::string_view(text).substr(pos);
            // A marker with nothing after it joins a condition that holds for no row.
            if (!trim(last).empty()) out += genExp(last, type, ref);
            else if (!out.empty()) out += kNoRow;
            return out;
        }
        out += genExp(std::string_view(text).substr(pos, marker - pos), type, ref);
        out += marker == andAt ? " .AND. " : " .OR. ";
        pos = marker + 2;
    }
}


}  // namespace

Item getFilterExp(const Item&, Args args) {
    const Item& source = args[0];
    if (!source.isObject()) return Item::string("");
    std::string result;
    Item orgFilter = send(source, "cOrgFilter");
    if (!isEmpty(orgFilter)) result = "( " + std::string(orgFilter.str()) + ")";
    Item cols = send(source, "aCols");
    if (!cols.isArray()) return Item::string(result);
    for (const Item& col : itemsOf(cols)) {
        if (!col.isObject()) continue;
        Item typed = send(col, "cFilter");
        Item field = send(col, "odata_field");
        if (isEmpty(typed) || !typed.isString() || !field.isObject()) continue;
        std::string ref(send(field, "cFullname").str());
        std::string type(send(field, "cType").str());
        // A column condition that would not compile would take the whole
        // filter with it, and a failed filter shows every row: such a column
        // holds for no row instead. It is checked with a plain name in place
        // of the column's (which may be qualified).
        std::string part = macro::checkSyntax(parseExp(typed.str(), type, "V")) ? kNoRow : parseExp(typed.str(), type, ref);
        std::string cond = ref + " != NIL .AND. (" + part + ")";
        if (!result.empty()) result += " .AND. ";
        result += cond;
    }
    return Item::string(result);
}

Item getSeekExp(const Item&, Args args) {
    const Item& field = args[0];
    if (!field.isObject()) return Item();
    std::string value(callFunction("UPPER", {args[1]}).str());
    std::string n = std::to_string(value.size());
    std::string f(send(field, "cFullname").str());
    std::string type(send(field, "cType").str());
    if (isTextType(type)) return Item::string("Left( Upper( " + f + " ), " + n + " ) == " + literal(value));
    if (type == "N") return Item::string("Left( lTrim( Str( " + f + " ) ), " + n + " ) == " + literal(value));
    if (type == "D") return Item::string("Left( Dtoc( " + f + " ), " + n + " ) == " + literal(value));
    if (type == "L") return Item::string(f + " == " + (isTrueText(value, "1TYSO") ? ".T." : ".F."));
    return Item();
}

}  // namespace ts::columnfilter
