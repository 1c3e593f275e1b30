// Options that the sanitizer build compiles into its programs. They are built
// in, not set through ASAN_OPTIONS, because the end-to-end tests start zelt
// with an environment of their own that such a variable would not reach.
//
// - Leak detection is off: GTK, GLib and fontconfig keep type registrations,
//   caches and the like until the process ends and never free them by design,
//   so every run would report them and a real leak would drown among them.
// - Reports go to files in the build folder instead of standard error. A fault
//   in a program that a test started is then seen even when that test looks
//   only at windows or the exit status; scripts/test shows the reports and
//   fails the run when there is one.

#define ZELT_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

ZELT_SANITIZER_HOOK const char* __asan_default_options() {
  return "detect_leaks=0:log_path=" ZELT_SANITIZER_REPORTS "/report";
}

ZELT_SANITIZER_HOOK const char* __ubsan_default_options() { return "print_stacktrace=1"; }
