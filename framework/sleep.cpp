// Sleep(nMilliseconds), the framework's pause: waits that retry a lock or an
// append are counted in these pauses.
#include <chrono>
#include <thread>

#include "runtime/functions.h"

namespace ts {

TS_FUNCTION(SLEEP) {
    int64_t ms = args.integer(0, 0);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Item();
}

}  // namespace ts
