// Case tables: rows of id, settings, expression and expected canonical text,
// as the runtime's golden tables hold them, and the one way every row is run
// (by `tsdata eval --cases` and by the golden test alike).
//
// A row runs from the default settings (EXACT OFF, DECIMALS 2, DATEFORMAT
// mm/dd/yy, EPOCH 1900, FIXED OFF, code page EN) plus its own; the expression
// is evaluated as &(expression) with an error block that breaks with the
// error; the value, or the error in its E: form, is rendered while the row's
// settings still hold. Settings, code page and memvars are restored after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/item.h"

namespace ts::macro {

struct Case {
    std::string id;
    std::string settings;    // "NAME=VALUE;NAME=VALUE", empty for the defaults
    std::string expression;
    std::string expected;
};

// Reads a table: a header line, then one case per line with exactly four
// TAB-separated fields. Lines that do not have four fields go to *bad (by
// line number and text) and are skipped.
std::vector<Case> readCaseTable(std::string_view text, std::vector<std::string>* bad = nullptr);

// One setting by its table name: EXACT, DECIMALS, DATEFORMAT, EPOCH, FIXED,
// CDP. False for an unknown name or a value it does not take.
bool applySetting(std::string_view name, std::string_view value);
// "NAME=VALUE;NAME=VALUE".
bool applySettings(std::string_view list);
// Those settings back to their defaults.
void resetSettings();

// &(text) under an error block that breaks: the value, or the error object
// that was raised (then *raised is set).
Item evalCaught(std::string_view text, bool* raised);

// The canonical text of evalCaught(text): the value's, or the E: form of the
// error that was raised.
std::string evalRendered(std::string_view text);

// Runs one case as described above and returns its rendering.
std::string runCase(const Case& c);

}  // namespace ts::macro
