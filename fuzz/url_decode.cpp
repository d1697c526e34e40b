// URL decoding of arbitrary bytes, and encoding round trips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/args.h"
#include "runtime/functions.h"

namespace {

ts::Item run(ts::Function fn, const ts::Item& arg) {
    ts::ArgList a{arg};
    return fn(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ts::Function encode = ts::findFunction("TS_URLENCODE");
    static const ts::Function decode = ts::findFunction("TS_URLDECODE");
    static const ts::Function toAnsi = ts::findFunction("TS_URLDECODETOANSI");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    ts::Item text = ts::Item::string(in);
    std::string_view cut = in.substr(0, in.find('\0'));

    // Decoders never grow the text and stop at the first NUL they produce.
    for (ts::Function fn : {decode, toAnsi}) {
        ts::Item r = run(fn, text);
        if (r.strLen() > cut.size() || r.str().find('\0') != std::string_view::npos) __builtin_trap();
    }

    // Encoding drops control bytes by design; everything else comes back.
    std::string plain;
    for (char c : cut)
        if (static_cast<unsigned char>(c) >= 0x20) plain += c;
    ts::Item url = run(encode, ts::Item::string(plain));
    for (char c : url.str())
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    if (run(toAnsi, url).str() != plain) __builtin_trap();
    return 0;
}
