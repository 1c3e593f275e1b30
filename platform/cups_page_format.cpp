/*
 * Builds the page format that printing on a CUPS queue uses, over one short-patience connection.
 * The queue is looked up by name and its details are copied; from them come the default resolution
 * and, when the print dialog chose no page setup, the default media. A resolution given per
 * centimetre is turned into dots per inch. Media comes from CUPS's own default, or else from the
 * first name in the queue's "media" option, tried as a PWG, legacy and PPD name in turn.
 */
#include "platform/cups_page_format.h"

#include <cups/cups.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/cups_connection.h"

namespace zelt {

namespace {

// Each wait for the server ends after five seconds without progress.
constexpr std::chrono::seconds kPatience(5);
constexpr int kDefaultDpi = 300;
constexpr double kCentimetresPerInch = 2.54;

struct Resolution {
  int32_t x = kDefaultDpi;
  int32_t y = kDefaultDpi;
};

Resolution DefaultResolution(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  ipp_attribute_t* attribute = cupsFindDestDefault(http, dest, info, "printer-resolution");
  // An empty Resolution keeps both axes at kDefaultDpi.
  if (!attribute || ippGetValueTag(attribute) != IPP_TAG_RESOLUTION) return {};
  int y = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  int x = ippGetResolution(attribute, 0, &y, &units);
  // For example, 118 dots per cm gives lround(299.72) = 300 dpi.
  if (units == IPP_RES_PER_CM) {
    x = static_cast<int>(std::lround(x * kCentimetresPerInch));
    y = static_cast<int>(std::lround(y * kCentimetresPerInch));
  }
  // A nonsensical value on either axis discards both.
  if (x <= 0 || y <= 0) return {};
  return {x, y};
}

// The media as CUPS knows it, margins included; failing that the size of
// the media that the queue's options name.
std::optional<Media> DefaultMedia(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  cups_size_t size;
  // info may be null when copying the details failed, and then only the named option can give the
  // media.
  if (info && cupsGetDestMediaDefault(http, dest, info, 0, &size))
    return Media{size.width, size.length, size.left, size.top, size.right, size.bottom};
  const char* named = cupsGetOption("media", dest->num_options, dest->options);
  if (!named || !*named) return std::nullopt;
  // Only the text before the first comma is looked up; without a comma, find gives npos and the
  // whole text is used.
  const std::string first = std::string(named).substr(0, std::string(named).find(','));
  pwg_media_t* media = pwgMediaForPWG(first.c_str());
  if (!media) media = pwgMediaForLegacy(first.c_str());
  if (!media) media = pwgMediaForPPD(first.c_str());
  if (!media) return std::nullopt;
  return Media{media->width, media->length};
}

}  // namespace

PageFormat ReadQueuePageFormat(const std::string& queue, GtkPageSetup* chosen) {
  Resolution resolution;
  std::optional<Media> media;
  CupsConnection connection(kPatience);
  cups_dest_t* dest = connection.Get() ? cupsGetNamedDest(connection.Get(), queue.c_str(), nullptr) : nullptr;
  if (dest) {
    // The lookup used up part of the patience, so the next request gets all of it again.
    connection.Progress();
    cups_dinfo_t* info = cupsCopyDestInfo(connection.Get(), dest);
    if (info) resolution = DefaultResolution(connection.Get(), dest, info);
    if (!chosen) media = DefaultMedia(connection.Get(), dest, info);
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
  }
  if (chosen) return FormatOfPageSetup(chosen, resolution.x, resolution.y);
  return FormatOfMedia(media.value_or(LocalePaper()), resolution.x, resolution.y);
}

}  // namespace zelt
