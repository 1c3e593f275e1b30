#include "platform/pixbuf_picture_loader.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/cairo_picture.h"
#include "platform/exceptions.h"
#include "platform/image_end.h"
#include "platform/unique_fd.h"
#include "platform/xpm_header.h"

namespace zelt {

namespace {

using Bytes = std::vector<unsigned char>;

// cairo keeps no image surface wider or taller than this.
constexpr int kMaxSurfaceSide = 32767;
// JPEG pixels are decoded at this fraction of their size; libjpeg then skips
// most of the work, and the printer gets the file's own bytes anyway.
constexpr int kJpegReduction = 8;
// The file is read and handed to the reader in pieces, so that a picture
// found too large in its header is given up before its pixels are decoded,
// and so that what follows its image is never read.
constexpr size_t kWritePiece = 64 * 1024;

[[noreturn]] void FailToLoad(const std::string& path, const std::string& reason) {
  throw EInvalidGraphic("Unable to load the picture \"" + path + "\"", reason);
}

// The extension of the path's file name in ASCII lower case, without its
// dot; empty when the name has none. "/" and "\" both end a folder.
std::string LowerExtension(const std::string& path) {
  const size_t nameStart = path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// gdk-pixbuf's name for the reader of an extension; null when there is none.
const char* ReaderFor(const std::string& extension) {
  static const struct {
    const char* extension;
    const char* reader;
  } kReaders[] = {{"bmp", "bmp"},  {"xpm", "xpm"}, {"ico", "ico"}, {"jpg", "jpeg"}, {"jpeg", "jpeg"},
                  {"png", "png"},  {"pnm", "pnm"}, {"pbm", "pnm"}, {"pgm", "pnm"},  {"ppm", "pnm"}};
  for (const auto& entry : kReaders)
    if (extension == entry.extension) return entry.reader;
  return nullptr;
}

// The picture's file, read piece by piece: never held whole.
class PictureFile {
 public:
  explicit PictureFile(const std::string& path) : path_(path), fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_.get() < 0) FailToLoad(path, SystemErrorText(errno));
    struct stat status;
    const int statError = fstat(fd_.get(), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (statError != 0) FailToLoad(path, SystemErrorText(statError));
    size_ = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
  }

  // What the system says the file holds; 0 for a pipe.
  uint64_t Size() const { return size_; }

  // The next piece of at most kWritePiece bytes; shorter only at the end of
  // the file, empty after it.
  Bytes ReadPiece() {
    Bytes piece(kWritePiece);
    size_t used = 0;
    while (used < piece.size()) {
      const ssize_t got = read(fd_.get(), piece.data() + used, piece.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) FailToLoad(path_, SystemErrorText(errno));
      if (got == 0) break;
      used += static_cast<size_t>(got);
    }
    piece.resize(used);
    return piece;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
};

uint32_t LittleEndian32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// gdk-pixbuf's BMP reader takes the sizes of the header, of the colour table
// and of what lies before the pixels from the file and asks for that much
// memory before it looks further: a few bytes could ask for gigabytes. None
// of them can be larger than the file.
bool BmpHeaderFitsFile(const Bytes& bytes, uint64_t fileSize) {
  constexpr size_t kFileHeaderSize = 14;
  // In headers of 40 bytes and more:
  constexpr size_t kBitsPerPixelAt = kFileHeaderSize + 14;
  constexpr size_t kColoursUsedAt = kFileHeaderSize + 32;
  constexpr uint64_t kColourEntrySize = 4;
  // The reader tells what is missing, or that the file is no BMP.
  if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return true;
  const uint32_t headerSize = LittleEndian32(bytes, kFileHeaderSize);
  if (LittleEndian32(bytes, 10) > fileSize || headerSize > fileSize - kFileHeaderSize) return false;
  if (headerSize < 40 || bytes.size() < kColoursUsedAt + 4) return true;
  // Only pictures of up to 8 bits a pixel have a colour table for the reader.
  const unsigned bitsPerPixel = bytes[kBitsPerPixelAt] | bytes[kBitsPerPixelAt + 1] << 8;
  return bitsPerPixel > 8 || kColourEntrySize * LittleEndian32(bytes, kColoursUsedAt) <= fileSize;
}

// gdk-pixbuf's ICO reader keeps every byte of the file up to the image it
// reads, wherever the directory places that image: a directory of a few
// bytes could make it hold gigabytes. No icon needs its images further into
// the file than this (an image of the largest icon, 256 x 256 pixels, takes
// 320 KiB).
constexpr uint64_t kMaxIconImageOffset = uint64_t{16} << 20;

bool IconImagesNearTheStart(const Bytes& firstPiece) {
  // The reader tells what is missing.
  if (firstPiece.size() < IconDirectory::kHeaderSize) return true;
  const size_t count = IconDirectory::Count(firstPiece.data());
  for (size_t entry = 0; entry < count; ++entry) {
    // A directory longer than the first piece is refused too, unless the
    // file ends there and the reader finds it cut off.
    if (IconDirectory::EndOfEntry(entry) > firstPiece.size()) return firstPiece.size() < kWritePiece;
    if (IconDirectory::ImageOffset(firstPiece.data(), entry) > kMaxIconImageOffset) return false;
  }
  return true;
}

struct SizeInFile {
  int width = 0;
  int height = 0;
  bool reduce = false;
  bool tooLarge = false;
};

bool TooLarge(int64_t width, int64_t height) {
  return static_cast<uint64_t>(std::max<int64_t>(width, 0)) * static_cast<uint64_t>(std::max<int64_t>(height, 0)) >
         kMaxDecodedPixels;
}

// The size is judged as the file declares it, a JPEG's too: the printer
// decodes all of its pixels.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* size = static_cast<SizeInFile*>(data);
  size->width = width;
  size->height = height;
  size->tooLarge = TooLarge(width, height);
  // A size of 0 makes the reader stop before it asks for the pixels' memory.
  if (size->tooLarge) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  } else if (size->reduce) {
    gdk_pixbuf_loader_set_size(loader, std::max(1, (width + kJpegReduction - 1) / kJpegReduction),
                               std::max(1, (height + kJpegReduction - 1) / kJpegReduction));
  }
}

std::string TooLargeText(int64_t width, int64_t height) {
  return "The picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
         std::to_string(kMaxDecodedPixels) + " pixels can be printed.";
}

// gdk-pixbuf's XPM reader keeps the whole file and decodes it only when it
// is closed, and tells the size after that: the size is read from the header
// here, before any of it is handed over.
void CheckXpmSize(const std::string& path, const Bytes& firstPiece) {
  const std::optional<XpmSize> size =
      XpmDeclaredSize(std::string_view(reinterpret_cast<const char*>(firstPiece.data()), firstPiece.size()));
  if (!size)
    FailToLoad(path, "The file holds no XPM header with the picture's size in its first " +
                         std::to_string(kWritePiece) + " bytes.");
  if (TooLarge(size->width, size->height)) FailToLoad(path, TooLargeText(size->width, size->height));
}

// What a JPEG may hold up to its end: its pixels need far less; the rest is
// room for the segments a camera or an editor writes (EXIF with a thumbnail,
// colour profiles). The bytes are kept for the printer, so a JPEG whose
// scans go on and on (a few kilobytes in a ZIP group can unpack to
// gigabytes) is refused rather than held.
uint64_t JpegBytesBound(const SizeInFile& size) {
  constexpr uint64_t kSegmentsRoom = uint64_t{16} << 20;
  constexpr uint64_t kBytesPerPixel = 8;
  return kSegmentsRoom + kBytesPerPixel * static_cast<uint64_t>(std::max(size.width, 0)) *
                             static_cast<uint64_t>(std::max(size.height, 0));
}

std::string JpegTooLongText(const SizeInFile& size) {
  return "The JPEG image runs longer than " + std::to_string(JpegBytesBound(size)) +
         " bytes, more than its pixels can need.";
}

// The rows that the reader has filled. Most readers give what they could read
// of a cut-off file without an error; such a picture is not printed.
struct RowsRead {
  std::vector<bool> rows;
  // What the bookkeeping threw waits here until the reader has returned: it
  // must not cross the reader's C code.
  std::exception_ptr failure;
};

void OnAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* read = static_cast<RowsRead*>(data);
  if (y < 0 || height <= 0 || read->failure) return;
  try {
    std::vector<bool>& rows = read->rows;
    if (rows.size() < static_cast<size_t>(y) + height) rows.resize(static_cast<size_t>(y) + height);
    std::fill(rows.begin() + y, rows.begin() + y + height, true);
  } catch (...) {
    read->failure = std::current_exception();
  }
}

