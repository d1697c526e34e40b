// ZDbfDataSet: filter and seek expressions built from what a user typed into
// a browse's column filters.
//
// The typed text only ever becomes a literal value of the expression. Inside
// a quoted literal a quote of the text would end the literal early, so each
// such quote is written as a value of its own joined to the literal; where the
// text stands outside quotes it must be a number.
#include <cctype>
#include <string>

#include "dbf/dbf_orders.h"
#include "dbf/dbf_dataset.h"
#include "runtime/cdp.h"

namespace ts::dbfds {

namespace {

std::string text(const Item& v) { return std::string(v.str()); }

// The text placed inside a literal that `close` ends and `open` begins: each
// closing character ends the literal, is joined as a value quoted another
// way, and a new literal begins.
std::string insideLiteral(std::string_view value, char open, char close) {
    char other = close == '\'' ? '"' : '\'';
    std::string out;
    for (char c : value) {
        if (c == close) {
            out += close;
            out += " + ";
            out += other;
            out += c;
            out += other;
            out += " + ";
            out += open;
        } else {
            out += c;
        }
    }
    return out;
}

// A number as the language writes one: digits with at most one decimal
// point, an optional sign first.
bool isNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    bool digits = false, point = false;
    for (; i < s.size() && s[i] != ' '; ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return digits && i == s.size();
}

// Every "%" of a condition replaced by the value: inside a literal of the
// condition as part of that literal, outside any literal only when the value
// is a number. Empty (no condition) when the value cannot be placed.
std::string fillIn(std::string_view condition, std::string_view value) {
    std::string out;
    char close = 0, open = 0;
    for (size_t i = 0; i < condition.size(); ++i) {
        char c = condition[i];
        if (close) {
            if (c == close) close = 0;
        } else if (c == '\'' || c == '"') {
            open = close = c;
        } else if (c == '[' && (out.empty() || std::string_view(" (,=<>$!+-*/").find(out.back()) != std::string::npos)) {
            open = '[';
            close = ']';
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (close)
            out += insideLiteral(value, open, close);
        else if (isNumber(value))
            out += value;
        else
            return {};
    }
    return out;
}

std::string number(int64_t n) { return std::to_string(n); }

// The condition of one column over its field, with "%" where the prepared
// text goes; the text is prepared in place. Empty for no condition.
std::string fieldCondition(const Item& field, std::string& typed) {
    std::string type = text(call(field, TS_MSG("cType")));
    std::string name = text(call(field, TS_MSG("cDbfName")));
    if (type == "C" || type == "M") {
        typed = cdp::upper(typed);
        bool head = !typed.empty() && typed.front() == '%';
        bool tail = typed.size() > 1 && typed.back() == '%';
        if (head && !tail) {
            typed.erase(0, 1);
            // The field's trailing blanks are not part of its end.
            return "Right( RTrim( Upper( " + name + " ) ), " + number(int64_t(typed.size())) + " )  == '%'";
        }
        if (tail && !head) {
            typed.pop_back();
            return "Left( Upper( " + name + " ), " + number(int64_t(typed.size())) + " ) == '%'";
        }
        if (head && tail) typed = typed.substr(1, typed.size() - 2);
        return "'%' $ Upper( " + name + " )";
    }
    if (type == "N") {
        // The text carries its own comparison; what follows it must be a number.
        size_t op = 0;
        if (typed.rfind("<=", 0) == 0 || typed.rfind(">=", 0) == 0 || typed.rfind("<>", 0) == 0)
            op = 2;
        else if (!typed.empty() && (typed[0] == '<' || typed[0] == '>'))
            op = 1;
        std::string oper = typed.substr(0, op);
        typed.erase(0, op);
        if (!isNumber(typed)) return {};
        return op ? name + " " + oper + "%" : name + " = %";
    }
    if (type == "D") {
        if (!typed.empty() && (typed[0] == '<' || typed[0] == '>')) {
            size_t op = typed.size() > 1 && typed[1] == '=' ? 2 : 1;
            std::string oper = typed.substr(0, op);
            typed.erase(0, op);
            return name + " " + oper + " CToD( '%' )";
        }
        return name + " = CToD( '%' )";
    }
    if (type == "L") return name + " == ( Left( Upper( '%' ), 1 ) != 'N' )";
    return {};
}

// GetFilterExp(oBrowse): one condition from the browse's original filter
// and the texts typed into its columns, joined with .AND.
Item getFilterExp(const Item&, Args args) {
    const Item& browse = args[0];
    std::string original = text(call(browse, TS_MSG("cOrgFilter")));
    std::string result = isEmpty(Item(original)) ? std::string() : "( " + original + ")";
    for (const Item& column : itemsOf(call(browse, TS_MSG("aCols")))) {
        if (!column.isObject()) continue;
        std::string typed = text(call(column, TS_MSG("cFilter")));
        if (isEmpty(Item(typed))) continue;
        Item templ = call(column, TS_MSG("FilterEval"));
        std::string condition;
        if (templ.isString() && !isEmpty(templ)) {
            condition = text(templ);
        } else {
            Item field = call(column, TS_MSG("odata_field"));
            if (field.isObject()) condition = fieldCondition(field, typed);
        }
        std::string filled = condition.empty() ? condition : fillIn(condition, typed);
        if (filled.empty()) continue;
        if (!result.empty()) result += " .AND. ";
        result += filled;
    }
    return Item(result);
}

// GetSeekExp(oField[, cValue]): the field's key expression, or with a typed
// text the value or condition a seek by that field uses.
Item getSeekExp(const Item&, Args args) {
    const Item& field = args[0];
    std::string type = text(call(field, TS_MSG("cType")));
    std::string name = text(call(field, TS_MSG("cName")));
    if (args.size() < 2) {
        if (type == "C" || type == "M") return Item("Upper(" + name + ")");
        if (type == "N")
            return Item("StrZero(" + name + ", " + number(call(field, TS_MSG("nLen")).asInt()) + ", " +
                        number(call(field, TS_MSG("nDec")).asInt()) + ")");
        if (type == "D") return Item("Dtos(" + name + ")");
        if (type == "T") return Item("HB_Ttos(" + name + ")");
        if (type == "L") return Item("iif(" + name + ",'1', '0')");
        return Item();
    }
    std::string typed = cdp::upper(text(args[1]));
    std::string n = number(int64_t(typed.size()));
    if (type == "C" || type == "M") return Item(typed);
    if (type == "N") return callFunction("STRPATTERN", {Item(typed), Item("0123465789."), Item::logical(true)});
    if (type == "D") return Item("Left( Dtoc( " + name + " ), " + n + " ) == '" + insideLiteral(typed, '\'', '\'') + "'");
    if (type == "T")
        return Item("Left( hb_ttoc( " + name + " ), " + n + " ) == '" + insideLiteral(typed, '\'', '\'') + "'");
    if (type == "L") return Item(!typed.empty() && std::string_view("1YTSO").find(typed) != std::string::npos ? "1" : "0");
    return Item();
}

}  // namespace

void declareFilterTextMessages(ClassBuilder& b) {
    b.method("GetFilterExp", &getFilterExp);
    b.method("GetSeekExp", &getSeekExp);
}

}  // namespace ts::dbfds
