// The language's functions over objects and classes.
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

bool objectAndName(Args args) { return args[0].isObject() && args[1].isString() && args[1].strLen() > 0; }

}  // namespace

// __objHasMsg(oObject, cMessage)
TS_FUNCTION(__OBJHASMSG) {
    if (!objectAndName(args)) return argError(3101, "__OBJHASMSG", args);
    return Item::logical(hasMessage(args[0], args[1].str()));
}

// __objHasData(oObject, cName): a data member, of the object or of its class.
TS_FUNCTION(__OBJHASDATA) {
    if (!objectAndName(args)) return argError(3101, "__OBJHASDATA", args);
    return Item::logical(hasData(args[0], args[1].str()));
}

// __objAddData(oObject, cName): adds the member to the object's class unless
// the class answers that name already; returns the object.
TS_FUNCTION(__OBJADDDATA) {
    if (!objectAndName(args)) return argError(3101, "__OBJADDDATA", args);
    addDataToObject(args[0], args[1].str());
    return args[0];
}

// __objSendMsg(oObject, cMessage, ...): "_" in front of the name assigns.
TS_FUNCTION(__OBJSENDMSG) {
    if (!args[1].isString() || args[1].strLen() == 0) return argError(3101, "__OBJSENDMSG", args);
    return send(args[0], Symbol::intern(args[1].str()), args.from(2));
}

// __objGetClsName(oObject | nClassH)
TS_FUNCTION(__OBJGETCLSNAME) {
    if (args[0].isObject()) return Item::string(className(args[0]));
    if (args[0].isNumeric()) {
        Class* cls = classFromHandle(uint32_t(args[0].asInt()));
        return Item::string(cls ? cls->name() : "");
    }
    return Item::string("");
}

// __GetMessage(): the message the running method answers ("_" first for an assignment).
TS_FUNCTION(__GETMESSAGE) {
    Symbol* msg = currentMessage();
    return Item::string(msg ? msg->name() : "");
}

// __clsLockDef(@hClass): .T. when the class still has to be built. Programs
// run on one thread, so there is nothing to lock.
TS_FUNCTION(__CLSLOCKDEF) { return Item::logical(args[0].isNil()); }

// __clsUnlockDef(@hClass, oClass): stores the class built.
TS_FUNCTION(__CLSUNLOCKDEF) {
    args.setRef(0, args[1]);
    return Item();
}

}  // namespace ts
