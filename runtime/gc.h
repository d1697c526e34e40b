// The cycle collector. Reference counting frees acyclic garbage at once; this
// finds groups of containers that only reference each other (trial deletion:
// subtract internal references, what stays above zero is reachable from
// outside, everything reachable from that survives, the rest is garbage).
#pragma once

#include <cstddef>

namespace ts::gc {

// Runs a full collection now; returns the number of containers freed.
size_t collect();
// Containers currently alive.
size_t liveCount() noexcept;
// Collections run automatically once the containers alive have grown by this
// many since the last one (and by at least as many as survived it). 0 turns
// them off.
void setThreshold(size_t n) noexcept;
// Collects when enough containers were created; called where new containers
// have just been wrapped in items.
void maybeCollect();

// Holds collections off while it lives, for a loop that makes many containers
// and keeps them (rows read into an array that is held), which collections
// would only walk to find alive. The containers made meanwhile then count as
// survivors of a collection: the next one comes once as many again have been
// made, and finds any cycle made meanwhile.
class BulkLoad {
public:
    BulkLoad() noexcept;
    ~BulkLoad();
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

private:
    size_t grownBefore_;
};

}  // namespace ts::gc
