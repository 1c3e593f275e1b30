#pragma once
// Folders that a run makes for what it writes: they hold print data and the
// proxy password, so they are the owner's alone.
#include <string>

namespace zelt {

// Makes the folder `name` in the folder `parent` (a descriptor, or AT_FDCWD
// for a path) with mode 0700, whatever the umask. Returns 0 when it was made,
// EEXIST when something of that name is there already (left as it is), and
// the system's error number otherwise.
int MakePrivateFolder(int parent, const std::string& name);

}  // namespace zelt
