// A block of memory held back for the moment an allocation fails: letting it go gives the
// failure's own answer room to be made and sent, where the memory that ran out would leave the
// call unanswered.
#pragma once

namespace marnel {

// Takes the reserve again when it is not held (and there is room for it). Cheap when it is. The
// first call also has the allocator let the reserve go when it runs out, before it fails.
void keep_memory_reserve() noexcept;
// Lets the reserve go, once; answers whether there was one to let go.
bool release_memory_reserve() noexcept;

}  // namespace marnel
