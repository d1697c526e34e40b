// Escape-sequence decoding of arbitrary bytes, and encoding round trips.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/args.h"
#include "runtime/functions.h"

namespace {

ts::Item run(ts::Function fn, const ts::Item& a, const ts::Item& b = ts::Item()) {
    ts::ArgList args{a, b};
    return fn(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ts::Function encode = ts::findFunction("STRENCODEESCAPE");
    static const ts::Function decode = ts::findFunction("STRDECODEESCAPE");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    ts::Item text = ts::Item::string(in);

    ts::Item d = run(decode, text);
    if (d.strLen() > in.substr(0, in.find('\0')).size()) __builtin_trap();

    for (bool quoted : {false, true}) {
        ts::Item e = run(encode, text, ts::Item::logical(quoted));
        if (e.str().find('\0') != std::string_view::npos) __builtin_trap();
        ts::Item back = run(decode, e);
        if (!quoted && back.str() != in) __builtin_trap();
    }
    return 0;
}
