#include "tests/support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace zelt::testing {
namespace {

// 0: every request is served.
thread_local size_t failingFrom = 0;

}  // namespace

AllocationsFail::AllocationsFail(size_t smallest) : before_(failingFrom) { failingFrom = smallest; }
AllocationsFail::~AllocationsFail() { failingFrom = before_; }

}  // namespace zelt::testing

// Every form of new and delete without an alignment is replaced, so that
// each pair meets the same allocator (malloc and free), also in the sanitizer
// build, whose runtime would otherwise pair its own new with this delete. The
// aligned forms stay the runtime's, in pairs of their own.
namespace {

void* Allocate(std::size_t size) {
  using zelt::testing::failingFrom;
  if (failingFrom != 0 && size >= failingFrom) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
