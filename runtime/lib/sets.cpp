// SET values as functions: Set(n [, value]) and SET CENTURY.
#include <cctype>

#include "runtime/functions.h"
#include "runtime/set.h"

namespace ts {

namespace {

// The run of year letters in a date format: where it starts and how long it is.
struct YearRun {
    size_t pos = std::string::npos;
    size_t len = 0;
};

YearRun yearRun(const std::string& format) {
    YearRun r;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == 'y' || format[i] == 'Y') {
            r.pos = i;
            while (i < format.size() && (format[i] == 'y' || format[i] == 'Y')) ++i;
            r.len = i - r.pos;
            break;
        }
    }
    return r;
}

}  // namespace

TS_FUNCTION(SET) {
    if (!args[0].isNumeric()) return Item();
    return setValue(int(args[0].asInt()), args.from(1));
}

// __SetCentury([lOn | "ON" | "OFF"]): whether DATEFORMAT shows four-digit
// years; switching rewrites the year part of the format.
TS_FUNCTION(__SETCENTURY) {
    std::string& format = settings().dateFormat;
    YearRun run = yearRun(format);
    bool was = run.len >= 4;
    const Item& v = args[0];
    bool on = was;
    if (v.isLogical()) {
        on = v.asBool();
    } else if (v.isString()) {
        std::string t(v.str());
        for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (t == "ON") on = true;
        else if (t == "OFF") on = false;
    }
    if (on != was && run.pos != std::string::npos)
        format.replace(run.pos, run.len, std::string(on ? 4 : 2, format[run.pos]));
    return Item::logical(was);
}

}  // namespace ts
