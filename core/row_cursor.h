// The position of a record engine that holds its rows in memory: a record
// number from 1 to RecCount, or RecCount + 1 at the end, and the Bof and Eof
// flags. The memory engine and the SQL engines move over their rows alike;
// each names the slots of its own members, which are not the base's.
#pragma once

#include <cstdint>

#include "runtime/args.h"
#include "runtime/class_builder.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts {

struct RowCursor {
    uint32_t recno, recCount, bof, eof;

    // Makes record n current, or the end when n is one past the last record;
    // any other n leaves the position as it is.
    void gotoRecord(const Item& self, int64_t n) const;
    // Moves n records (back when negative). Going past the first record stops
    // on it with Bof set; going past the last stops at the end with Eof set.
    void skip(const Item& self, int64_t n) const;
    // Skip as nSkip counts it: a move forward stops at the last record rather
    // than at the end. Returns the records moved.
    int64_t nSkip(const Item& self, int64_t n) const;
};

// The navigation messages of an engine whose cursor is C: GoTop, GoBottom,
// Goto, KeyGoto, Skip (the record number reached), nSkip, KeyCount, KeyNo.
template <const RowCursor& C>
struct RowNavigation {
    static Item goTop(const Item& self, Args) {
        C.gotoRecord(self, 1);
        return Item();
    }
    static Item goBottom(const Item& self, Args) {
        C.gotoRecord(self, self.obj().slot(C.recCount).asInt());
        return Item();
    }
    static Item gotoRecord(const Item& self, Args args) {
        if (args[0].isNumeric()) C.gotoRecord(self, args[0].asInt());
        return Item();
    }
    static Item skip(const Item& self, Args args) {
        C.skip(self, args.integer(0, 1));
        return self.obj().slot(C.recno);
    }
    static Item nSkip(const Item& self, Args args) { return Item::integer(C.nSkip(self, args.integer(0, 1))); }
    static Item recCount(const Item& self, Args) { return self.obj().slot(C.recCount); }
    static Item recno(const Item& self, Args) { return self.obj().slot(C.recno); }

    static void addTo(ClassBuilder& b) {
        b.method("GoTop", &goTop);
        b.method("GoBottom", &goBottom);
        b.method("Goto", &gotoRecord);
        b.method("KeyGoto", &gotoRecord);
        b.method("Skip", &skip);
        b.method("nSkip", &nSkip);
        b.method("KeyCount", &recCount);
        b.method("KeyNo", &recno);
    }
};

}  // namespace ts
