#pragma once
// Writing a download to its spool file on a thread of its own, so that
// receiving the next bytes and writing the last ones to disk go on at the
// same time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/spool_file.h"

namespace zelt {

// Bytes are gathered into blocks, and full blocks are written in the order
// they were filled. Only a few blocks exist; when all of them wait to be
// written, Append waits too, so memory stays small whatever the size of the
// download. Once the file stops taking bytes (disk full, say), nothing more is
// written and what comes is kept in memory instead; Finish then tells. What
// the thread throws ends it and is thrown again by the next Append that waits
// for a block, and by Finish.
class SpoolWriter {
 public:
  // Hands one block to the file; false when the file stops taking bytes.
  using BlockWrite = std::function<bool(const char* data, size_t size)>;

  explicit SpoolWriter(SpoolFile& file);
  // Hands the blocks over through `write` instead of the file's Append.
  SpoolWriter(SpoolFile& file, BlockWrite write) : file_(file), write_(std::move(write)) {}
  // Stops the thread; bytes not yet written are dropped.
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Takes the bytes. False only when memory runs out.
  bool Append(const char* data, size_t size);
  // Writes every byte taken and stops the thread. False when the file stopped
  // taking bytes: it then holds the first file.Size() of them.
  bool Finish();
  // After a Finish that failed: appends the bytes that the file did not take
  // to `rest`, in order; false when memory runs out for them.
  bool MoveUnwrittenTo(ByteBuffer& rest);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };

  bool TakeBlock();
  void HandOver();
  void WriteWaiting();
  void WriteBlocks();
  void RaiseThreadFailure();

  SpoolFile& file_;
  BlockWrite write_;
  Block current_;  // the block being filled, by the caller's thread alone

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> waiting_;  // full blocks, in order; the front is being written
  std::vector<Block> free_;    // written blocks, to be filled again
  size_t blocks_ = 0;
  bool failed_ = false;
  std::exception_ptr threadFailure_;  // what the writing threw, to be thrown again by the caller
  size_t frontWritten_ = 0;  // how much of the front block the file took when it failed
  bool finishing_ = false;
  bool dropping_ = false;
  std::thread thread_;

  ByteBuffer overflow_;  // what comes after the file has failed
};

}  // namespace zelt
