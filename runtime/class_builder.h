// The class builder: how every class of the library is declared.
//
// A class is built once, the first time its class function is called, and
// shared by all its instances afterwards. Declarations take effect as they are
// made, in order, on the Class being built:
//
//     Class* buildZDataSet() {
//         ClassBuilder b("ZDataSet", {"TComponent"});
//         b.property("lOpen", false).setter(&setOpen);   // FlOpen holds the value
//         b.data({"oRecords", "oDBBrowse"});
//         b.method("Open", &open);
//         b.event("OnOpen");
//         return b.create();
//     }
//     TS_CLASS_FUNCTION(ZDATASET, buildZDataSet);        // ZDataSet() in the function table
//
// A property keeps its value in the member "F" + name, which class code uses
// to bypass the accessors. Its getter and setter are a message name, a C++
// method or a codeblock called with Self (and the value); without a getter the
// property reads the F member, without a setter an assignment stores into it.
// A property declared again in a subclass keeps each accessor it inherits
// unless the new declaration gives one.
//
// The language sees the same builder as the class TSClass (TSClass():New(...),
// AddProperty, AddMultiData, ..., Create(), Instance()); see class_builder.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts {

// What answers for a property's name or its assignment: the name of another
// message of the class (sent with the same arguments, so a subclass may
// redefine it), a C++ method, or a codeblock called with Self first. A
// function of the function table (a symbol item) is called with Self first.
class Accessor {
public:
    Accessor() = default;
    Accessor(Method fn) noexcept : kind_(Kind::Method), fn_(fn) {}
    Accessor(const char* message) : Accessor(std::string_view(message)) {}
    Accessor(std::string_view message);
    // A codeblock, a symbol (a function), a message name as text, or NIL for none.
    Accessor(const Item& v);

    bool empty() const noexcept { return kind_ == Kind::None; }
    // The message entry that runs this accessor under the name sym.
    Message message(Symbol* sym, uint16_t scope) const;
    // How the accessor shows in a property row.
    Item describe() const;

private:
    enum class Kind : uint8_t { None, Message, Method, Block, Function };
    Kind kind_ = Kind::None;
    Symbol* target_ = nullptr;  // the message, or the function
    Method fn_ = nullptr;
    Item block_;                // the codeblock that runs it (Block, Function)
};

class ClassBuilder {
public:
    // A property being declared; each call re-declares it with the change.
    class Property {
    public:
        Property& getter(Accessor a);
        Property& setter(Accessor a);
        Property& readOnly(bool on = true);
        Property& valueClass(std::string_view cls);   // "L", "N", "TDataSource"...
        Property& editor(std::string_view name);      // design-time editor
        Property& enumeration(Item pairs);            // {{label, value}, ...}

    private:
        friend class ClassBuilder;
        Property(ClassBuilder* b, size_t i) : b_(b), i_(i) {}
        ClassBuilder* b_;
        size_t i_;
    };

    // Starts a class deriving from the named classes (first parent first);
    // without parents it derives from HBObject. A parent not built yet is built
    // through its class function.
    ClassBuilder(std::string_view name, std::initializer_list<std::string_view> parents = {});
    ClassBuilder(std::string_view name, const std::vector<Class*>& parents);
    // Goes on declaring into a class already started (the language's TSClass).
    explicit ClassBuilder(Class* cls);

    Class* cls() const noexcept { return cls_; }

