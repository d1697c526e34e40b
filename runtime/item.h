// The runtime's value: one 16-byte tagged item for every kind the language has.
//
// Scalars (NIL, logical, numbers, dates, timestamps, pointers) live inside the
// item. Strings are reference-counted byte buffers copied on write, so they behave
// as values. Arrays, hashes, codeblocks, objects and reference cells are shared,
// reference-counted containers that the cycle collector (gc.h) also tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ts {

class Array;
class Hash;
class Block;
class Object;
class RefCell;
class Symbol;
struct GcObject;

enum class Type : uint8_t {
    Nil,
    Logical,
    Integer,    // int64 with a display width
    Double,     // double with a display width and decimals
    Date,       // Julian day number, 0 for the empty date
    Timestamp,  // Julian day + milliseconds of the day
    String,
    Array,
    Hash,
    Block,
    Object,
    Pointer,
    Symbol,
    Ref,        // a by-reference argument: points at a RefCell
};

// Reference-counted, binary-safe byte buffer. Never shared while being written:
// Item copies it first when another holder exists.
struct StrBuf {
    uint32_t refs;
    uint32_t pad_;
    size_t len;
    size_t cap;
    char data[1];  // len bytes, then a NUL so data is always a C string

    static StrBuf* make(const char* s, size_t n, size_t cap = 0);
    static void release(StrBuf* b);
    // The buffer with room for cap bytes and the same text; b must be held
    // by one item only, and is gone afterwards.
    static StrBuf* grow(StrBuf* b, size_t cap);
    // Buffers made so far, pooled or not: what allocation counts must see.
    static size_t made() noexcept;
};

// Base of every container the collector tracks. Reference counting frees most
// garbage at once; cycles are found by the trial-deletion collector in gc.cpp.
struct GcObject {
    using Visit = void (*)(GcObject* child, void* ctx);

    uint32_t refs = 0;
    int32_t gcRefs = 0;  // scratch count of the collector
    GcObject* gcPrev = nullptr;
    GcObject* gcNext = nullptr;

    GcObject();
    GcObject(const GcObject&) = delete;
    GcObject& operator=(const GcObject&) = delete;
    virtual ~GcObject();

    // Calls visit for every container this object holds a reference to.
    virtual void traverse(Visit visit, void* ctx) = 0;
    // Drops every reference held, so that a garbage cycle falls apart.
    virtual void clear() = 0;

protected:
    struct SentinelTag {};
    explicit GcObject(SentinelTag) noexcept : gcPrev(this), gcNext(this) {}
};

inline void incRef(GcObject* o) noexcept { ++o->refs; }
void destroyGc(GcObject* o) noexcept;
// GCC 12 follows a moved-from scalar item (its payload a small integer) into
// this call when the move's target may overlap it, and reports the integer
// as a pointer out of bounds; the item's type rules that path out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline void decRef(GcObject* o) noexcept {
    if (--o->refs == 0) destroyGc(o);
}
#pragma GCC diagnostic pop

class Item {
public:
    Item() noexcept : type_(Type::Nil), flags_(0), width_(0), dec_(0), pad_(0) { u_.i = 0; }
    ~Item() { release(); }

    Item(const Item& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), dec_(o.dec_), pad_(0), u_(o.u_) {
        retain();
    }
    Item(Item&& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), dec_(o.dec_), pad_(0), u_(o.u_) {
        o.type_ = Type::Nil;
    }
    Item& operator=(const Item& o) noexcept {
        if (this != &o) {
            o.retain();
            release();
            type_ = o.type_; flags_ = o.flags_; width_ = o.width_; dec_ = o.dec_; u_ = o.u_;
        }
        return *this;
    }
    Item& operator=(Item&& o) noexcept {
        if (this != &o) {
            release();
            type_ = o.type_; flags_ = o.flags_; width_ = o.width_; dec_ = o.dec_; u_ = o.u_;
            o.type_ = Type::Nil;
        }
        return *this;
    }

