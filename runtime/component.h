// The root class HBObject and the component base TComponent.
//
// HBObject (every class built without parents derives from it): ClassName(),
// ClassH(), IsKindOf(xClass), IsDerivedFrom(xClass), where xClass is a class
// name or an object.
//
// TComponent, the base of most classes of the library:
//   Create(oParent)       sets oParent; lCreated is .T. from then on; Self
//   New(oParent)          sets oParent only (the component is not created); Self
//   Destroy(lRelease)     drops the event handlers, aComponents and oParent and
//                         clears lCreated; NIL
//   Free()                Destroy(.T.)
//   End()                 Free()
//   InsertComponent(o)    adds o to aComponents (once); RemoveComponent(o) takes it out
//   EventAssigned(cEvent) whether a handler is set for that event
//   aProperties           the property rows of the class (class_builder.h), as
//                         this object's own copy made at the first read
// Subclasses reach these through Super (callSuper).
#pragma once

#include <string_view>

#include "runtime/item.h"

namespace ts {

class Symbol;

// EventAssigned from C++: whether obj has a handler for the event.
bool eventAssigned(const Item& obj, Symbol* event) noexcept;
bool eventAssigned(const Item& obj, std::string_view event) noexcept;

}  // namespace ts
