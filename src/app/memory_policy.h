#pragma once
// How the process hands memory back. Whole-file sends build bodies of tens of megabytes; the C library's default
// raises its large-allocation threshold each time such a buffer is freed, after which the next ones come from the
// heap and stay there, about doubling the peak of a sweep. A fixed threshold keeps every buffer of a megabyte or
// more in its own mapping, returned to the system when freed.
namespace jev {

void returnLargeBuffersToTheSystem();

}  // namespace jev
