#pragma once
// Memory that runs out on demand: the test binary's operator new fails, on
// one thread and while asked to, for every request of at least a given size.
#include <cstddef>

namespace zelt::testing {

// While it lives, operator new throws std::bad_alloc on this thread for every
// request of `smallest` bytes or more; smaller requests are served, so that
// the code under test gets as far as its large allocations.
class AllocationsFail {
 public:
  explicit AllocationsFail(size_t smallest);
  ~AllocationsFail();
  AllocationsFail(const AllocationsFail&) = delete;
  AllocationsFail& operator=(const AllocationsFail&) = delete;

 private:
  size_t before_;
};

}  // namespace zelt::testing
