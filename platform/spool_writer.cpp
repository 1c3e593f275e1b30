#include "platform/spool_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zelt {
namespace {

// Sixteen blocks of 256 KiB keep the disk busy while the network fills the
// next, and cost 4 MiB of memory at most.
constexpr size_t kBlockSize = 256 * 1024;
constexpr size_t kBlockCount = 16;

}  // namespace

SpoolWriter::SpoolWriter(SpoolFile& file)
    : SpoolWriter(file, [&file](const char* data, size_t size) { return file.Append(data, size); }) {}

SpoolWriter::~SpoolWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SpoolWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (!current_.bytes && !TakeBlock()) return overflow_.Append(data, size);
    const size_t taken = std::min(size, kBlockSize - current_.size);
    std::memcpy(current_.bytes.get() + current_.size, data, taken);
    current_.size += taken;
    data += taken;
    size -= taken;
    if (current_.size == kBlockSize) HandOver();
  }
  return true;
}

// A block to fill: a new one while there are fewer than kBlockCount, else
// the next one the thread has written. False once the file has failed.
bool SpoolWriter::TakeBlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!failed_ && blocks_ < kBlockCount) {
    ++blocks_;
    current_.bytes.reset(new char[kBlockSize]);
    return true;
  }
  changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
  if (threadFailure_) std::rethrow_exception(threadFailure_);
  if (failed_) return false;
  current_ = std::move(free_.back());
  free_.pop_back();
  current_.size = 0;
  return true;
}

void SpoolWriter::HandOver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(current_));
    // A job that fits in one block never needs a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { WriteWaiting(); });
  }
  current_ = Block{};
  changed_.notify_all();
}

// The thread's function: nothing it throws may escape, or the program ends.
// A failure stops the writing as a full disk does, and waits for the caller.
void SpoolWriter::WriteWaiting() {
  try {
    WriteBlocks();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threadFailure_ = std::current_exception();
      failed_ = true;
    }
    changed_.notify_all();
  }
}

// Writes the waiting blocks in order until told to finish (and none waits)
// or to drop them, or until the file fails.
void SpoolWriter::WriteBlocks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return dropping_ || finishing_ || !waiting_.empty(); });
    if (dropping_ || waiting_.empty()) return;
    // The front stays where it is while the caller adds blocks behind it.
    Block& block = waiting_.front();
    lock.unlock();
    const uint64_t before = file_.Size();
    const bool written = write_(block.bytes.get(), block.size);
    const auto took = static_cast<size_t>(file_.Size() - before);
    lock.lock();
    if (!written) {
      failed_ = true;
      frontWritten_ = took;
      changed_.notify_all();
      return;
    }
    free_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    changed_.notify_all();
  }
}

bool SpoolWriter::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_.size > 0) waiting_.push_back(std::move(current_));
    finishing_ = true;
  }
  current_ = Block{};
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  else WriteWaiting();
  RaiseThreadFailure();
  return !failed_;
}

void SpoolWriter::RaiseThreadFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (threadFailure_) std::rethrow_exception(threadFailure_);
}

bool SpoolWriter::MoveUnwrittenTo(ByteBuffer& rest) {
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const size_t skip = i == 0 ? frontWritten_ : 0;
    if (!rest.Append(waiting_[i].bytes.get() + skip, waiting_[i].size - skip)) return false;
  }
  return rest.Append(overflow_.data(), overflow_.size());
}

}  // namespace zelt
