#include "runtime/macro/case_table.h"

#include <charconv>

#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/macro/macro.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/render.h"
#include "runtime/set.h"

namespace ts::macro {

namespace {

bool parseSwitch(std::string_view v, bool& out) {
    if (v == "ON" || v == "on") out = true;
    else if (v == "OFF" || v == "off") out = false;
    else return false;
    return true;
}

bool parseInt(std::string_view v, int& out) {
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

bool isErrorObject(const Item& v) {
    const Item& e = v.deref();
    return e.isObject() && e.obj().cls->isKindOf("ERROR");
}

}  // namespace

std::vector<Case> readCaseTable(std::string_view text, std::vector<std::string>* bad) {
    std::vector<Case> cases;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (++lineNo == 1 || line.empty()) continue;  // the header
        std::string_view f[4];
        size_t n = 0;
        for (std::string_view rest = line;; ++n) {
            size_t tab = rest.find('\t');
            if (n < 4) f[n] = rest.substr(0, tab);
            if (tab == std::string_view::npos) break;
            rest = rest.substr(tab + 1);
        }
        if (n != 3) {
            if (bad) bad->push_back("line " + std::to_string(lineNo) + ": " + std::string(line));
            continue;
        }
        cases.push_back(Case{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])});
    }
    return cases;
}

bool applySetting(std::string_view name, std::string_view value) {
    Settings& s = settings();
    if (name == "EXACT") return parseSwitch(value, s.exact);
    if (name == "FIXED") return parseSwitch(value, s.fixed);
    if (name == "DECIMALS") return parseInt(value, s.decimals);
    if (name == "EPOCH") return parseInt(value, s.epoch);
    if (name == "DATEFORMAT") {
        s.dateFormat = std::string(value);
        return true;
    }
    if (name == "CDP") return !cdp::select(value).empty();
    return false;
}

bool applySettings(std::string_view list) {
    while (!list.empty()) {
        size_t semi = list.find(';');
        std::string_view pair = list.substr(0, semi);
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos || !applySetting(pair.substr(0, eq), pair.substr(eq + 1))) return false;
    }
    return true;
}

void resetSettings() {
    Settings& s = settings();
    s.exact = false;
    s.decimals = 2;
    s.dateFormat = "mm/dd/yy";
    s.epoch = 1900;
    s.fixed = false;
    cdp::select("EN");
}

Item evalCaught(std::string_view text, bool* raised) {
    *raised = false;
    try {
        bool broken = false;
        Item v = sequence([&] { return evaluate(text); },
                          [&](Item e) {
                              broken = true;
                              return e;
                          },
                          breakBlock());
        *raised = broken && isErrorObject(v);
        return v;
    } catch (const RuntimeError& e) {
        *raised = true;
        return e.error();
    }
}

std::string evalRendered(std::string_view text) {
    bool raised = false;
    Item v = evalCaught(text, &raised);
    return raised ? renderError(v) : render(v);
}

std::string runCase(const Case& c) {
    SettingsGuard restoreSettings;
    std::string codePage = cdp::current().id;
    resetSettings();
    std::string out = applySettings(c.settings) ? evalRendered(c.expression) : "bad settings: " + c.settings;
    memvar::clearAll();
    cdp::select(codePage);
    return out;
}

}  // namespace ts::macro
