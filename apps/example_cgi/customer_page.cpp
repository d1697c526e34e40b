/*
 * Builds the HTML page as one string: a fixed head, two paragraphs from the CustomerBook, the
 * filter form refilled with the typed texts, the condition, the table of selected rows and a
 * count. Each text from the request, the database or the condition passes through escape. Literal
 * markup is written as it stands.
 */
#include "customer_page.h"

#include <cstdio>
#include <string_view>

namespace example {

namespace {

// Safe in element text and in double- or single-quoted attribute values.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Other bytes, non-ASCII ones included, pass unchanged. For example, a<b & "c" becomes
            // a&lt;b &amp; &quot;c&quot;.
            default: out += c;
        }
    }
    return out;
}

std::string money(double amount) {
    char text[32];
    // Every amount gets two decimals: 120.5 gives "120.50", and 310.25 stays "310.25".
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

void appendForm(std::string& page, const std::map<std::string, std::string>& typed) {
    // This is a GET form, so submitting it sends the texts back in the query string, under the
    // same input names selectCustomers looks up.
    page += "<form id=\"filter\" method=\"get\">\n";
    for (const FilterColumn& c : kFilterColumns) {
        auto text = typed.find(c.input);
        page += "<label>" + escape(c.label) + " <input type=\"text\" name=\"" + escape(c.input) + "\" value=\"" +
                escape(text == typed.end() ? "" : text->second) + "\"></label>\n";
    }
    page += "<button type=\"submit\">Filter</button>\n</form>\n";
    // This text is written without escape, so its own markup characters are already entities.
    page += "<p class=\"help\">Under Name and City a word matches the values that contain it, <code>ab%</code> "
            "those that start with ab, <code>%ab</code> those that end with it; under Amount "
            "<code>&gt;100</code>, <code>&lt;=75</code> or <code>75</code>. <code>a--m</code> is a range, "
            "<code>&amp;&amp;</code> and <code>||</code> join words. Letter case and accents do not count.</p>\n";
}

void appendRows(std::string& page, const Selection& selection) {
    page += "<table id=\"rows\">\n<thead><tr><th>ID</th>";
    for (const FilterColumn& c : kFilterColumns) page += "<th>" + escape(c.label) + "</th>";
    page += "</tr></thead>\n<tbody>\n";
    // The cells follow ID and then kFilterColumns' order, which matches the NAME, CITY, AMOUNT
    // order written here.
    for (const Customer& r : selection.rows)
        page += "<tr><td>" + std::to_string(r.id) + "</td><td>" + escape(r.name) + "</td><td>" + escape(r.city) +
                "</td><td class=\"amount\">" + money(r.amount) + "</td></tr>\n";
    page += "</tbody>\n</table>\n";
}

}  // namespace

std::string customerPage(const std::map<std::string, std::string>& typed, const Selection& selection,
                         const CustomerBook& book) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Customers: a tsdata example</title>\n"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "th,td{border:1px solid #bbb;padding:.2em .6em}.amount{text-align:right}.help{color:#555}</style>\n"
        "</head>\n<body>\n<h1>Customers</h1>\n";
    page += "<p id=\"query\">Created a SQLite database for this request, filled it through a table dataset and "
            "read it back through a query dataset: " + escape(book.query) + ".</p>\n";
    page += "<p id=\"saved\">" + escape(book.editedName) + "'s amount was edited from " + money(book.amountBefore) +
            " to " + money(book.amountAfter) + " and saved; read back from the database file: " +
            money(book.amountInFile) + ".</p>\n";
    appendForm(page, typed);
    page += selection.condition.empty()
                ? std::string("<p id=\"condition\">No filter: every row of the query.</p>\n")
                : "<p id=\"condition\">Condition: <code>" + escape(selection.condition) + "</code></p>\n";
    appendRows(page, selection);
    // The count compares the rows left after the typed filter with the rows before it. With
    // nothing typed the two are equal.
    page += "<p id=\"count\">" + std::to_string(selection.rows.size()) + " of " + std::to_string(selection.total) +
            " rows.</p>\n</body>\n</html>\n";
    return page;
}

}  // namespace example