bool EveryRowRead(const std::vector<bool>& rows, int height) {
  return rows.size() >= static_cast<size_t>(height) && std::all_of(rows.begin(), rows.begin() + height, [](bool r) { return r; });
}

// The BMP and Netpbm readers fill each row once, in the order of the file,
// and pass over whatever follows the last: once every row is read, the image
// has ended. (The PNG and JPEG readers may fill every row in a first pass and
// refine it later, the ICO reader fills them a second time with its mask,
// and the XPM reader reads the whole text at its close: their end is walked
// in the file instead.)
bool EndsWithItsLastRow(const char* reader) { return std::strcmp(reader, "bmp") == 0 || std::strcmp(reader, "pnm") == 0; }

bool ImageComplete(GdkPixbufLoader* loader, const RowsRead& read) {
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  return pixbuf && EveryRowRead(read.rows, gdk_pixbuf_get_height(pixbuf));
}

// Hands the file to the reader piece by piece, from `piece` on, until the
// image has ended, the reader fails or the file ends; the bytes after the
// image are never read. A JPEG's bytes up to its end go to `kept`.
bool Feed(GdkPixbufLoader* loader, const char* reader, PictureFile& file, Bytes piece, const SizeInFile& size,
          const RowsRead& read, Bytes* kept, bool& keptTooLong, GError** error) {
  const std::unique_ptr<ImageEnd> end = ImageEndFor(reader);
  const bool endsWithLastRow = EndsWithItsLastRow(reader);
  for (;;) {
    const size_t taken = end ? end->Take(piece.data(), piece.size()) : piece.size();
    if (kept) {
      kept->insert(kept->end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(taken));
      keptTooLong = kept->size() > JpegBytesBound(size);
      if (keptTooLong) return false;
    }
    if (taken > 0 && !gdk_pixbuf_loader_write(loader, piece.data(), taken, error)) return false;
    if (size.tooLarge || read.failure) return false;
    if ((end && end->Found()) || (endsWithLastRow && ImageComplete(loader, read))) return true;
    if (piece.size() < kWritePiece) return true;
    piece = file.ReadPiece();
  }
}

