#include "rdd/area_table.h"

#include <vector>

#include "rdd/cdx_order.h"
#include "runtime/fields.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {

struct AreaTable {
    std::vector<std::unique_ptr<WorkArea>> areas{1};  // index 0 unused
    int current = 1;
    bool netErr = false;
};

AreaTable& table() {
    static AreaTable* t = new AreaTable();
    return *t;
}

// --- the hooks ---------------------------------------------------------------

bool hookFind(Symbol* alias, Symbol* field, AreaField* out, bool* aliasKnown) {
    WorkArea* area;
    if (alias) {
        int n = findAlias(alias->name());
        if (n == 0) {
            if (aliasKnown) *aliasKnown = false;
            return false;
        }
        area = areaAt(n);
    } else {
        area = currentArea();
    }
    if (!area) return false;
    int index = area->fieldIndex(field);
    if (index < 0) return false;
    out->area = area->number();
    out->index = index + 1;
    return true;
}

Item hookGet(const AreaField& ref) {
    WorkArea* a = areaAt(ref.area);
    if (!a || ref.index < 1 || size_t(ref.index) > a->fieldCount()) return Item();
    return a->getField(size_t(ref.index - 1));
}

void hookPut(const AreaField& ref, const Item& value) {
    WorkArea* a = areaAt(ref.area);
    if (!a || ref.index < 1 || size_t(ref.index) > a->fieldCount()) return;
    a->putField(size_t(ref.index - 1), value);
}

int hookSelect(Symbol* alias) {
    int n = findAlias(alias->name());
    if (n == 0) return -1;
    int previous = currentAreaNumber();
    selectArea(n);
    return previous;
}

void hookRestore(int area) { selectArea(area); }

// Installed before main() runs, so expressions see fields from the start.
const bool g_hooksInstalled = (installFieldHooks(), true);

}  // namespace

int currentAreaNumber() noexcept { return table().current; }

WorkArea* areaAt(int number) noexcept {
    auto& t = table();
    if (number < 1 || size_t(number) >= t.areas.size()) return nullptr;
    return t.areas[size_t(number)].get();
}

void selectArea(int number) noexcept {
    if (number >= 1 && number <= kMaxAreas) table().current = number;
}

int findAlias(std::string_view alias) noexcept {
    while (!alias.empty() && alias.back() == ' ') alias.remove_suffix(1);
    while (!alias.empty() && alias.front() == ' ') alias.remove_prefix(1);
    auto& t = table();
    for (size_t i = 1; i < t.areas.size(); ++i)
        if (t.areas[i] && namesEqual(t.areas[i]->alias(), alias)) return int(i);
    return 0;
}

int freeArea() noexcept {
    auto& t = table();
    for (size_t i = 1; i < t.areas.size(); ++i)
        if (!t.areas[i]) return int(i);
    return t.areas.size() <= size_t(kMaxAreas) ? int(t.areas.size()) : 0;
}

int highestArea() noexcept { return int(table().areas.size()) - 1; }

WorkArea& installArea(int number, std::string alias, std::unique_ptr<DbfTable> t) {
    auto& tab = table();
    if (size_t(number) >= tab.areas.size()) tab.areas.resize(size_t(number) + 1);
    tab.areas[size_t(number)] = std::make_unique<WorkArea>(number, std::move(alias), std::move(t));
    WorkArea& area = *tab.areas[size_t(number)];
    // The structural bag opens with its table; its key expressions read the
    // fields through the installed area. A bag that cannot be read fails
    // the USE when the error unwinds.
    try {
        openStructuralBag(area);
    } catch (...) {
        closeArea(number);
        throw;
    }
    return area;
}

void closeArea(int number) {
    auto& t = table();
    if (number < 1 || size_t(number) >= t.areas.size() || !t.areas[size_t(number)]) return;
    // Relations into the area die with it.
    for (size_t i = 1; i < t.areas.size(); ++i) {
        if (!t.areas[i] || int(i) == number) continue;
        t.areas[i]->dropRelationsTo(number);
    }
    // The last change reaches the orders while the area can still be found:
    // their key expressions read its fields through it.
    t.areas[size_t(number)]->flushRecord();
    std::unique_ptr<WorkArea> area = std::move(t.areas[size_t(number)]);
    area->close();
    while (t.areas.size() > 1 && !t.areas.back()) t.areas.pop_back();
}

void closeAllAreas() {
    for (int n = highestArea(); n >= 1; --n) closeArea(n);
}

bool netErr() noexcept { return table().netErr; }
void setNetErr(bool v) noexcept { table().netErr = v; }

void installFieldHooks() noexcept {
    FieldHooks h;
    h.find = hookFind;
    h.get = hookGet;
    h.put = hookPut;
    h.select = hookSelect;
    h.restore = hookRestore;
    setFieldHooks(h);
}

}  // namespace ts::rdd
