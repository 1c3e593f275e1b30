#pragma once
// Collects a reply body in one block of memory.
#include <cstddef>
#include <string_view>

#include "platform/http_client.h"

namespace zelt {

// Owns a block of bytes; moves, never copies.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // Appends; false when memory runs out.
  bool Append(const char* bytes, size_t count);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// An output stream that refuses to grow past a limit, so an endless or huge
// reply is stopped as soon as it passes the limit rather than held in full.
class MemoryStream : public OutputStream {
 public:
  explicit MemoryStream(size_t limit) : limit_(limit) {}
  bool Write(const char* data, size_t size) override;
  size_t Size() const { return buffer_.size(); }
  bool Overflowed() const { return overflowed_; }
  ByteBuffer Take() { return std::move(buffer_); }

 private:
  ByteBuffer buffer_;
  size_t limit_;
  bool overflowed_ = false;
};

}  // namespace zelt