    // A property with its value in "F" + name.
    Property property(std::string_view name, Item init = Item(), uint16_t scope = kScopePublished);
    // Plain members, each with its own copy of init (arrays and hashes are
    // copied per instance).
    ClassBuilder& data(std::string_view name, Item init = Item(), uint16_t scope = kScopeExported);
    ClassBuilder& data(std::initializer_list<std::string_view> names, Item init = Item(),
                       uint16_t scope = kScopeExported);
    // Members shared by every instance of the class and of its subclasses.
    ClassBuilder& classData(std::string_view name, Item init = Item(), uint16_t scope = kScopeExported);
    ClassBuilder& classData(std::initializer_list<std::string_view> names, Item init = Item(),
                            uint16_t scope = kScopeExported);
    ClassBuilder& method(std::string_view name, Method fn, uint16_t scope = kScopeExported);
    // A message answered by a codeblock called with Self and the arguments.
    ClassBuilder& inlineMethod(std::string_view name, Item block, uint16_t scope = kScopeExported);
    // A message answered by a function of the function table, called with Self first.
    ClassBuilder& functionMethod(std::string_view name, Symbol* function, uint16_t scope = kScopeExported);
    // A message that answers NIL until a subclass defines it.
    ClassBuilder& virtualMethod(std::string_view name, uint16_t scope = kScopeExported);
    // An event: sending its name raises it, assigning it sets the handler.
    ClassBuilder& event(std::string_view name, uint16_t scope = kScopePublished);
    // The handler of messages the class lacks: a C++ method, or a codeblock
    // (or function symbol) called with Self and the message's arguments.
    ClassBuilder& onError(Method fn);
    ClassBuilder& onError(const Item& handler);

    // Slot of a data member (an F member too) by name, -1 when none. Methods
    // of this class and of subclasses built on it as first parent reach the
    // member at that slot.
    int slot(std::string_view member) const noexcept { return cls_->dataSlot(member); }

    // Ends the declarations.
    Class* create();

private:
    struct PropertyDecl {
        std::string name;
        Item init;
        std::string valueClass;
        uint16_t scope;
        bool readOnly = false;
        Accessor getter;
        Accessor setter;
        std::string editor;
        Item enumeration;
    };
    void apply(const PropertyDecl& p);

    Class* cls_;
    std::vector<PropertyDecl> props_;
};

// --- classes by name --------------------------------------------------------------

using ClassBuild = Class* (*)();

// The class of that name, built through its class function when it is not
// built yet. Unknown names are the runtime error of an undefined function.
Class* classNamed(std::string_view name);
// A new instance; the first instance of a class gets InitClass when it has it.
Item newInstance(Class* cls);
// A new instance of the class of that name.
Item newObject(std::string_view className);

// Runs build once for the process (class functions and parent lookups share it).
Class* buildClass(ClassBuild build);
// Registers a class function: NAME() builds the class once and returns a new instance.
void registerClassFunction(std::string_view name, Function fn, ClassBuild build);

template <ClassBuild Build>
Item classFunction(Args) {
    static Class* const cls = buildClass(Build);
    return newInstance(cls);
}

template <ClassBuild Build>
void defineClassFunction(std::string_view name) {
    registerClassFunction(name, &classFunction<Build>, Build);
}

struct ClassFunctionRegistrar {
    ClassFunctionRegistrar(std::string_view name, Function fn, ClassBuild build) {
        registerClassFunction(name, fn, build);
    }
};

// The property rows of a class: {name, init, class of the value, scope,
// read-only, getter, setter, NIL, editor, enumeration, .F.} per property,
// inherited ones first. The array belongs to the class; copy before changing.
const Item& classProperties(const Class* cls);

// The class handle (ClassH) of a class, and back; 0 / nullptr when none.
uint32_t classHandle(const Class* cls);
Class* classFromHandle(uint32_t handle) noexcept;

// Super:msg(...) from inside a method: sent as the parents of the class whose
// method is running answer it.
Item callSuper(const Item& self, std::string_view msg, Args args);
Item callSuper(const Item& self, std::string_view msg, std::initializer_list<Item> args = {});

}  // namespace ts

// Declares the class function NAME(): TS_CLASS_FUNCTION(TDATASET, buildTDataSet);
#define TS_CLASS_FUNCTION(NAME, BUILD)                                               \
    static const ::ts::ClassFunctionRegistrar tsclass_##NAME(#NAME, &::ts::classFunction<BUILD>, BUILD)
