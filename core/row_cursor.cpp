// Moving over rows held in memory, as every such record engine moves.
#include "core/row_cursor.h"

#include <algorithm>

namespace ts {

namespace {

// Writes the record number and both flags together, so no caller leaves them out of step.
void place(const Item& self, const RowCursor& c, int64_t recno, bool bof, bool eof) {
    Object& o = self.obj();
    o.slot(c.recno) = Item::integer(recno);
    o.slot(c.bof) = Item::logical(bof);
    o.slot(c.eof) = Item::logical(eof);
}

int64_t countOf(const Item& self, const RowCursor& c) { return self.obj().slot(c.recCount).asInt(); }

}  // namespace

void RowCursor::gotoRecord(const Item& self, int64_t n) const {
    int64_t count = countOf(self, *this);
    // With 5 records, n of 1 to 5 lands on that record and n of 6 lands at the end with Eof set.
    if (n >= 1 && n <= count)
        place(self, *this, n, false, false);
    else if (n == count + 1)
        place(self, *this, n, false, true);
}

void RowCursor::skip(const Item& self, int64_t n) const {
    int64_t r = self.obj().slot(recno).asInt();
    int64_t count = countOf(self, *this);
    n = std::clamp<int64_t>(n, -count - 2, count + 2);  // no overflow; the ends are as far
    // With no records, a move back lands on 1 with both Bof and Eof set.
    if (r + n < 1)
        place(self, *this, 1, true, count == 0);
    else if (r + n > count)
        place(self, *this, count + 1, false, true);
    else
        place(self, *this, r + n, false, false);
}

int64_t RowCursor::nSkip(const Item& self, int64_t n) const {
    int64_t old = self.obj().slot(recno).asInt();
    int64_t count = countOf(self, *this);
    n = std::clamp<int64_t>(n, -count - 2, count + 2);
    // A move forward is shortened to reach the last record: with 5 records, old 3 and n 10, n
    // becomes 2, the cursor lands on 5, and 2 is returned.
    if (old + n > count) n = count - old;
    skip(self, n);
    // A move back past the first record returns only the distance covered: old 3 and n -5 returns
    // -2.
    return self.obj().slot(recno).asInt() - old;
}

}  // namespace ts