// The decoded pixels (owned by the caller); `size` gets the size in the file.
GdkPixbuf* Decode(const std::string& path, const char* reader, PictureFile& file, Bytes firstPiece, SizeInFile& size,
                  Bytes* kept) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(reader, &error);
  if (!loader) {
    const std::string reason = error->message;
    g_error_free(error);
    FailToLoad(path, reason);
  }
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &size);
  RowsRead read;
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &read);
  bool keptTooLong = false;
  bool ok = false;
  std::exception_ptr readFailure;
  try {
    ok = Feed(loader, reader, file, std::move(firstPiece), size, read, kept, keptTooLong, &error);
  } catch (...) {
    readFailure = std::current_exception();
  }
  // A loader is always closed, also after a failed write, whose error stands.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok && !size.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (readFailure || read.failure || size.tooLarge || keptTooLong) {
    if (error) g_error_free(error);
    if (pixbuf) g_object_unref(pixbuf);
    if (readFailure) std::rethrow_exception(readFailure);
    if (read.failure) std::rethrow_exception(read.failure);
    FailToLoad(path, size.tooLarge ? TooLargeText(size.width, size.height) : JpegTooLongText(size));
  }
  if (!pixbuf) {
    const std::string reason = error ? error->message : "The file holds no picture.";
    if (error) g_error_free(error);
    FailToLoad(path, reason);
  }
  if (!EveryRowRead(read.rows, gdk_pixbuf_get_height(pixbuf))) {
    g_object_unref(pixbuf);
    FailToLoad(path, "The picture ends before its last row.");
  }
  return pixbuf;
}

uint32_t Premultiply(uint32_t channel, uint32_t alpha) {
  const uint32_t t = channel * alpha + 0x80;
  return (t + (t >> 8)) >> 8;
}

// cairo's form of a pixel: 32 bits, alpha premultiplied.
uint32_t CairoPixel(const guint8* rgba, bool alpha) {
  const uint32_t a = alpha ? rgba[3] : 0xff;
  return a << 24 | Premultiply(rgba[0], a) << 16 | Premultiply(rgba[1], a) << 8 | Premultiply(rgba[2], a);
}

