// The shell of a CGI program: its application object and start-up, the debug
// log, the value-to-text conversion, the runtime-error trap, and quiet
// placeholders for the desktop-only entry points of the wider framework.
//
// Functions of the language registered here: LOGDEBUG, OUTPUTDEBUGSTRING,
// OUTDEBUG, LOGFILE, TOSTRING, TS_BREAK, the desktop placeholders (MSGALERT,
// MSGINFO, TFORM, TARRAYBROWSE, PROCESSMESSAGES, SETLANGUAGE,
// GETWINDOWSLANGUAGE, GETLANGUAGES, LT, LT2, FINDRESOURCE, LOADRESOURCE,
// ISDEBUGGERPRESENT), HB_GTSYS, the bit functions LAND, NAND, NOR, NXOR, NNOT,
// the classes ZAPPLICATION, ZWINCONTROL, ZSCROLLINGWINCONTROL, ZFORM, and the
// INIT procedure INITAPPLICATION, which makes the public variables Application
// and app_data before the program's main routine runs.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

// The item holding the public variable Application; nullptr while there is none.
Item* Application();

// LOGDEBUG(x1, x2, ...): the values as text, blank-separated, on stderr.
void logDebug(Args values);
void logDebug(std::initializer_list<Item> values);
// OutDebug(text, nullptr).
void TS_OutputDebugString(const char* text);

// TOSTRING(x): a value as the debug log shows it.
std::string toString(const Item& value);

// The error block {|e| TS_BREAK(e)}: division by zero yields 0, any other
// error gets the call stack in its Cargo and BREAKs to the recovery.
Item tsBreakBlock();
// BEGIN SEQUENCE WITH {|e| TS_BREAK(e)} body RECOVER USING oErr recover(oErr) END
Item guarded(const std::function<Item()>& body, const std::function<Item(Item)>& recover);

// Native placeholders of desktop code: no controls, no windows, no instance.
void* GetControlFromHandle();
void CenterWindow();
void ProcessMessages();
long GetInstance();

// The resource search order (1 at start): n > 0 sets it to 1 for n == 1 and
// to 2 otherwise. Returns the order in force before the call.
int TS_ResourceSearchOrder(int n);

}  // namespace ts
