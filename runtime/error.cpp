#include "runtime/error.h"

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

const char* genCodeText(int g) noexcept {
    switch (g) {
        case EG_ARG: return "Argument error";
        case EG_BOUND: return "Bound error";
        case EG_STROVERFLOW: return "String overflow";
        case EG_NUMOVERFLOW: return "Numeric overflow";
        case EG_ZERODIV: return "Zero divisor";
        case EG_NUMERR: return "Numeric error";
        case EG_SYNTAX: return "Syntax error";
        case EG_COMPLEXITY: return "Operation too complex";
        case EG_MEM: return "Memory low";
        case EG_NOFUNC: return "Undefined function";
        case EG_NOMETHOD: return "No exported method";
        case EG_NOVAR: return "Variable does not exist";
        case EG_NOALIAS: return "Alias does not exist";
        case EG_NOVARMETHOD: return "No exported variable";
        case EG_BADALIAS: return "Illegal characters in alias";
        case EG_DUPALIAS: return "Alias already in use";
        case EG_CREATE: return "Create error";
        case EG_OPEN: return "Open error";
        case EG_CLOSE: return "Close error";
        case EG_READ: return "Read error";
        case EG_WRITE: return "Write error";
        case EG_PRINT: return "Print error";
        case EG_UNSUPPORTED: return "Operation not supported";
        case EG_LIMIT: return "Limit exceeded";
        case EG_CORRUPTION: return "Corruption detected";
        case EG_DATATYPE: return "Data type error";
        case EG_DATAWIDTH: return "Data width error";
        case EG_NOTABLE: return "Workarea not in use";
        case EG_NOORDER: return "Workarea not indexed";
        case EG_SHARED: return "Exclusive required";
        case EG_UNLOCKED: return "Lock required";
        case EG_READONLY: return "Write not allowed";
        case EG_APPENDLOCK: return "Append lock failed";
        case EG_LOCK: return "Lock Failure";
        case EG_DESTRUCTOR: return "Object destructor failure";
        case EG_ARRACCESS: return "array access";
        case EG_ARRASSIGN: return "array assign";
        case EG_ARRDIMENSION: return "array dimension";
        case EG_NOTARRAY: return "not an array";
        case EG_CONDITION: return "conditional";
        default: return "Unknown error";
    }
}

namespace {

int slotInt(const Item& err, ErrorSlot s) noexcept {
    const Item& e = err.deref();
    if (!e.isObject() || e.obj().slots.size() <= s) return 0;
    return int(e.obj().slots[s].asInt());
}

std::string slotText(const Item& err, ErrorSlot s) {
    const Item& e = err.deref();
    if (!e.isObject() || e.obj().slots.size() <= s) return "";
    return e.obj().slots[s].toStdString();
}

template <ErrorSlot S>
Item getNumber(const Item& self, Args) { return Item::integer(slotInt(self, S)); }

template <ErrorSlot S>
Item getText(const Item& self, Args) { return Item::string(slotText(self, S)); }

template <ErrorFlag F>
Item getFlag(const Item& self, Args) { return Item::logical(errorFlag(self, F)); }

template <ErrorFlag F>
Item setFlag(const Item& self, Args a) {
    Item& flags = self.obj().slot(kErrFlags);
    int bits = int(flags.asInt());
    bits = a[0].asBool() ? (bits | F) : (bits & ~F);
    flags = Item::integer(bits);
    return a[0];
}

Class* errorClass() {
    static Class* cls = [] {
        Class* c = Class::create("ERROR");
        // Slots first, in ErrorSlot order; the typed getters then replace the
        // plain reads where NIL must answer as an empty value.
        for (const char* name : {"CARGO", "ARGS", "__FLAGS", "DESCRIPTION", "FILENAME", "GENCODE", "OPERATION",
                                 "OSCODE", "SEVERITY", "SUBCODE", "SUBSYSTEM", "TRIES"})
            c->addData(name);
        c->addMethod("DESCRIPTION", &getText<kErrDescription>);
        c->addMethod("FILENAME", &getText<kErrFileName>);
        c->addMethod("OPERATION", &getText<kErrOperation>);
        c->addMethod("SUBSYSTEM", &getText<kErrSubSystem>);
        c->addMethod("GENCODE", &getNumber<kErrGenCode>);
        c->addMethod("OSCODE", &getNumber<kErrOsCode>);
        c->addMethod("SEVERITY", &getNumber<kErrSeverity>);
        c->addMethod("SUBCODE", &getNumber<kErrSubCode>);
        c->addMethod("TRIES", &getNumber<kErrTries>);
        c->addMethod("CANRETRY", &getFlag<kErrFlagCanRetry>);
        c->addMethod("_CANRETRY", &setFlag<kErrFlagCanRetry>);
        c->addMethod("CANSUBSTITUTE", &getFlag<kErrFlagCanSubstitute>);
        c->addMethod("_CANSUBSTITUTE", &setFlag<kErrFlagCanSubstitute>);
        c->addMethod("CANDEFAULT", &getFlag<kErrFlagCanDefault>);
        c->addMethod("_CANDEFAULT", &setFlag<kErrFlagCanDefault>);
        return c;
    }();
    return cls;
}

Item& errorBlockSlot() {
    static Item* b = new Item();
    return *b;
}

Item argsArray(Args args) {
    Item a = Array::make();
    for (size_t i = 0; i < args.size(); ++i) a.arr().push(args[i]);
    return a;
}

}  // namespace

