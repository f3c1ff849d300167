#include "app/memory_policy.h"

#include <malloc.h>

namespace jev {

void returnLargeBuffersToTheSystem() {
    // Setting the threshold also switches off its growth.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace jev
