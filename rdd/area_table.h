// The numbered work areas of the program, their aliases and the current
// area, and the field hooks through which compiled expressions reach fields
// (NAME, alias->NAME, alias->(expr)).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rdd/workarea.h"

namespace ts::rdd {

constexpr int kMaxAreas = 65534;

// The current area's number (1 when nothing was selected yet).
int currentAreaNumber() noexcept;
// The area in use with this number, or null.
WorkArea* areaAt(int number) noexcept;
// The current area when one is in use, else null.
inline WorkArea* currentArea() noexcept { return areaAt(currentAreaNumber()); }
// Makes an area number current (it need not be in use).
void selectArea(int number) noexcept;
// The number of the area with this alias (case-insensitive), 0 when none.
int findAlias(std::string_view alias) noexcept;
// The lowest number not in use, 0 when all are.
int freeArea() noexcept;
// Puts an opened table into area `number` (which must be free).
WorkArea& installArea(int number, std::string alias, std::unique_ptr<DbfTable> table);
// Closes the area with this number, if in use.
void closeArea(int number);
void closeAllAreas();
// Calls fn for every area in use, in number order.
template <class Fn>
void forEachArea(Fn fn);

// NetErr(): set by a failed shared open or append.
bool netErr() noexcept;
void setNetErr(bool v) noexcept;

// Makes another area current for the life of a scope.
class AreaSwitch {
public:
    explicit AreaSwitch(int number) noexcept : saved_(currentAreaNumber()) { selectArea(number); }
    ~AreaSwitch() { selectArea(saved_); }
    AreaSwitch(const AreaSwitch&) = delete;
    AreaSwitch& operator=(const AreaSwitch&) = delete;

private:
    int saved_;
};

// Installs the field hooks of the runtime (done once at start-up).
void installFieldHooks() noexcept;

// --- implementation of the template ------------------------------------------
int highestArea() noexcept;
template <class Fn>
void forEachArea(Fn fn) {
    for (int n = 1, top = highestArea(); n <= top; ++n)
        if (WorkArea* a = areaAt(n)) fn(*a);
}

}  // namespace ts::rdd