    // --- construction -------------------------------------------------------
    static Item nil() noexcept { return Item(); }
    static Item logical(bool v) noexcept {
        Item r;
        r.type_ = Type::Logical;
        r.u_.l = v;
        return r;
    }
    // An integer whose width follows the run-time rule (10, or 20 when it does
    // not fit in 10 characters); pass a width to keep one already known.
    static Item integer(int64_t v, int width = -1) noexcept {
        Item r;
        r.type_ = Type::Integer;
        r.u_.i = v;
        r.width_ = uint16_t(width >= 0 ? width : (v >= -999999999LL && v <= 9999999999LL) ? 10 : 20);
        return r;
    }
    // A double; width -1 takes the run-time default, dec -1 takes SET DECIMALS.
    static Item number(double v, int width = -1, int dec = -1) noexcept;
    static Item string(std::string_view s);
    static Item string(const char* s, size_t n) { return string(std::string_view(s, n)); }
    static Item stringAdopt(StrBuf* b) noexcept;  // takes over one reference
    static Item date(int32_t julian) noexcept;
    static Item timestamp(int32_t julian, int32_t millis) noexcept;
    static Item pointer(void* p) noexcept;
    static Item symbol(Symbol* s) noexcept;
    static Item array(Array* a) noexcept;
    static Item hash(Hash* h) noexcept;
    static Item block(Block* b) noexcept;
    static Item object(Object* o) noexcept;
    static Item ref(RefCell* r) noexcept;

    // Convenience: Item("text"), Item(true), Item(42) read naturally in C++.
    Item(const char* s) : Item(string(s)) {}
    Item(std::string_view s) : Item(string(s)) {}
    Item(const std::string& s) : Item(string(s)) {}
    Item(bool v) noexcept : Item(logical(v)) {}
    Item(int v) noexcept : Item(integer(v)) {}
    Item(long v) noexcept : Item(integer(v)) {}
    Item(long long v) noexcept : Item(integer(v)) {}
    Item(double v) noexcept : Item(number(v)) {}

    // --- inspection ---------------------------------------------------------
    Type type() const noexcept { return type_; }
    bool isNil() const noexcept { return type_ == Type::Nil; }
    bool isLogical() const noexcept { return type_ == Type::Logical; }
    bool isNumeric() const noexcept { return type_ == Type::Integer || type_ == Type::Double; }
    bool isInteger() const noexcept { return type_ == Type::Integer; }
    bool isDouble() const noexcept { return type_ == Type::Double; }
    bool isString() const noexcept { return type_ == Type::String; }
    bool isDate() const noexcept { return type_ == Type::Date; }
    bool isTimestamp() const noexcept { return type_ == Type::Timestamp; }
    bool isDateTime() const noexcept { return type_ == Type::Date || type_ == Type::Timestamp; }
    bool isArray() const noexcept { return type_ == Type::Array; }
    bool isHash() const noexcept { return type_ == Type::Hash; }
    bool isBlock() const noexcept { return type_ == Type::Block; }
    bool isObject() const noexcept { return type_ == Type::Object; }
    bool isPointer() const noexcept { return type_ == Type::Pointer; }
    bool isSymbol() const noexcept { return type_ == Type::Symbol; }
    bool isRef() const noexcept { return type_ == Type::Ref; }
    bool isContainer() const noexcept { return type_ >= Type::Array && type_ <= Type::Object; }

    // The language's one-letter type: "U" "L" "N" "C" "D" "T" "A" "H" "B" "O" "P" "S".
    char typeLetter() const noexcept;

    // --- access -------------------------------------------------------------
    bool asBool() const noexcept { return type_ == Type::Logical && u_.l; }
    // Numbers truncated toward zero; 0 otherwise.
    int64_t asInt() const noexcept { return type_ == Type::Integer ? u_.i : asIntSlow(); }
    double asDouble() const noexcept;    // 0 for non-numbers
    int width() const noexcept { return width_; }
    int decimals() const noexcept { return dec_; }
    void setWidth(int w, int d) noexcept { width_ = uint16_t(w); dec_ = uint16_t(d); }
    int32_t julian() const noexcept { return isDateTime() ? u_.ts.jd : 0; }
    int32_t millis() const noexcept { return type_ == Type::Timestamp ? u_.ts.ms : 0; }
    void* asPointer() const noexcept { return type_ == Type::Pointer ? u_.p : nullptr; }
    Symbol* asSymbol() const noexcept { return type_ == Type::Symbol ? u_.sym : nullptr; }

