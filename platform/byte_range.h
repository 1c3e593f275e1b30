#pragma once
// A run of a job's bytes wherever they are kept: in memory, or in a spool
// file on disk. Like string_view it owns nothing; the bytes' owner must
// outlive it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/spool_file.h"

namespace zelt {

class ByteRange {
 public:
  static constexpr size_t npos = std::string_view::npos;

  ByteRange() = default;
  // Bytes in memory. Implicit, so that bytes in memory go wherever a range
  // is asked for.
  ByteRange(std::string_view bytes) : memory_(bytes), size_(bytes.size()) {}
  ByteRange(const char* bytes) : ByteRange(std::string_view(bytes)) {}
  ByteRange(const std::string& bytes) : ByteRange(std::string_view(bytes)) {}
  // `size` bytes of a spool file, from `offset`.
  ByteRange(const SpoolFile& file, uint64_t offset, size_t size) : file_(&file), offset_(offset), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The spool file that holds the bytes, or nothing when they are in memory.
  const SpoolFile* file() const { return file_; }
  // Where in the file the bytes begin.
  uint64_t offset() const { return offset_; }
  // The bytes, when they are in memory.
  std::string_view memory() const { return memory_; }

  // The bytes from `pos` (at most the end), `count` of them at most.
  ByteRange substr(size_t pos, size_t count = npos) const;
  // A copy of at most `count` bytes from `pos`, for the few bytes that a
  // decision needs. Raises EInOutError when the file cannot be read.
  std::string Read(size_t pos, size_t count) const;
  // The position of the first `byte` at `from` or later; npos when none.
  size_t find(char byte, size_t from = 0) const;

 private:
  const SpoolFile* file_ = nullptr;
  uint64_t offset_ = 0;
  std::string_view memory_;
  size_t size_ = 0;
};

}  // namespace zelt
