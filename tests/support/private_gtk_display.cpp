/*
 * Points this process's GTK at a private display. GTK is initialised there, with DISPLAY set only
 * during that call, or an extra GDK display is opened and made the default. The destructor
 * restores the earlier default only in the second case.
 */
#include "tests/support/private_gtk_display.h"

#include "tests/support/doubles.h"

namespace zelt::testing {

PrivateGtkDisplay::PrivateGtkDisplay() {
  if (gdk_display_get_default() == nullptr) {
    ScopedEnv display("DISPLAY", display_.Name().c_str());
    gtk_init_check(nullptr, nullptr);
  } else if ((ours_ = gdk_display_open(display_.Name().c_str()))) {
    previous_ = gdk_display_get_default();
    gdk_display_manager_set_default_display(gdk_display_manager_get(), ours_);
  }
}

PrivateGtkDisplay::~PrivateGtkDisplay() {
  if (!previous_) return;
  gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
  gdk_display_close(ours_);
}

}  // namespace zelt::testing
