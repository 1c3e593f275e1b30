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

// The library's own operator new[] and the nothrow forms come here too; every
// form of delete ends in free.
void* operator new(std::size_t size) {
  using zelt::testing::failingFrom;
  if (failingFrom != 0 && size >= failingFrom) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
