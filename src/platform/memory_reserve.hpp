// Memory kept back for the way out of an allocation failure.
//
// When an allocation fails, the failed work is unwound and its values are
// freed, and freeing can itself allocate: the JSON library frees a large
// container through a list of its items. Were that allocation to fail too,
// the process would end inside a destructor instead of reporting the error.
// While an exception unwinds the stack, the first allocation that fails gets
// the reserve back and is tried again; an allocation that fails on the
// ordinary path throws std::bad_alloc as usual and leaves the reserve kept.
#pragma once

#include <cstddef>

namespace qiv {

// Sets `bytes` aside (mapped and untouched, so it takes address space only,
// beside the heap), at most a quarter of a limit on the process's address
// space or data, or the largest half, quarter, ... of that down to 1 MiB
// that can be had, and installs the new-handler that gives it back. Does
// nothing when a reserve is already kept or not even 1 MiB can be had.
void keep_memory_reserve(std::size_t bytes);

// Whether a reserve is kept (not yet given back).
bool memory_reserve_kept();

// The bytes of the reserve kept, 0 when none is.
std::size_t memory_reserve_size();

// Gives the reserve back at once: for the last resort of a run that ran out
// of memory where no unwinding could give it back.
void give_back_memory_reserve();

}  // namespace qiv
