#include "cgi/kernel.h"

#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

int lIsDebug = 0;
int lDebug = 0;

namespace {

void TS_EmptyDebugEntry(int mode, int line, const char* name, int index, Item* frame);

DebugEntry debugEntry = &TS_EmptyDebugEntry;
int firstCall = 1;
int running = 0;

// The first break-in hands over to the runtime's debugger. This runtime has
// none, so the entry becomes empty and later ALTD() calls do nothing.
void TS_EmptyDebugEntry(int, int, const char*, int, Item*) {
    if (!firstCall) return;
    firstCall = 0;
    debugEntry = nullptr;
}

}  // namespace

TS_FUNCTION(ALTD) {
    if (lIsDebug && debugEntry) debugEntry(-1, 0, nullptr, 0, nullptr);
    return Item();
}

TS_FUNCTION(ISDEBUG) { return Item::logical(lIsDebug != 0); }

// APPRUNNING([lRunning]): a logical argument sets the flag; returns it.
TS_FUNCTION(APPRUNNING) {
    if (args[0].isLogical()) running = args[0].asBool() ? 1 : 0;
    return Item::logical(running != 0);
}

TS_FUNCTION(__HBVMINIT) { return callFunction("ERRORSYS", {}); }

void Terminate() {}

long GetHandleOf(const Item* object) {
    if (!object) return 0;
    static Symbol* handle = nullptr;
    if (!handle) handle = Symbol::find("HANDLE");
    if (!handle) return 0;
    Item r = send(*object, handle, Args());
    return r.isNumeric() ? long(r.asInt()) : 0;
}

}  // namespace ts
