#pragma once
// Whether an entry in a folder that other users may write to is a file of the
// run's own: only such a file is written into or handed on to be printed.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace zelt {

// Why the entry is not a regular file of the effective user with one name
// ("is a symbolic link", "belongs to another user", ...); nothing when it is.
std::optional<std::string> NotOwnRegularFile(const struct stat& entry);

// The same for the entry at `path` itself, a symbolic link not followed, or
// why it cannot be looked at; nothing when there is no entry at all.
std::optional<std::string> NotOwnRegularFileAt(const std::string& path);

}  // namespace zelt
