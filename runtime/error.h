// Runtime errors as the language has them: error objects of class ERROR, the
// error block that handles them, BREAK and the sequence that recovers from it.
//
// With the default error block (ERRORSYS) a division by zero yields 0 and any
// other error reaches the C++ caller as a RuntimeError exception carrying the
// error object.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

// GenCode values.
enum GenCode : int {
    EG_ARG = 1,
    EG_BOUND = 2,
    EG_STROVERFLOW = 3,
    EG_NUMOVERFLOW = 4,
    EG_ZERODIV = 5,
    EG_NUMERR = 6,
    EG_SYNTAX = 7,
    EG_COMPLEXITY = 8,
    EG_MEM = 11,
    EG_NOFUNC = 12,
    EG_NOMETHOD = 13,
    EG_NOVAR = 14,
    EG_NOALIAS = 15,
    EG_NOVARMETHOD = 16,
    EG_BADALIAS = 17,
    EG_DUPALIAS = 18,
    EG_CREATE = 20,
    EG_OPEN = 21,
    EG_CLOSE = 22,
    EG_READ = 23,
    EG_WRITE = 24,
    EG_PRINT = 25,
    EG_UNSUPPORTED = 30,
    EG_LIMIT = 31,
    EG_CORRUPTION = 32,
    EG_DATATYPE = 33,
    EG_DATAWIDTH = 34,
    EG_NOTABLE = 35,
    EG_NOORDER = 36,
    EG_SHARED = 37,
    EG_UNLOCKED = 38,
    EG_READONLY = 39,
    EG_APPENDLOCK = 40,
    EG_LOCK = 41,
    EG_DESTRUCTOR = 45,
    EG_ARRACCESS = 46,
    EG_ARRASSIGN = 47,
    EG_ARRDIMENSION = 48,
    EG_NOTARRAY = 49,
    EG_CONDITION = 50,
};

enum Severity : int { ES_WHOCARES = 0, ES_WARNING = 1, ES_ERROR = 2, ES_CATASTROPHIC = 3 };

// The language's description of a GenCode ("Argument error", ...).
const char* genCodeText(int genCode) noexcept;

// Members of the ERROR class, in the order of its twelve slots. ErrorNew()
// leaves them all NIL; the messages answer an empty value of their kind for
// NIL (GenCode 0, Description "", CanRetry .F.). The three Can... flags share
// one slot as bits, as the language lays the object out.
enum ErrorSlot : uint32_t {
    kErrCargo, kErrArgs, kErrFlags, kErrDescription, kErrFileName, kErrGenCode,
    kErrOperation, kErrOsCode, kErrSeverity, kErrSubCode, kErrSubSystem, kErrTries, kErrSlotCount
};
enum ErrorFlag : int { kErrFlagCanRetry = 1, kErrFlagCanSubstitute = 2, kErrFlagCanDefault = 4 };

// What a C++ raiser fills in; unset texts stay empty.
struct ErrorInfo {
    std::string subSystem = "BASE";
    int genCode = 0;
    int subCode = 0;
    int severity = ES_ERROR;
    std::string description;  // empty: the GenCode's text
    std::string operation;
    std::string fileName;
    int osCode = 0;
    Item args;                // an array, or NIL
    bool canSubstitute = false;
    bool canRetry = false;
    bool canDefault = false;
};

// ErrorNew(): a new error object, every member NIL.
Item errorNew();
Item makeError(const ErrorInfo& info);

// Reading members of an error object (empty values for anything else).
int errorGenCode(const Item& err) noexcept;
int errorSubCode(const Item& err) noexcept;
int errorOsCode(const Item& err) noexcept;
std::string errorSubSystem(const Item& err);
std::string errorDescription(const Item& err);
std::string errorOperation(const Item& err);
bool errorFlag(const Item& err, ErrorFlag flag) noexcept;
std::string errorText(const Item& err);  // "Error BASE/1003  Variable does not exist: A"

// ErrorBlock(): the current error block; setErrorBlock returns the previous one.
Item errorBlock();
Item setErrorBlock(Item block);
// The default block ERRORSYS installs.
Item defaultErrorBlock();

// Hands an error object to the error block and returns the block's result.
Item launchError(const Item& err);

// A substitutable BASE error with the arguments of the failed operation: the
// result of the error block is the operation's result.
Item errorSubst(int genCode, int subCode, std::string_view operation, Args args);
// An argument error of a runtime function, substitutable.
Item argError(int subCode, std::string_view function, Args args);
// A BASE error that cannot be substituted; returns when the block returns.
void errorRaise(int genCode, int subCode, std::string_view operation, Args args = Args());

// BREAK(value): unwinds to the innermost sequence.
struct BreakException {
    Item value;
};
[[noreturn]] void breakWith(Item value);

// An error that nobody handled, carried to C++.
class RuntimeError : public std::exception {
public:
    explicit RuntimeError(Item err);
    const Item& error() const noexcept { return err_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Item err_;
    std::string text_;
};

// BEGIN SEQUENCE [WITH block] ... RECOVER USING x ... END: runs body with the
// error block replaced (when withBlock is not NIL); a BREAK inside returns the
// recovery's result for the broken value.
Item sequence(const std::function<Item()>& body, const std::function<Item(Item)>& recover, Item withBlock = Item());

// A block {|e| Break(e)}: every error becomes a BREAK.
Item breakBlock();

}  // namespace ts
