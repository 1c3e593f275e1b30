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
#include <string>
#include <vector>

#include "platform/cairo_picture.h"
#include "platform/exceptions.h"

namespace zelt {

namespace {

using Bytes = std::vector<unsigned char>;

// cairo keeps no image surface wider or taller than this.
constexpr int kMaxSurfaceSide = 32767;
// JPEG pixels are decoded at this fraction of their size; libjpeg then skips
// most of the work, and the printer gets the file's own bytes anyway.
constexpr int kJpegReduction = 8;
// The file is handed to the reader in pieces, so that a picture found too
// large in its header is given up before its pixels are decoded.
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

std::unique_ptr<Bytes> ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailToLoad(path, SystemErrorText(errno));
  struct stat status;
  const int statError = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    close(fd);
    FailToLoad(path, SystemErrorText(statError));
  }
  // One byte more than the file's size shows its end without a second buffer.
  auto bytes = std::make_unique<Bytes>(static_cast<size_t>(std::max<off_t>(status.st_size, 0)) + 1);
  size_t used = 0;
  for (;;) {
    if (used == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t got = read(fd, bytes->data() + used, bytes->size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      close(fd);
      FailToLoad(path, SystemErrorText(err));
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  bytes->resize(used);
  return bytes;
}

uint32_t LittleEndian32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// gdk-pixbuf's BMP reader takes the sizes of the header, of the colour table
// and of what lies before the pixels from the file and asks for that much
// memory before it looks further: a few bytes could ask for gigabytes. None
// of them can be larger than the file.
bool BmpHeaderFitsFile(const Bytes& bytes) {
  constexpr size_t kFileHeaderSize = 14;
  // In headers of 40 bytes and more:
  constexpr size_t kBitsPerPixelAt = kFileHeaderSize + 14;
  constexpr size_t kColoursUsedAt = kFileHeaderSize + 32;
  constexpr uint64_t kColourEntrySize = 4;
  // The reader tells what is missing, or that the file is no BMP.
  if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return true;
  const uint32_t headerSize = LittleEndian32(bytes, kFileHeaderSize);
  if (LittleEndian32(bytes, 10) > bytes.size() || headerSize > bytes.size() - kFileHeaderSize) return false;
  if (headerSize < 40) return true;
  // Only pictures of up to 8 bits a pixel have a colour table for the reader.
  const unsigned bitsPerPixel = bytes[kBitsPerPixelAt] | bytes[kBitsPerPixelAt + 1] << 8;
  return bitsPerPixel > 8 || kColourEntrySize * LittleEndian32(bytes, kColoursUsedAt) <= bytes.size();
}

struct SizeInFile {
  int width = 0;
  int height = 0;
  bool reduce = false;
  bool tooLarge = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* size = static_cast<SizeInFile*>(data);
  size->width = width;
  size->height = height;
  int decodedWidth = width;
  int decodedHeight = height;
  if (size->reduce) {
    decodedWidth = std::max(1, (width + kJpegReduction - 1) / kJpegReduction);
    decodedHeight = std::max(1, (height + kJpegReduction - 1) / kJpegReduction);
    gdk_pixbuf_loader_set_size(loader, decodedWidth, decodedHeight);
  }
  size->tooLarge = static_cast<uint64_t>(std::max(decodedWidth, 0)) * static_cast<uint64_t>(std::max(decodedHeight, 0)) >
                   kMaxDecodedPixels;
  // A size of 0 makes the reader stop before it asks for the pixels' memory.
  if (size->tooLarge) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string TooLargeText(const SizeInFile& size) {
  return "The picture is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
         " pixels; at most " + std::to_string(kMaxDecodedPixels) + " pixels can be printed.";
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

// The decoded pixels (owned by the caller); `size` gets the size in the file.
GdkPixbuf* Decode(const std::string& path, const char* reader, const Bytes& bytes, SizeInFile& size) {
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
  bool ok = true;
  for (size_t at = 0; ok && !size.tooLarge && !read.failure && at < bytes.size(); at += kWritePiece)
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kWritePiece, bytes.size() - at), &error);
  // A loader is always closed, also after a failed write, whose error stands.
  if (size.tooLarge || read.failure) ok = false;
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok && !size.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (read.failure) {
    if (error) g_error_free(error);
    std::rethrow_exception(read.failure);
  }
  if (size.tooLarge) {
    if (error) g_error_free(error);
    FailToLoad(path, TooLargeText(size));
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

// cairo's form of the pixels: 32 bits a pixel, alpha premultiplied.
cairo_surface_t* SurfaceOf(const GdkPixbuf* pixbuf) {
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
    for (int x = 0; x < width; ++x, from += channels) {
      const uint32_t a = alpha ? from[3] : 0xff;
      to[x] = a << 24 | Premultiply(from[0], a) << 16 | Premultiply(from[1], a) << 8 | Premultiply(from[2], a);
    }
  }
  cairo_surface_mark_dirty(surface);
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
  std::unique_ptr<Bytes> bytes = ReadWholeFile(path);
  if (std::strcmp(reader, "bmp") == 0 && !BmpHeaderFitsFile(*bytes))
    FailToLoad(path, "The picture's header claims more bytes than the file holds.");
  const bool jpeg = std::strcmp(reader, "jpeg") == 0;
  SizeInFile size;
  size.reduce = jpeg;
  GdkPixbuf* decoded = Decode(path, reader, *bytes, size);
  if (!jpeg) {
    bytes.reset();
    size = {gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded)};
  }
  GdkPixbuf* pixbuf = FitForCairo(decoded);
  if (!pixbuf) FailToLoad(path, "There is not enough memory for the picture.");
  cairo_surface_t* surface = SurfaceOf(pixbuf);
  g_object_unref(pixbuf);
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
