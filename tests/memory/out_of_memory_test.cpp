// Running out of memory around a large value: the JSON library's freeing of
// a value allocates, also while a failure unwinds and inside destructors.
// This program replaces the allocator with one that has a budget, so that a
// failure can be had on purpose, also under AddressSanitizer, whose own
// allocator ends the process instead of failing an allocation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "main/main_task.hpp"
#include "json/parse.hpp"
#include "platform/memory_reserve.hpp"

namespace {

// Bytes handed out and not yet given back, and the most that may be.
std::size_t in_use = 0;
std::size_t budget = std::numeric_limits<std::size_t>::max();

// The memory reserve is mapped beside the heap; under the budget it is
// memory in use, as its address space is, until it is given back.
std::size_t reserve_counted = 0;

void count_the_reserve() {
    if (reserve_counted != 0 && !qiv::memory_reserve_kept()) {
        in_use -= reserve_counted;
        reserve_counted = 0;
    }
    if (reserve_counted == 0 && qiv::memory_reserve_kept()) {
        reserve_counted = qiv::memory_reserve_size();
        in_use += reserve_counted;
    }
}

// Each block carries its size in front, in a header that keeps the block
// aligned as operator new must.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept {
    count_the_reserve();
    if (size > budget - in_use) return nullptr;
    void* block = std::malloc(header + size);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    in_use += size;
    return static_cast<char*>(block) + header;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - header;
    in_use -= *static_cast<std::size_t*>(block);
    std::free(block);
}

// As the standard operator new: the new-handler gets its turn until the
// allocation succeeds or there is none.
void* allocate_or_throw(std::size_t size) {
    for (;;) {
        if (void* p = allocate(size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate_or_throw(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace qiv {
namespace {

// An answer of a million and a half empty objects, under the bound of answers.
std::string many_empty_objects() {
    std::string text = "[";
    for (int i = 0; i < 1'500'000; ++i) text += "{},";
    text.back() = ']';
    return text;
}

// The answer is read while memory runs out, at one point after another:
// now the list of items fails to grow (which leaves room), now one small
// item cannot be had (which leaves none). Freeing the half-built value while
// the failure unwinds needs a list of its items, which the reserve has room
// for: each failure reaches the caller as std::bad_alloc instead of ending
// the process in a destructor. The rooms go up in steps of 16 MiB, taken by
// two tests in turn.
class OutOfMemoryRoom : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OutOfMemoryRoom, FreeingAHalfReadAnswerHasRoom) {
    const std::string text = many_empty_objects();
    int reserve_needed = 0;
    for (std::size_t room_mib = GetParam(); room_mib <= 104; room_mib += 32) {
        SCOPED_TRACE(room_mib);
        keep_memory_reserve(json_freeing_reserve_bytes);
        count_the_reserve();
        ASSERT_TRUE(memory_reserve_kept());
        // Room for the reader's copy of the text and a part of the value.
        budget = in_use + (room_mib << 20);
        bool ran_out = false;
        try {
            (void)parse_json(text, answer_json_bounds);
        } catch (const std::bad_alloc&) {
            ran_out = true;
        }
        budget = std::numeric_limits<std::size_t>::max();
        EXPECT_TRUE(ran_out);
        if (!memory_reserve_kept()) ++reserve_needed;
    }
    EXPECT_GT(reserve_needed, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstRoom, OutOfMemoryRoom, ::testing::Values(40, 56));

// The reserve is not for building more: an allocation that fails on the
// ordinary path throws and leaves it kept.
TEST(OutOfMemory, TheReserveIsKeptForTheWayOut) {
    keep_memory_reserve(json_freeing_reserve_bytes);
    count_the_reserve();
    ASSERT_TRUE(memory_reserve_kept());
    budget = in_use;
    EXPECT_THROW((void)std::string(100, 'x'), std::bad_alloc);
    budget = std::numeric_limits<std::size_t>::max();
    EXPECT_TRUE(memory_reserve_kept());
    give_back_memory_reserve();
}

// A whole answer freed on the ordinary path just when memory has run out:
// its freeing fails inside a destructor, where nothing can catch it. The run
// still ends with its error and exit code 1, in the run's output mode.
TEST(OutOfMemoryDeathTest, AnAnswerFreedWhenMemoryRanOutEndsTheRunWithItsError) {
    const std::string text = many_empty_objects();
    EXPECT_EXIT(
        {
            prepare_for_running_out_of_memory();
            (void)run_guarded([&](Output& output) {
                output.json = true;
                const JsonValue answer = parse_json(text, answer_json_bounds).value();
                budget = in_use;
                return 0;
            });
        },
        testing::ExitedWithCode(1), R"(\{"error":\{"code":"LOCAL","exit_code":1,"hint":null,"message":"out of memory")");
}

}  // namespace
}  // namespace qiv
