#pragma once
// The program's name, version and the caption of its error boxes.

namespace zelt {

inline constexpr char kVersionText[] = "2.0.16.229";
inline constexpr char kApplicationTitle[] = "Tavrilo for Linux";
inline constexpr char kErrorCaption[] = "Tavrilo Error";

}  // namespace zelt
