#pragma once
// Writing a whole buffer to a file descriptor.
#include <cstddef>

namespace zelt {

// Writes every byte, going on after short writes and interruptions. Returns 0,
// or the errno of the write that failed (ENOSPC for one that took nothing);
// `written` counts the bytes written either way.
int WriteFully(int fd, const char* data, size_t size, size_t& written);

}  // namespace zelt
