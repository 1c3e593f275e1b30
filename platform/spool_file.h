#pragma once
// A download's bytes on disk as they arrive: an unnamed file in a folder,
// which vanishes when it is closed (or the program dies) unless it has been
// given a name, so a job that fails leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelt {

class SpoolFile {
 public:
  // An empty unnamed file in `folder`; nothing when the folder cannot hold
  // one (it is missing or may not be written, or its file system has no
  // unnamed files).
  static std::unique_ptr<SpoolFile> Create(const std::string& folder);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  int fd() const { return fd_; }
  uint64_t Size() const { return size_; }

  // Appends all the bytes. False, with errno set, when the file cannot take
  // them all (disk full, file too large); Size() then counts what it took.
  bool Append(const char* data, size_t size);
  // Reads exactly `size` bytes from `offset`; false when it cannot.
  bool ReadAt(uint64_t offset, char* out, size_t size) const;
  // Gives the file the name `path`, only when nothing bears that name yet and
  // the file has no name so far. False (nothing changed) otherwise, and also
  // where the system cannot link the file there (another file system, say).
  // The bytes stay as they are, so this is open to readers of the file too.
  bool LinkAs(const std::string& path) const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}

  int fd_;
  uint64_t size_ = 0;
  mutable bool named_ = false;
};

// Copies `size` bytes of the file `from`, starting at `offset`, to the
// current position of `to`, inside the kernel where it can. Returns 0, or the
// errno value of a failure; `copied` counts what arrived either way (fewer
// than `size` with 0 when the source ends early).
int CopyFileRange(int from, uint64_t offset, size_t size, int to, size_t& copied);

}  // namespace zelt
