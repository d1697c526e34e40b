// Hexadecimal decoding of arbitrary bytes, and encoding round trips.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/args.h"
#include "runtime/functions.h"
#include "runtime/native.h"
#include "text_util.h"

namespace {

ts::Item run(ts::Function fn, const ts::Item& a, const ts::Item& b = ts::Item()) {
    ts::ArgList args{a, b};
    return fn(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ts::Function toHex = ts::findFunction("STRINGTOHEX");
    static const ts::Function fromHex = ts::findFunction("HEXTOSTRING");
    static const ts::Function toDec = ts::findFunction("HEXTODEC");
    static const ts::Function memToHex = ts::findFunction("MEMTOHEX");
    std::string_view in(reinterpret_cast<const char*>(data), size);
    ts::Item text = ts::Item::string(in);
    std::string cstr(in.substr(0, in.find('\0')));

    ts::Item s = run(fromHex, text);
    if (s.strLen() != cstr.size() / 2) __builtin_trap();
    char* n = ts::HexToString(cstr.c_str());
    if (s.strLen() > 0 && std::memcmp(n, s.str().data(), s.strLen()) != 0) __builtin_trap();
    ts::native::memFree(n);
    run(toDec, text);
    ts::Hex2X(cstr.c_str(), unsigned(size));
    ts::Hex2LL(cstr.c_str());

    ts::Item h = run(toHex, text);
    if (h.strLen() != 2 * size || run(fromHex, h).str() != in) __builtin_trap();
    if (size > 0) {
        int64_t len = int64_t(1 + data[0] % size);
        ts::Item dump = run(memToHex, text, ts::Item::integer(len));
        if (dump.strLen() < size_t(2 * len) || dump.strLen() > size_t(2 * len + len / 4 + 1)) __builtin_trap();
    }
    return 0;
}
