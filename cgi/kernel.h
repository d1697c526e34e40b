// Where the program and the runtime's debugger meet the library: the debug
// flags, the debugger break-in, the running flag and the start-up hook.
//
// Functions of the language registered here: ALTD(), ISDEBUG(),
// APPRUNNING([lRunning]) and __HBVMINIT() (runs ERRORSYS()).
#pragma once

#include "runtime/item.h"

namespace ts {

// Debugging is on (read by ALTD and ISDEBUG); the program or the framework sets it.
extern int lIsDebug;
// For the program; nothing in the library reads it.
extern int lDebug;

// The runtime debugger's entry: (nMode, nLine, szName, nIndex, pFrame).
using DebugEntry = void (*)(int mode, int line, const char* name, int index, Item* frame);

// Does nothing: the termination hook of the program.
void Terminate();
// The object's Handle() as a long; 0 for nullptr, for a non-numeric result, or
// while the runtime knows no message "Handle".
long GetHandleOf(const Item* object);

}  // namespace ts