// Pixels of four bytes whose rows lie as cairo's would, held by no one else,
// can turn into cairo's form where they are: the picture then lives once.
bool CanTurnInPlace(GdkPixbuf* pixbuf) {
  return gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_has_alpha(pixbuf) &&
         gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
         gdk_pixbuf_get_rowstride(pixbuf) ==
             cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, gdk_pixbuf_get_width(pixbuf)) &&
         G_OBJECT(pixbuf)->ref_count == 1;
}

const cairo_user_data_key_t kPixelsOwner = {};

// The surface draws from the pixbuf's own memory, which it keeps until it is
// destroyed; null when cairo cannot keep it.
cairo_surface_t* SurfaceInPlace(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &kPixelsOwner, pixbuf, g_object_unref) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = CairoPixel(row + 4 * x, true);
      std::memcpy(row + 4 * x, &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

cairo_surface_t* CopiedSurface(const GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

  cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int targetStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guint8* from = pixels + static_cast<ptrdiff_t>(y) * stride;
    auto* to = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * targetStride);
    for (int x = 0; x < width; ++x, from += channels) to[x] = CairoPixel(from, alpha);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// cairo's form of the pixels; takes the caller's reference to the pixbuf,
// which is released as soon as the surface no longer needs it.
cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf) {
  if (CanTurnInPlace(pixbuf))
    if (cairo_surface_t* surface = SurfaceInPlace(pixbuf)) return surface;
  cairo_surface_t* surface = CopiedSurface(pixbuf);
  g_object_unref(pixbuf);
  return surface;
}

// A picture wider or taller than cairo allows is drawn from a smaller copy.
GdkPixbuf* FitForCairo(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= kMaxSurfaceSide && height <= kMaxSurfaceSide) return pixbuf;
  const double scale = static_cast<double>(kMaxSurfaceSide) / std::max(width, height);
  GdkPixbuf* smaller = gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(width * scale)),
                                               std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return smaller;
}

}  // namespace

std::unique_ptr<Picture> PixbufPictureLoader::LoadFromFile(const std::string& path) {
  const std::string extension = LowerExtension(path);
  const char* reader = ReaderFor(extension);
  if (!reader)
    FailToLoad(path, extension.empty() ? "The file name has no extension that names a picture format."
                                       : "No picture reader exists for the extension \"." + extension + "\".");
  PictureFile file(path);
  Bytes firstPiece = file.ReadPiece();
  if (std::strcmp(reader, "bmp") == 0 &&
      !BmpHeaderFitsFile(firstPiece, std::max<uint64_t>(file.Size(), firstPiece.size())))
    FailToLoad(path, "The picture's header claims more bytes than the file holds.");
  if (std::strcmp(reader, "ico") == 0 && !IconImagesNearTheStart(firstPiece))
    FailToLoad(path, "The icon's directory places an image beyond the first " + std::to_string(kMaxIconImageOffset) +
                         " bytes of the file.");
  if (std::strcmp(reader, "xpm") == 0) CheckXpmSize(path, firstPiece);
  const bool jpeg = std::strcmp(reader, "jpeg") == 0;
  SizeInFile size;
  size.reduce = jpeg;
  // A JPEG's own bytes up to the end of its image reach the printer.
  auto bytes = jpeg ? std::make_unique<Bytes>() : nullptr;
  GdkPixbuf* decoded = Decode(path, reader, file, std::move(firstPiece), size, bytes.get());
  if (!jpeg) size = {gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded)};
  GdkPixbuf* pixbuf = FitForCairo(decoded);
  if (!pixbuf) FailToLoad(path, "There is not enough memory for the picture.");
  cairo_surface_t* surface = SurfaceOf(pixbuf);
  // The canvas hands these bytes to the printer as they are; cairo frees
  // them with the surface.
  if (jpeg && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    Bytes* kept = bytes.get();
    const cairo_status_t attached = cairo_surface_set_mime_data(
        surface, CAIRO_MIME_TYPE_JPEG, kept->data(), kept->size(), [](void* data) { delete static_cast<Bytes*>(data); },
        kept);
    if (attached == CAIRO_STATUS_SUCCESS) bytes.release();
  }
  if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    FailToLoad(path, cairo_status_to_string(status));
  }
  return std::make_unique<CairoPicture>(surface, size.width, size.height);
}

}  // namespace zelt
