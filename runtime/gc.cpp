#include "runtime/gc.h"

#include <climits>
#include <vector>

#include "runtime/item.h"

namespace ts {

namespace {

// The list head is a container itself, outside the count.
struct Sentinel final : GcObject {
    Sentinel() noexcept : GcObject(SentinelTag{}) {}
    void traverse(Visit, void*) override {}
    void clear() override {}
};

struct Tracker {
    Sentinel head;
    size_t live = 0;
    size_t grownSinceCollect = 0;
    size_t survivors = 0;
    size_t threshold = 10000;
    bool collecting = false;
    int bulkLoads = 0;
};

Tracker& tracker() noexcept;

constexpr int32_t kReachable = INT32_MIN;

}  // namespace

GcObject::GcObject() {
    Tracker& t = tracker();
    gcNext = &t.head;
    gcPrev = t.head.gcPrev;
    t.head.gcPrev->gcNext = this;
    t.head.gcPrev = this;
    ++t.live;
    ++t.grownSinceCollect;
}

GcObject::~GcObject() {
    if (gcNext == this) return;  // the sentinel
    gcPrev->gcNext = gcNext;
    gcNext->gcPrev = gcPrev;
    Tracker& t = tracker();
    --t.live;
    // Containers that reference counting already freed leave nothing for a
    // collection to find: only the growth since the last one counts.
    if (t.grownSinceCollect) --t.grownSinceCollect;
}

void destroyGc(GcObject* o) noexcept { delete o; }

namespace {

Tracker& tracker() noexcept {
    static Tracker* t = new Tracker();  // never destroyed: containers may outlive statics
    return *t;
}

}  // namespace

namespace gc {

size_t collect() {
    Tracker& t = tracker();
    if (t.collecting) return 0;
    t.collecting = true;
    GcObject* head = &t.head;

    // 1. Count references from outside the set of containers.
    for (GcObject* o = head->gcNext; o != head; o = o->gcNext) o->gcRefs = int32_t(o->refs);
    for (GcObject* o = head->gcNext; o != head; o = o->gcNext)
        o->traverse([](GcObject* c, void*) { --c->gcRefs; }, nullptr);

    // 2. Whatever is referenced from outside, or not yet held by anyone, is
    // alive, and so is everything it reaches.
    std::vector<GcObject*> work;
    for (GcObject* o = head->gcNext; o != head; o = o->gcNext) {
        if (o->gcRefs > 0 || o->refs == 0) {
            o->gcRefs = kReachable;
            work.push_back(o);
        }
    }
    while (!work.empty()) {
        GcObject* o = work.back();
        work.pop_back();
        o->traverse(
            [](GcObject* c, void* ctx) {
                if (c->gcRefs != kReachable) {
                    c->gcRefs = kReachable;
                    static_cast<std::vector<GcObject*>*>(ctx)->push_back(c);
                }
            },
            &work);
    }

    // 3. The rest is garbage held only by itself: keep each alive while the
    // cycles are cut, then let reference counting free them.
    std::vector<GcObject*> garbage;
    for (GcObject* o = head->gcNext; o != head; o = o->gcNext)
        if (o->gcRefs != kReachable) garbage.push_back(o);
    for (GcObject* o : garbage) incRef(o);
    for (GcObject* o : garbage) o->clear();
    for (GcObject* o : garbage) decRef(o);

    t.grownSinceCollect = 0;
    t.survivors = t.live;
    t.collecting = false;
    return garbage.size();
}

size_t liveCount() noexcept { return tracker().live; }

void setThreshold(size_t n) noexcept { tracker().threshold = n; }

void maybeCollect() {
    Tracker& t = tracker();
    if (t.threshold && !t.bulkLoads && t.grownSinceCollect >= t.threshold && t.grownSinceCollect >= t.survivors)
        collect();
}

BulkLoad::BulkLoad() noexcept : grownBefore_(tracker().grownSinceCollect) { ++tracker().bulkLoads; }

BulkLoad::~BulkLoad() {
    Tracker& t = tracker();
    --t.bulkLoads;
    if (t.grownSinceCollect <= grownBefore_) return;
    t.survivors += t.grownSinceCollect - grownBefore_;
    t.grownSinceCollect = grownBefore_;
}

}  // namespace gc

}  // namespace ts
