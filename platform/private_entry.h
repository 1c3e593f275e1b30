#pragma once
// Files and folders that a run makes for what it writes: they hold print data
// and the proxy password, so they are the owner's alone, whatever the umask.
#include <sys/types.h>

#include <string>

namespace zelt {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Makes the folder `name` in the folder `parent` (a descriptor, or AT_FDCWD
// for a path) with mode 0700, whatever the umask. Returns 0 when it was made,
// EEXIST when something of that name is there already (left as it is), and
// the system's error number otherwise.
int MakePrivateFolder(int parent, const std::string& name);

// Creates the file `name` in the folder `parent` where nothing of any kind
// bears the name yet (never through a symbolic link), opened with `flags`
// and close-on-exec, with mode 0600 whatever the umask. The descriptor, or -1
// with errno set (EEXIST where the name is taken); a file that could not be
// made private is removed again.
int CreatePrivateFile(int parent, const std::string& name, int flags);

}  // namespace zelt
