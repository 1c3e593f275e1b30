#pragma once
// How much of a text a message box shows.
#include <cstddef>
#include <string>

namespace zelt {

// A box lays out its whole text before it appears, and a text can come from a
// job (a printer name, a file or entry name) of any length: past a few
// thousand characters the box would take minutes to show, if ever. Nobody
// reads that far, so the text is cut there.
constexpr size_t kMaxBoxTextCharacters = 4000;

// `utf8` (valid UTF-8) as a box shows it: unchanged up to
// kMaxBoxTextCharacters characters; longer, its first kMaxBoxTextCharacters
// characters and "…". A character is never split.
std::string ShortenedForBox(const std::string& utf8);

}  // namespace zelt
