#include "platform/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zelt {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

bool ByteBuffer::Append(const char* bytes, size_t count) {
  if (count == 0) return true;
  if (size_ + count > capacity_) {
    size_t capacity = capacity_ ? capacity_ : 64 * 1024;
    while (capacity < size_ + count) capacity *= 2;
    // realloc of a large block moves its pages instead of copying them, so a
    // growing body never needs twice its size in memory.
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (!grown) return false;
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

}  // namespace zelt
