#include "platform/memory.hpp"

#include <malloc.h>

namespace dax::platform {

void bound_allocator_for_server() { (void)::mallopt(M_ARENA_MAX, static_cast<int>(kServerArenas)); }

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace dax::platform
