#pragma once
// GTK in this process drawing on an X server of the test's own, for tests
// that look at or type into real GTK windows.
#include <gtk/gtk.h>

#include <string>

#include "tests/support/private_display.h"

namespace zelt::testing {

class PrivateGtkDisplay {
 public:
  // Starts the display and points GTK at it: GTK starts there when it has not
  // started yet, and otherwise the display is opened beside the one GTK runs
  // on and made its default. gdk_display_get_default() is null when neither
  // worked.
  PrivateGtkDisplay();
  // Hands GTK back to the display it had before.
  ~PrivateGtkDisplay();
  PrivateGtkDisplay(const PrivateGtkDisplay&) = delete;
  PrivateGtkDisplay& operator=(const PrivateGtkDisplay&) = delete;

  const std::string& Name() const { return display_.Name(); }
  // Whether this display must be kept until the process ends: GTK started
  // on it and cannot lose its first display (or never reached it at all).
  bool KeptByGtk() const { return previous_ == nullptr; }

 private:
  PrivateDisplay display_;
  GdkDisplay* previous_ = nullptr;
  GdkDisplay* ours_ = nullptr;
};

}  // namespace zelt::testing
