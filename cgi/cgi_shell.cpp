#include "cgi/cgi_shell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/class_builder.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/memvar.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/set.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"
#include "text_util.h"

namespace ts {

// --- the application object --------------------------------------------------------

namespace {

Item appInitialize(const Item& self, Args) {
    const char* script = std::getenv("SCRIPT_FILENAME");
    std::string file;
    if (script && *script)
        file = script;
    else if (!programArgs().empty())
        file = programArgs()[0];
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    send(self, "_cFileName", {Item::string(file)});
    send(self, "_cDirectory", {Item::string(dir)});
    return self;
}

// HB_CURDRIVE() + ":\" + CURDIR() + "\" as the runtime gives them on a system
// without drive letters: no drive, and the directory without its leading "/".
Item appCurrentDir(NativeBlock&, Args) {
    std::vector<char> buf(4096);
    std::string dir;
    if (getcwd(buf.data(), buf.size())) dir = buf.data();
    if (!dir.empty() && dir[0] == '/') dir.erase(0, 1);
    return Item::string(":\\" + dir + "\\");
}

Class* buildZApplication() {
    ClassBuilder b("ZApplication");
    b.data({"cTitle", "cDescription", "cCompany", "lSingleInstance", "oIcon", "oFont"});
    b.data("lForceDebug", false);
    b.data("lErrorLog", true);
    b.data({"cFileName", "cDirectory"}, Item(), kScopeExported | kScopeReadOnly);
    b.method("Initialize", &appInitialize, kScopeExported | kScopeCtor);
    b.inlineMethod("CurrentDir", makeBlock(&appCurrentDir));
    b.virtualMethod("Run");
    b.virtualMethod("Console");
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZAPPLICATION, buildZApplication);

// Runs before the program's main routine: TApplication and Tapp_data are the
// framework's public classes, reached by name.
TS_INIT_PROCEDURE(INITAPPLICATION) {
    Symbol* application = Symbol::intern("APPLICATION");
    memvar::declarePublic(application);
    memvar::declarePublic(Symbol::intern("APP_DATA"));
    memvar::set(application, send(callFunction("TAPPLICATION", {}), "Initialize"));
    send(callFunction("TAPP_DATA", {}), "Initialize");
    return Item();
}

Item* Application() {
    static Symbol* sym = nullptr;
    if (!sym) sym = Symbol::find("APPLICATION");
    return sym && sym->memvar ? &sym->memvar->value : nullptr;
}

// The terminal of a CGI program is the CGI one; there is nothing to select.
TS_FUNCTION(HB_GTSYS) { return Item(); }

// --- debug output ---------------------------------------------------------------------

namespace {

std::string displayText(const Item& vIn) {
    const Item& v = vIn.deref();
    switch (v.type()) {
        case Type::Nil:
            return "NIL";
        case Type::Logical:
            return v.asBool() ? ".T." : ".F.";
        case Type::Integer:
        case Type::Double: {
            std::string s = num::str(v);
            return s.substr(std::min(s.find_first_not_of(' '), s.size()));
        }
        case Type::Date:
            return dt::dtoc(v.julian());
        case Type::Timestamp:
            return dt::formatTimestamp(v.julian(), v.millis(), settings().dateFormat, settings().timeFormat);
        case Type::String:
            return v.toStdString();
        case Type::Block:
            return "{|| ... }";
        case Type::Pointer: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", v.asPointer());
            return buf;
        }
        case Type::Symbol:
            return "@" + v.asSymbol()->name() + "()";
        case Type::Array:
        case Type::Hash:
        case Type::Object:
        case Type::Ref:
            return "";
    }
    return "";
}

// DBGTOSTRING: an array gives " " + each item, nested arrays likewise; an
// array met again inside itself adds nothing, so a cycle cannot recurse forever.
void appendDebugText(std::string& out, const Item& vIn, std::vector<const Array*>& path) {
    const Item& v = vIn.deref();
    if (!v.isArray()) {
        out += displayText(v);
        return;
    }
    const Array* a = &v.arr();
    for (const Array* p : path)
        if (p == a) return;
    path.push_back(a);
    for (size_t i = 0; i < a->size(); ++i) {
        out += ' ';
        appendDebugText(out, (*a)[i], path);
    }
    path.pop_back();
}

}  // namespace

std::string toString(const Item& value) { return displayText(value); }

void logDebug(Args values) {
    std::string text;
    std::vector<const Array*> path;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ' ';
        appendDebugText(text, values[i], path);
    }
    OutDebug(text.c_str(), nullptr);
}

void logDebug(std::initializer_list<Item> values) {
    ArgList a(values);
    logDebug(Args(a));
}

void TS_OutputDebugString(const char* text) { OutDebug(text, nullptr); }

TS_FUNCTION(LOGDEBUG) {
    logDebug(args);
    return Item();
}

TS_FUNCTION(OUTPUTDEBUGSTRING) {
    OutDebug(args[0].isString() ? args[0].c_str() : "", nullptr);
    return Item();
}

// The language-level OUTDEBUG() is silent; the native OutDebug writes.
TS_FUNCTION(OUTDEBUG) { return Item(); }

TS_FILE_FUNCTION(LOGFILE) {
    if (args[0].isString()) LogFile(args[0].c_str(), nullptr);
    return Item();
}

