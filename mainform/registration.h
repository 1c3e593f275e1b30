#pragma once
// Registration as the desktop's handler of "tavrilo:" links.
#include "platform/gui.h"
#include "platform/shell.h"

namespace zelt {

// Makes the desktop hand "tavrilo:" links to this program.
void RegisterUrlHandler(Shell& shell, MessageBoxes& boxes);

}  // namespace zelt
