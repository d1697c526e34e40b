// libFuzzer target: arbitrary text through the macro compiler, evaluated once
// as &(text) and once as the body of a block given arguments, under an error
// block that breaks. Any input must end in a value or a runtime error.
//
// Functions that reach files or the debug output are taken out of the
// function table first: what is fuzzed here is the compiler and the
// evaluator, and a fuzzer must not create or erase files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/macro/case_table.h"
#include "runtime/macro/macro.h"
#include "runtime/memvar.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

void evalAsBlock(std::string_view text) {
    try {
        sequence(
            [&] {
                Item b = macro::compileBlock(text);
                return b.isBlock() ? evalBlock(b, {Item(1), Item("x"), Array::of({Item(2)})}) : Item();
            },
            [](Item) { return Item(); }, breakBlock());
    } catch (const RuntimeError&) {
        // Errors raised past the error block (stack exhaustion) are a fine end too.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name :
         {"FERASE", "FILE", "LOGFILE", "READLINE", "LOADRESOURCE", "FINDRESOURCE", "OUTDEBUG", "LOGDEBUG",
          "OUTPUTDEBUGSTRING", "MSGALERT", "MSGINFO", "ALTD", "DBCREATE", "DBUSEAREA", "DBAPPEND", "DBCOMMIT",
          "DBCOMMITALL", "DBDELETE", "DBRECALL", "DBEVAL", "__DBPACK", "__DBZAP", "RDDSETDEFAULT"})
        Symbol::intern(name)->function = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    macro::runCase(macro::Case{"fuzz", "", text, ""});
    {
        SettingsGuard restore;
        std::string codePage = cdp::current().id;
        evalAsBlock(text);
        cdp::select(codePage);
    }
    macro::checkSyntax(text);
    memvar::clearAll();
    return 0;
}
