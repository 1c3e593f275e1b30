/*
 * Ends a folder name with a separator, giving "/" for empty names.
 */
#include "mainform/trailing_separator.h"

namespace zelt {

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder;
}

}  // namespace zelt