    // Text of a string item; empty for anything else.
    std::string_view str() const noexcept {
        return (type_ == Type::String && u_.s) ? std::string_view(u_.s->data, u_.s->len) : std::string_view();
    }
    const char* c_str() const noexcept { return (type_ == Type::String && u_.s) ? u_.s->data : ""; }
    size_t strLen() const noexcept { return (type_ == Type::String && u_.s) ? u_.s->len : 0; }
    std::string toStdString() const { return std::string(str()); }

    // Mutable bytes of this string, copied first when shared (copy on write).
    char* mutableChars();
    void append(std::string_view s);   // this must be a string (or NIL: becomes one)
    void resizeString(size_t n);       // new bytes are blanks

    // The container of an item of that type (defined beside each container).
    Array& arr() const noexcept;
    Hash& hsh() const noexcept;
    Block& blk() const noexcept;
    Object& obj() const noexcept;
    RefCell& cell() const noexcept;
    GcObject* gc() const noexcept { return isContainer() || isRef() ? u_.gc : nullptr; }
    // The same for an item known to hold a container or a reference.
    GcObject* gcUnchecked() const noexcept { return u_.gc; }

    // The value a by-reference item points at; the item itself otherwise.
    const Item& deref() const noexcept;
    Item& derefMut() noexcept;

    // Identity of shared containers (same array, same object...).
    bool sameRef(const Item& o) const noexcept { return type_ == o.type_ && u_.p == o.u_.p; }

    void clear() noexcept { release(); type_ = Type::Nil; }
    void swap(Item& o) noexcept { std::swap(*this, o); }

    // Raw bits for hashing and equality of scalar keys.
    uint64_t rawBits() const noexcept { return u_.bits; }

private:
    int64_t asIntSlow() const noexcept;
    void retain() const noexcept {
        if (type_ == Type::String) {
            if (u_.s) ++u_.s->refs;
        } else if (type_ >= Type::Array && type_ <= Type::Object) {
            incRef(u_.gc);
        } else if (type_ == Type::Ref) {
            incRef(u_.gc);
        }
    }
    void release() noexcept {
        if (type_ == Type::String) {
            if (u_.s) StrBuf::release(u_.s);
        } else if ((type_ >= Type::Array && type_ <= Type::Object) || type_ == Type::Ref) {
            decRef(u_.gc);
        }
    }

    Type type_;
    uint8_t flags_;
    uint16_t width_;
    uint16_t dec_;
    [[maybe_unused]] uint16_t pad_;
    union U {
        bool l;
        int64_t i;
        double d;
        struct { int32_t jd; int32_t ms; } ts;
        StrBuf* s;
        GcObject* gc;
        void* p;
        Symbol* sym;
        uint64_t bits;
    } u_;
};

static_assert(sizeof(Item) == 16, "an item is 16 bytes");

// A cell holding one item: what a by-reference argument or a memvar points at.
class RefCell final : public GcObject {
public:
    Item value;
    void traverse(Visit visit, void* ctx) override;
    void clear() override { value.clear(); }
};

inline RefCell& Item::cell() const noexcept { return *static_cast<RefCell*>(u_.gc); }

inline const Item& Item::deref() const noexcept {
    const Item* p = this;
    while (p->type_ == Type::Ref) p = &static_cast<RefCell*>(p->u_.gc)->value;
    return *p;
}

inline Item& Item::derefMut() noexcept {
    Item* p = this;
    while (p->type_ == Type::Ref) p = &static_cast<RefCell*>(p->u_.gc)->value;
    return *p;
}

// The NIL that out-of-range argument reads return.
extern const Item kNil;

// The language's Empty(): NIL, .F., zero, blank text, the empty date and
// timestamp, an empty array or hash, a null pointer; never an object or a block.
bool isEmpty(const Item& v) noexcept;

}  // namespace ts
