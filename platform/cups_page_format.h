#pragma once
// The page a CUPS queue prints by default.
#include <gtk/gtk.h>

#include <string>

#include "platform/page_format.h"

namespace zelt {

// The queue's default resolution (300 x 300 when CUPS lacks either value)
// and its default media less the media's margins; the paper of the user's
// locale, without margins, when CUPS names no media for the queue (a raw
// queue names none, and so does a queue that cannot be asked). A page setup
// the print dialog chose gives the paper, orientation and margins instead.
PageFormat ReadQueuePageFormat(const std::string& queue, GtkPageSetup* chosen);

}  // namespace zelt
