/*
 * Slices, copies and searches a range's bytes: memory through string_view, a spool file through
 * positioned reads that raise EInOutError on failure.
 */
#include "platform/byte_range.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

namespace zelt {
namespace {

constexpr size_t kSearchBlockSize = 64 * 1024;

[[noreturn]] void FailRead() { throw EInOutError("Unable to read the downloaded job: " + SystemErrorText(errno)); }

}  // namespace

ByteRange ByteRange::substr(size_t pos, size_t count) const {
  // Clamping pos before count keeps size_ - pos from wrapping: size 10, pos 12, count 5 gives an
  // empty range at 10.
  pos = std::min(pos, size_);
  count = std::min(count, size_ - pos);
  if (!file_) return ByteRange(memory_.substr(pos, count));
  return ByteRange(*file_, offset_ + pos, count);
}

std::string ByteRange::Read(size_t pos, size_t count) const {
  const ByteRange part = substr(pos, count);
  if (!file_) return std::string(part.memory_);
  std::string bytes(part.size_, '\0');
  if (!file_->ReadAt(part.offset_, bytes.data(), bytes.size())) FailRead();
  return bytes;
}

size_t ByteRange::find(char byte, size_t from) const {
  if (!file_) return memory_.find(byte, from);
  std::string block(kSearchBlockSize, '\0');
  // Reads 64 KiB blocks rather than the whole range; a hit counts from the range's start, and from
  // past the end gives npos.
  for (size_t start = from; start < size_; start += kSearchBlockSize) {
    const size_t length = std::min(kSearchBlockSize, size_ - start);
    if (!file_->ReadAt(offset_ + start, block.data(), length)) FailRead();
    if (const void* found = std::memchr(block.data(), byte, length))
      return start + static_cast<size_t>(static_cast<const char*>(found) - block.data());
  }
  return npos;
}

}  // namespace zelt
