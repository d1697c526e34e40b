// Reading the fixtures' JSON descriptions of orders, and walking the order in
// focus, for the index tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "../rdd/rdd_test_util.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"

namespace rddtest {

// A member of a decoded JSON object; NIL when it is missing.
inline const ts::Item& member(const ts::Item& h, std::string_view key) {
    static const ts::Item nil;
    const ts::Item* v = h.isHash() ? h.hsh().get(ts::Item(key)) : nullptr;
    return v ? *v : nil;
}

inline std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// A key value of the JSON as the value a program seeks with.
inline ts::Item keyItem(const ts::Item& k, char type) {
    if (k.isHash()) return ts::Item(unhex(member(k, "hex").str()));
    if (type == 'D') return ts::Item::date(k.str().empty() ? 0 : ts::dt::stod(k.str()));
    if (type == 'T') {
        int32_t day = 0, ms = 0;
        if (!k.str().empty()) ts::dt::stot(k.str(), day, ms);
        return ts::Item::timestamp(day, ms);
    }
    return k;
}

// The record numbers of the order in focus, walked from the top down or from
// the bottom up (given back in top-down order).
inline std::vector<int64_t> walk(bool forward) {
    std::vector<int64_t> got;
    call(forward ? "DBGOTOP" : "DBGOBOTTOM");
    while (!call(forward ? "EOF" : "BOF").asBool()) {
        got.push_back(call("RECNO").asInt());
        call("DBSKIP", {forward ? 1 : -1});
    }
    if (!forward) std::reverse(got.begin(), got.end());
    return got;
}

}  // namespace rddtest
