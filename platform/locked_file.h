#pragma once
// A small file that several runs of the program read and rewrite as a whole.
//
// How runs stay out of each other's way, without ever waiting:
// - A reader opens the file and takes a shared flock (LOCK_SH|LOCK_NB). A
//   writer replaces the file by renaming a new one over it, which leaves a
//   lock on the old inode behind; so after locking, the reader checks that the
//   path still names the inode it locked and opens the file again if not.
// - The shared lock is kept until the object goes away, so nothing can replace
//   the file between reading it and writing the change back.
// - A writer turns its shared lock into an exclusive one (LOCK_EX|LOCK_NB),
//   writes the new content into a temporary file in the same folder, flushes
//   it and renames it over the old file while it still holds that lock. Any
//   other run holding a lock on the file makes this fail at once.
// - When there was no file to lock, the rename refuses to replace a file that
//   another run created in the meantime.
// - Any failure removes the temporary file; the old file stays as it was.
#include <string>

namespace zelt {

class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens `path` under a shared lock and returns its content, or returns false
  // when there is no such file. Throws EInOutError "Unable to open file".
  bool Read(const std::string& path, std::string& content);

  // Puts `content` in place of the file that Read looked at, or creates it
  // when there was none. A new file is 0600 whatever the umask; a replaced
  // one keeps its owner and the owner's permissions, and no one else's.
  // Throws EInOutError "Unable to create file".
  void Replace(const std::string& content);

 private:
  bool OpenLocked();
  void Release();

  std::string path_;
  int fd_ = -1;
};

}  // namespace zelt