// TOSTRING(xValue, [cNilText])
TS_FUNCTION(TOSTRING) {
    if (args[0].isNil() && args.size() >= 2) return args[1].isString() ? args[1] : Item::string("");
    return Item::string(displayText(args[0]));
}

// --- the runtime-error trap ---------------------------------------------------------------

namespace {

Symbol* tsBreakSymbol() {
    static Symbol* const s = Symbol::intern("TS_BREAK");
    return s;
}

int64_t genCodeOf(const Item& err) {
    return hasMessage(err, "GENCODE") ? send(err, "GenCode").asInt() : 0;
}

// {"Tesmar: Error stack trace.", {routine, line}, ...} from the routine in
// which the error arose outwards. Levels count from TS_BREAK's own frame, which
// is missing when the C++ function was called without the function table.
Item stackTrace() {
    const CallStack& cs = callStack();
    const Frame* top = cs.at(0);
    uint32_t shift = top && top->sym == tsBreakSymbol() && !top->cls ? 0 : 1;
    Item trace = Array::of({Item::string("Tesmar: Error stack trace.")});
    for (uint32_t n = 2;; ++n) {
        std::string name = cs.procName(n - shift);
        if (name.empty()) break;
        trace.arr().push(Array::of({Item::string(name), Item::integer(cs.procLine(n - shift))}));
    }
    return trace;
}

}  // namespace

TS_FUNCTION(TS_BREAK) {
    const Item& err = args[0];
    if (genCodeOf(err) == EG_ZERODIV) return Item::integer(0);
    if (hasMessage(err, "CARGO") && send(err, "Cargo").isNil()) send(err, "_Cargo", {stackTrace()});
    breakWith(err);
}

Item tsBreakBlock() {
    static Item* const b =
        new Item(makeBlock([](NativeBlock&, Args a) { return callFunction(tsBreakSymbol(), a); }));
    return *b;
}

Item guarded(const std::function<Item()>& body, const std::function<Item(Item)>& recover) {
    return sequence(body, recover, tsBreakBlock());
}

// --- desktop placeholders --------------------------------------------------------------------

namespace {

Class* buildZWinControl() { return ClassBuilder("ZWinControl").create(); }
Class* buildZScrollingWinControl() { return ClassBuilder("ZScrollingWinControl").create(); }
Class* buildZForm() { return ClassBuilder("ZForm").create(); }

// Desktop code goes on to send messages to the form and browse it creates
// (TForm():New(...):Create(), SetArray, ShowModal): an object that answers
// every message with itself lets that code run to its end doing nothing.
Item answerWithSelf(const Item& self, Args) { return self; }

Item quietControl() {
    static Class* const cls = [] {
        ClassBuilder b("ZQuietControl", {"ZForm"});
        b.onError(&answerWithSelf);
        return b.create();
    }();
    return newInstance(cls);
}

}  // namespace

TS_CLASS_FUNCTION(ZWINCONTROL, buildZWinControl);
TS_CLASS_FUNCTION(ZSCROLLINGWINCONTROL, buildZScrollingWinControl);
TS_CLASS_FUNCTION(ZFORM, buildZForm);

TS_FUNCTION(MSGALERT) { return Item(); }
TS_FUNCTION(MSGINFO) { return Item(); }
TS_FUNCTION(TFORM) { return quietControl(); }
TS_FUNCTION(TARRAYBROWSE) { return quietControl(); }
TS_FUNCTION(PROCESSMESSAGES) { return Item(); }
TS_FUNCTION(SETLANGUAGE) { return Item::integer(0); }
TS_FUNCTION(GETWINDOWSLANGUAGE) { return Item::integer(0); }
TS_FUNCTION(GETLANGUAGES) { return Array::make(); }
// Message texts by id: a CGI program has no translations.
TS_FUNCTION(LT) { return Item::string(""); }
TS_FUNCTION(LT2) { return Item::string(""); }
TS_FUNCTION(FINDRESOURCE) { return Item::integer(0); }
TS_FUNCTION(LOADRESOURCE) { return Item::string(""); }
TS_FUNCTION(ISDEBUGGERPRESENT) { return Item::logical(false); }

void* GetControlFromHandle() { return nullptr; }
void CenterWindow() {}
void ProcessMessages() {}
long GetInstance() { return 0; }

int TS_ResourceSearchOrder(int n) {
    static int order = 1;
    int current = order;
    if (n > 0) order = n == 1 ? 1 : 2;
    return current;
}

// --- bit functions -----------------------------------------------------------------------------

namespace {

int64_t bitArg(Args args, size_t i) { return args[i].isNumeric() ? args[i].asInt() : 0; }

template <typename Op>
int64_t foldBits(Args args, Op op) {
    int64_t r = bitArg(args, 0);
    for (size_t i = 1; i < args.size(); ++i) r = op(r, bitArg(args, i));
    return r;
}

}  // namespace

TS_FUNCTION(LAND) { return Item::logical(foldBits(args, [](int64_t a, int64_t b) { return a & b; }) != 0); }
TS_FUNCTION(NAND) { return Item::integer(foldBits(args, [](int64_t a, int64_t b) { return a & b; })); }
TS_FUNCTION(NOR) { return Item::integer(foldBits(args, [](int64_t a, int64_t b) { return a | b; })); }
TS_FUNCTION(NXOR) { return Item::integer(foldBits(args, [](int64_t a, int64_t b) { return a ^ b; })); }
TS_FUNCTION(NNOT) { return Item::integer(~bitArg(args, 0)); }

}  // namespace ts
