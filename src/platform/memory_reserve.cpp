#include "platform/memory_reserve.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <new>

namespace qiv {
namespace {

void* reserve = nullptr;
std::size_t reserve_bytes = 0;

// The reserve is mapped on its own, as the C library maps any block this
// large, and unmapped when it goes back: the same address space as a block
// from operator new, but one that the allocator of a checking build
// (AddressSanitizer's) neither marks at either end nor reads through at exit.
void* map_reserve(std::size_t bytes) {
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

// The new-handler. While an exception unwinds the stack (the failed work
// being freed), the reserve is given back and the allocation tried again.
// Otherwise the allocation fails: the reserve is not for building more.
void on_allocation_failure() {
    if (std::uncaught_exceptions() > 0 && reserve != nullptr) {
        give_back_memory_reserve();
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

void keep_memory_reserve(std::size_t bytes) {
    if (reserve != nullptr) return;
    // Under a limit of address space the reserve counts in full: it takes at
    // most a quarter of it, so that the run itself keeps room to work.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bytes = std::min<std::size_t>(bytes, limit.rlim_cur / 4);
        }
    }
    // When memory is short from the start, a smaller reserve still covers
    // the smaller values that can then be built.
    constexpr std::size_t smallest = std::size_t{1} << 20;
    for (; reserve == nullptr && bytes >= smallest; bytes /= 2) {
        reserve = map_reserve(bytes);
        if (reserve != nullptr) reserve_bytes = bytes;
    }
    if (reserve != nullptr) std::set_new_handler(on_allocation_failure);
}

bool memory_reserve_kept() { return reserve != nullptr; }

std::size_t memory_reserve_size() { return reserve_bytes; }

void give_back_memory_reserve() {
    if (reserve != nullptr) ::munmap(reserve, reserve_bytes);
    reserve = nullptr;
    reserve_bytes = 0;
}

}  // namespace qiv