Item errorNew() { return errorClass()->instantiate(); }

Item makeError(const ErrorInfo& info) {
    Item err = errorNew();
    auto& s = err.obj().slots;
    s[kErrArgs] = info.args;
    s[kErrFlags] = Item::integer((info.canDefault ? kErrFlagCanDefault : 0) | (info.canRetry ? kErrFlagCanRetry : 0) |
                                 (info.canSubstitute ? kErrFlagCanSubstitute : 0));
    s[kErrTries] = Item::integer(0);
    s[kErrDescription] = Item::string(info.description.empty() ? std::string(genCodeText(info.genCode)) : info.description);
    s[kErrFileName] = Item::string(info.fileName);
    s[kErrGenCode] = Item::integer(info.genCode);
    s[kErrOperation] = Item::string(info.operation);
    s[kErrOsCode] = Item::integer(info.osCode);
    s[kErrSeverity] = Item::integer(info.severity);
    s[kErrSubCode] = Item::integer(info.subCode);
    s[kErrSubSystem] = Item::string(info.subSystem);
    return err;
}

int errorGenCode(const Item& err) noexcept { return slotInt(err, kErrGenCode); }
int errorSubCode(const Item& err) noexcept { return slotInt(err, kErrSubCode); }
int errorOsCode(const Item& err) noexcept { return slotInt(err, kErrOsCode); }
std::string errorSubSystem(const Item& err) { return slotText(err, kErrSubSystem); }
std::string errorDescription(const Item& err) { return slotText(err, kErrDescription); }
std::string errorOperation(const Item& err) { return slotText(err, kErrOperation); }
bool errorFlag(const Item& err, ErrorFlag flag) noexcept { return (slotInt(err, kErrFlags) & flag) != 0; }

std::string errorText(const Item& err) {
    std::string t = "Error " + slotText(err, kErrSubSystem) + "/" + std::to_string(slotInt(err, kErrSubCode)) + "  " +
                    slotText(err, kErrDescription);
    std::string op = slotText(err, kErrOperation);
    if (!op.empty()) t += ": " + op;
    return t;
}

Item errorBlock() {
    Item& b = errorBlockSlot();
    if (b.isNil()) b = defaultErrorBlock();
    return b;
}

Item setErrorBlock(Item block) {
    Item old = errorBlock();
    if (block.isBlock()) errorBlockSlot() = std::move(block);
    return old;
}

Item defaultErrorBlock() {
    static Item* b = new Item(makeBlock([](NativeBlock&, Args a) -> Item {
        const Item& e = a[0];
        // Division by zero yields zero, as the language's default handler does.
        if (errorGenCode(e) == EG_ZERODIV && errorFlag(e, kErrFlagCanSubstitute))
            return Item::integer(0);
        // A table held by another program (sharing violation) is NetErr()
        // for the caller to test, not a failure of the program.
        if (errorGenCode(e) == EG_OPEN && errorOsCode(e) == 32 && errorFlag(e, kErrFlagCanDefault))
            return Item::logical(false);
        // So is an append refused while another program holds the file lock.
        if (errorGenCode(e) == EG_APPENDLOCK && errorFlag(e, kErrFlagCanDefault)) return Item::logical(false);
        throw RuntimeError(e);
    }));
    return *b;
}

Item launchError(const Item& err) {
    Item b = errorBlock();
    if (!b.isBlock()) throw RuntimeError(err);
    return evalBlock(b, {err});
}

Item errorSubst(int genCode, int subCode, std::string_view operation, Args args) {
    ErrorInfo e;
    e.genCode = genCode;
    e.subCode = subCode;
    e.operation = std::string(operation);
    e.canSubstitute = true;
    e.args = argsArray(args);
    return launchError(makeError(e));
}

Item argError(int subCode, std::string_view function, Args args) {
    return errorSubst(EG_ARG, subCode, function, args);
}

void errorRaise(int genCode, int subCode, std::string_view operation, Args args) {
    ErrorInfo e;
    e.genCode = genCode;
    e.subCode = subCode;
    e.operation = std::string(operation);
    e.args = argsArray(args);
    launchError(makeError(e));
}

void breakWith(Item value) { throw BreakException{std::move(value)}; }

RuntimeError::RuntimeError(Item err) : err_(std::move(err)), text_(errorText(err_)) {}

Item sequence(const std::function<Item()>& body, const std::function<Item(Item)>& recover, Item withBlock) {
    struct Restore {
        Item saved;
        bool active;
        ~Restore() {
            if (active) setErrorBlock(saved);
        }
    } restore{Item(), !withBlock.isNil()};
    if (restore.active) restore.saved = setErrorBlock(withBlock);
    try {
        return body();
    } catch (BreakException& b) {
        Item v = std::move(b.value);
        if (restore.active) {
            setErrorBlock(restore.saved);
            restore.active = false;
        }
        return recover ? recover(std::move(v)) : Item();
    }
}

Item breakBlock() {
    static Item* b = new Item(makeBlock([](NativeBlock&, Args a) -> Item { breakWith(a[0]); }));
    return *b;
}

}  // namespace ts
