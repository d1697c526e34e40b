// Base-32 decoding of arbitrary bytes, and encoding round trips.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base32.h"
#include "runtime/args.h"
#include "runtime/functions.h"
#include "runtime/native.h"

namespace {

ts::Item run(ts::Function fn, const ts::Item& arg) {
    ts::ArgList a{arg};
    return fn(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ts::Function encode = ts::findFunction("STRENCODE32");
    static const ts::Function decode = ts::findFunction("STRDECODE32");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t symbols = in.substr(0, in.find('\0')).size();

    ts::Item d = run(decode, ts::Item::string(in));
    if (d.strLen() != symbols * 5 / 8) __builtin_trap();

    std::string cstr(in.substr(0, symbols));
    int len = -1;
    char* n = ts::StrDecode32(cstr.c_str(), &len);
    if (symbols == 0 ? n != nullptr || len != 0 : size_t(len) != symbols * 5 / 8) __builtin_trap();
    if (len > 0 && std::memcmp(n, d.str().data(), size_t(len)) != 0) __builtin_trap();
    ts::native::memFree(n);

    ts::Item e = run(encode, ts::Item::string(in));
    if (e.strLen() != (size * 8 + 4) / 5 || run(decode, e).str() != in) __builtin_trap();
    return 0;
}
