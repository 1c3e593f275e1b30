// Pictures read from files by the reader their extension names.
#include "platform/pixbuf_picture_loader.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <new>

#include "platform/cairo_picture.h"
#include "platform/exceptions.h"
#include "platform/sigpipe_blocked.h"
#include "tests/support/doubles.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/picture_files.h"

namespace zelt::testing {
namespace {

// The pixel of cairo's surface as 0xAARRGGBB, alpha premultiplied.
uint32_t PixelAt(const CairoPicture& picture, int x, int y) {
  cairo_surface_t* surface = picture.Surface();
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
  return cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24 ? pixel | 0xff000000 : pixel;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff)) > tolerance) return false;
  return true;
}

std::string HalfTransparentRedPng() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
  gdk_pixbuf_fill(pixbuf, 0xff000080);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

struct Readable {
  std::string name;
  std::string content;
  int width;
  int height;
  uint32_t topLeft;  // 0xAARRGGBB as cairo holds it
};

TEST(PixbufPictureLoaderTest, ReadsEveryPictureFormatByItsExtension) {
  const std::vector<Readable> cases = {
      {"a.bmp", PictureBytes("bmp", 3, 2, 0xff0000), 3, 2, 0xffff0000},
      {"a.xpm", "/* XPM */\nstatic char *a[] = {\n\"3 2 2 1\",\n\"r c #FF0000\",\n\"g c #00FF00\",\n\"rgr\",\n\"grg\"};\n",
       3, 2, 0xffff0000},
      {"a.ico", PictureBytes("ico", 16, 16, 0x0000ff), 16, 16, 0xff0000ff},
      {"a.jpg", PictureBytes("jpeg", 24, 16, 0x808080), 24, 16, 0xff808080},
      {"a.jpeg", PictureBytes("jpeg", 8, 8, 0x404040), 8, 8, 0xff404040},
      {"a.png", PictureBytes("png", 5, 4, 0x00ff00), 5, 4, 0xff00ff00},
      {"a.pnm", std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x00\xff", 17), 2, 1, 0xffff0000},
      {"a.pbm", "P1\n3 2\n1 0 1\n0 1 0\n", 3, 2, 0xff000000},
      {"a.pgm", "P2\n2 2\n255\n0 255\n255 0\n", 2, 2, 0xff000000},
      {"a.ppm", "P3\n2 1\n255\n0 0 255  255 0 0\n", 2, 1, 0xff0000ff},
      {"Scan.PNG", PictureBytes("png", 1, 1, 0xffffff), 1, 1, 0xffffffff},
      {"alpha.png", HalfTransparentRedPng(), 2, 2, 0x80800000},
  };
  TempDir dir;
  PixbufPictureLoader loader;
  for (const auto& c : cases) {
    WriteFile(dir / c.name, c.content);
    std::unique_ptr<Picture> picture;
    ASSERT_NO_THROW(picture = loader.LoadFromFile(dir / c.name)) << c.name;
    EXPECT_EQ(picture->Width(), c.width) << c.name;
    EXPECT_EQ(picture->Height(), c.height) << c.name;
    const auto& drawable = dynamic_cast<const CairoPicture&>(*picture);
    EXPECT_TRUE(Near(PixelAt(drawable, 0, 0), c.topLeft, 4))
        << c.name << std::hex << ": " << PixelAt(drawable, 0, 0) << " for " << c.topLeft;
  }
}

TEST(PixbufPictureLoaderTest, AJpegKeepsItsOwnBytesForThePrinterAndItsPixelsOnlyReduced) {
  TempDir dir;
  const std::string jpeg = JpegPhotoBytes(801, 600);
  WriteFile(dir / "photo.JPG", jpeg);
  auto picture = PixbufPictureLoader().LoadFromFile(dir / "photo.JPG");
  EXPECT_EQ(picture->Width(), 801);
  EXPECT_EQ(picture->Height(), 600);
  cairo_surface_t* surface = dynamic_cast<const CairoPicture&>(*picture).Surface();
  EXPECT_EQ(cairo_image_surface_get_width(surface), 101);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 75);
  const unsigned char* data = nullptr;
  unsigned long length = 0;
  cairo_surface_get_mime_data(surface, CAIRO_MIME_TYPE_JPEG, &data, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), jpeg);
}

TEST(PixbufPictureLoaderTest, OtherPicturesCarryNoFileBytes) {
  TempDir dir;
  WriteFile(dir / "a.png", PictureBytes("png", 4, 4, 0));
  auto picture = PixbufPictureLoader().LoadFromFile(dir / "a.png");
  const unsigned char* data = nullptr;
  unsigned long length = 0;
  cairo_surface_get_mime_data(dynamic_cast<const CairoPicture&>(*picture).Surface(), CAIRO_MIME_TYPE_JPEG, &data,
                              &length);
  EXPECT_EQ(data, nullptr);
}

TEST(PixbufPictureLoaderTest, APictureWiderThanCairoAllowsIsDrawnFromASmallerCopyAndKeepsItsSize) {
  TempDir dir;
  WriteFile(dir / "banner.png", PictureBytes("png", 40000, 2, 0xff0000));
  auto picture = PixbufPictureLoader().LoadFromFile(dir / "banner.png");
  EXPECT_EQ(picture->Width(), 40000);
  EXPECT_EQ(picture->Height(), 2);
  const auto& drawable = dynamic_cast<const CairoPicture&>(*picture);
  EXPECT_EQ(cairo_image_surface_get_width(drawable.Surface()), 32767);
  EXPECT_EQ(cairo_image_surface_get_height(drawable.Surface()), 1);
  EXPECT_TRUE(Near(PixelAt(drawable, 100, 0), 0xffff0000, 4));
}

struct Unreadable {
  std::string name;
  std::string content;  // "-" for no file at all
  std::string reason;   // a part of the reason given
};

TEST(PixbufPictureLoaderTest, AFileThatIsNoPictureOfItsExtensionsFormatRaisesNamingTheFile) {
  const std::string png = PictureBytes("png", 4, 4, 0x112233);
  auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() * 3 / 4); };
  const std::string ppm = "P6\n64 64\n255\n" + std::string(64 * 64 * 3, '\x80');
  const std::vector<Unreadable> cases = {
      {"png saved as.jpg", png, "JPEG"},
      {"png saved as.bmp", png, "BMP"},
      {"jpeg saved as.png", PictureBytes("jpeg", 4, 4, 0), "PNG"},
      {"cut.png", cut(PictureBytes("png", 64, 64, 0x102030)), ""},
      {"cut.bmp", cut(PictureBytes("bmp", 64, 64, 0x102030)), "last row"},
      {"cut.ico", cut(PictureBytes("ico", 64, 64, 0x102030)), "last row"},
      {"cut.ppm", cut(ppm), "last row"},
      {"text.png", "this is not a picture", ""},
      {"text.jpeg", "this is not a picture", ""},
      {"text.bmp", "this is not a picture", ""},
      {"text.ico", "this is not a picture", ""},
      {"text.xpm", "this is not a picture", ""},
      {"text.pnm", "this is not a picture", ""},
      {"text.pbm", "P1\n3 2\n1 0", ""},
      {"empty.png", "", ""},
      {"missing.png", "-", "No such file or directory"},
      {"photo.gif", PictureBytes("png", 4, 4, 0), "No picture reader exists for the extension \".gif\""},
      {"photo.tiff", PictureBytes("png", 4, 4, 0), "\".tiff\""},
      {"no extension", png, "no extension"},
  };
  TempDir dir;
  PixbufPictureLoader loader;
  for (const auto& c : cases) {
    if (c.content != "-") WriteFile(dir / c.name, c.content);
    try {
      loader.LoadFromFile(dir / c.name);
      ADD_FAILURE() << c.name << " was loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to load the picture \"" + (dir / c.name) + "\"") << c.name;
      EXPECT_FALSE(error.Reason().empty()) << c.name;
      EXPECT_NE(error.Reason().find(c.reason), std::string::npos) << c.name << ": " << error.Reason();
    }
  }
}

// The header of a 24-bit BMP of the given size followed by a single row of
// pixels: the size is all a reader needs to decide how much memory to ask for.
std::string BmpHeaderAndOneRow(uint32_t width, uint32_t height) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  return "BM" + le32(54 + rowBytes * height) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) +
         le16(24) + le32(0) + le32(rowBytes * height) + le32(2835) + le32(2835) + le32(0) + le32(0) +
         std::string(rowBytes, '\x80');
}

std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// An 8-bit RLE BMP of 60 bytes: one colour, and "end of bitmap" at once.
std::string RleBmp(uint32_t width, uint32_t height) {
  const std::string pixels{0, 1};
  return "BM" + Le32(58 + 2) + Le32(0) + Le32(58) + Le32(40) + Le32(width) + Le32(height) + std::string{1, 0, 8, 0} +
         Le32(1) + Le32(2) + Le32(2835) + Le32(2835) + Le32(1) + Le32(0) + Le32(0x00ff0000) + pixels;
}

std::string Be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string PngChunk(const std::string& type, const std::string& data) {
  const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                          reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(static_cast<uint32_t>(crc));
}

// A whole black PNG of one bit a pixel: a megapixel in a few hundred bytes.
std::string OneBitPng(uint32_t width, uint32_t height) {
  const std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\0');
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  std::string compressed;
  std::vector<unsigned char> out(1 << 16);
  for (uint32_t y = 0; y <= height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  const std::string header = Be32(width) + Be32(height) + std::string{1, 0, 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", compressed) + PngChunk("IEND", "");
}

// A JPEG whose frame header declares another size than its scan holds; the
// reader fills what is missing.
std::string JpegDeclaring(uint16_t width, uint16_t height) {
  std::string jpeg = PictureBytes("jpeg", 16, 16, 0x808080);
  const size_t frame = jpeg.find("\xff\xc0");
  EXPECT_NE(frame, std::string::npos);
  jpeg[frame + 5] = char(height >> 8);
  jpeg[frame + 6] = char(height);
  jpeg[frame + 7] = char(width >> 8);
  jpeg[frame + 8] = char(width);
  return jpeg;
}

std::string TooLargeReason(int width, int height) {
  return "The picture is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels; at most 67108864 pixels can be printed.";
}

// A few bytes may claim a picture of hundreds of megapixels; the reader is
// stopped at the size the file declares, before any pixel is decoded, in
// every format.
TEST(PixbufPictureLoaderTest, APictureDeclaringMoreThan64MegapixelsIsRefusedByItsSize) {
  TempDir dir;
  PixbufPictureLoader loader;
  const std::string rle = RleBmp(16384, 16384);
  ASSERT_EQ(rle.size(), 60u);
  const std::vector<Unreadable> cases = {
      {"rle.bmp", rle, TooLargeReason(16384, 16384)},
      {"whole.png", OneBitPng(16384, 16384), TooLargeReason(16384, 16384)},
      {"header.pbm", "P4\n16384 16384\n" + std::string(64, '\0'), TooLargeReason(16384, 16384)},
      {"header.xpm", "/* XPM */\nstatic char *a[] = {\n\"16384 16384 1 1\",\n\"r c #FF0000\",\n\"rrrr\"};\n",
       TooLargeReason(16384, 16384)},
      {"declared.jpg", JpegDeclaring(16384, 16384), TooLargeReason(16384, 16384)},
      {"wide.bmp", BmpHeaderAndOneRow(65537, 1024), TooLargeReason(65537, 1024)},
      {"just over.bmp", BmpHeaderAndOneRow(8193, 8192), TooLargeReason(8193, 8192)},
      {"huge.bmp", BmpHeaderAndOneRow(60000, 60000), TooLargeReason(60000, 60000)},
      // Within the bound, the reader goes on and finds the rows missing.
      {"within.bmp", BmpHeaderAndOneRow(8192, 8192), "The picture ends before its last row."},
  };
  for (const auto& c : cases) {
    WriteFile(dir / c.name, c.content);
    try {
      loader.LoadFromFile(dir / c.name);
      ADD_FAILURE() << c.name << " was loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(error.Reason(), c.reason) << c.name;
    }
  }
}

TEST(PixbufPictureLoaderTest, APictureOfExactly64MegapixelsLoads) {
  TempDir dir;
  WriteFile(dir / "square.bmp", RleBmp(8192, 8192));
  const auto picture = PixbufPictureLoader().LoadFromFile(dir / "square.bmp");
  EXPECT_EQ(picture->Width(), 8192);
  EXPECT_EQ(picture->Height(), 8192);
}

// A named pipe that holds a picture and then zeros, written on a thread of
// its own: what the writer could put into it is what the reader took (and
// at most a pipe's buffer more) before it closed its end.
class PaddedPipe {
 public:
  PaddedPipe(std::string path, std::string image, size_t zeros)
      : path_(std::move(path)), image_(std::move(image)), zeros_(zeros) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this] { Write(); });
  }
  ~PaddedPipe() {
    if (writer_.joinable()) writer_.join();
  }
  // The bytes the reader let in.
  size_t Taken() {
    writer_.join();
    return written_;
  }

 private:
  void Write() {
    const SigpipeBlocked blocked;
    // Bounds this writer's own waits, so that a reader that never comes or
    // stops reading cannot hold the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while ((fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline)
      usleep(1000);
    if (fd < 0) return;
    auto writeAll = [&](const char* data, size_t length) {
      while (length > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLOUT, 0};
        poll(&ready, 1, 100);
        const ssize_t put = write(fd, data, length);
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (put < 0) return false;
        written_ += static_cast<size_t>(put);
        data += put;
        length -= static_cast<size_t>(put);
      }
      return length == 0;
    };
    const std::string zeros(64 * 1024, '\0');
    bool open = writeAll(image_.data(), image_.size());
    for (size_t left = zeros_; open && left > 0; left -= std::min(left, zeros.size()))
      open = writeAll(zeros.data(), std::min(left, zeros.size()));
    close(fd);
  }

  std::string path_;
  std::string image_;
  size_t zeros_;
  size_t written_ = 0;
  std::thread writer_;
};

std::string JpegBytesOf(const Picture& picture) {
  const unsigned char* data = nullptr;
  unsigned long length = 0;
  cairo_surface_get_mime_data(dynamic_cast<const CairoPicture&>(picture).Surface(), CAIRO_MIME_TYPE_JPEG, &data,
                              &length);
  return data ? std::string(reinterpret_cast<const char*>(data), length) : "";
}

// The file is read in pieces and no further than its image: a PNG to its
// IEND chunk, a JPEG to its EOI marker, a BMP or Netpbm picture to its last
// row, an icon to the end of its last image, an XPM to the brace that
// closes its array. A file that would have to be read whole gets read whole
// here.
TEST(PixbufPictureLoaderTest, APictureFileIsReadNoFurtherThanTheEndOfItsImage) {
  const struct {
    std::string name;
    std::string image;
    int width, height;
  } cases[] = {
      {"padded.png", PictureBytes("png", 20, 10, 0x204060), 20, 10},
      {"padded.jpg", JpegPhotoBytes(20, 10), 20, 10},
      {"thumbnail.jpg", JpegWithThumbnail(20, 10), 20, 10},
      {"restarts.jpg", RestartMarkedJpeg(), 16, 8},
      {"padded.bmp", PictureBytes("bmp", 20, 10, 0x204060), 20, 10},
      {"rle.bmp", RleBmp(20, 10), 20, 10},
      {"padded.ppm", "P6\n20 10\n255\n" + std::string(600, '\x40'), 20, 10},
      {"padded.ico", PictureBytes("ico", 20, 10, 0x204060), 20, 10},
      {"padded.xpm", "/* XPM */\nstatic char *a[] = {\n\"3 2 2 1\",\n\"} c #FF0000\",\n\"/ c #00FF00\",\n\"}/}\",\n\"/}/\"};\n",
       3, 2},
  };
  constexpr size_t kZeros = size_t{64} << 20;
  constexpr size_t kReadAhead = size_t{1} << 20;
  TempDir dir;
  for (const auto& c : cases) {
    PaddedPipe pipe(dir / c.name, c.image, kZeros);
    std::unique_ptr<Picture> picture;
    EXPECT_NO_THROW(picture = PixbufPictureLoader().LoadFromFile(dir / c.name)) << c.name;
    EXPECT_LT(pipe.Taken(), c.image.size() + kReadAhead) << c.name;
    if (!picture) continue;
    EXPECT_EQ(picture->Width(), c.width) << c.name;
    EXPECT_EQ(picture->Height(), c.height) << c.name;
    if (c.name.ends_with(".jpg")) {
      EXPECT_EQ(JpegBytesOf(*picture), c.image) << c.name;
    }
  }
}

// A JPEG's bytes are kept for the printer; a JPEG whose segments go on far
// beyond what its pixels need is refused rather than held.
TEST(PixbufPictureLoaderTest, AJpegLongerThanItsPixelsCanNeedIsRefused) {
  const std::string jpeg = PictureBytes("jpeg", 20, 10, 0x808080);
  const size_t scan = jpeg.find("\xff\xda");
  ASSERT_NE(scan, std::string::npos);
  const std::string filler = "\xff\xef\xff\xff" + std::string(65533, 'x');
  std::string segments;
  for (int i = 0; i < 300; ++i) segments += filler;
  TempDir dir;
  WriteFile(dir / "long.jpg", jpeg.substr(0, scan) + segments + jpeg.substr(scan));
  try {
    PixbufPictureLoader().LoadFromFile(dir / "long.jpg");
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& error) {
    // The reader tells the size only at the scan, after these segments.
    EXPECT_EQ(error.Reason(), "The JPEG image runs longer than 16777216 bytes, more than its pixels can need.");
  }
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The address space this process has taken, in bytes.
size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The pixels of a picture with alpha become cairo's where the reader put
// them, so the picture lives once: it loads in a process whose address
// space leaves room for one and a half copies of its pixels.
TEST(PixbufPictureLoaderTest, APictureWithAlphaIsHeldOnceOnItsWayToTheCanvas) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer reserves address space of its own";
  constexpr int kSide = 3000;
  constexpr size_t kCopy = size_t{kSide} * kSide * 4;
  GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide);
  gdk_pixbuf_fill(pixels, 0xff000080);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "png", nullptr, nullptr));
  g_object_unref(pixels);
  TempDir dir;
  WriteFile(dir / "alpha.png", std::string(buffer, size));
  g_free(buffer);
  // Readers are found and their modules loaded before the limit is set.
  PixbufPictureLoader().LoadFromFile(dir / "alpha.png");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{AddressSpaceInUse() + kCopy * 3 / 2, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      auto picture = PixbufPictureLoader().LoadFromFile(dir / "alpha.png");
      const auto& drawable = dynamic_cast<const CairoPicture&>(*picture);
      _exit(picture->Width() == kSide && PixelAt(drawable, 10, 10) == 0x80800000 ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The ICO reader keeps every byte before the image it reads: an icon whose
// directory places its image far into the file is refused, not read.
TEST(PixbufPictureLoaderTest, AnIconWhoseImageLiesFarIntoTheFileIsRefused) {
  constexpr uint32_t kSide = 16;
  const std::string image = Le32(40) + Le32(kSide) + Le32(2 * kSide) + std::string{1, 0, 32, 0} + Le32(0) + Le32(0) +
                            Le32(0) + Le32(0) + Le32(0) + Le32(0) + std::string(kSide * kSide * 4, '\x80') +
                            std::string(kSide * 4, '\0');
  auto icon = [&](uint32_t imageAt) {
    return std::string{0, 0, 1, 0, 1, 0} + std::string{char(kSide), char(kSide), 0, 0, 1, 0, 32, 0} +
           Le32(static_cast<uint32_t>(image.size())) + Le32(imageAt);
  };
  TempDir dir;
  PixbufPictureLoader loader;
  for (const uint32_t imageAt : {uint32_t{22}, uint32_t{16} << 20}) {
    const std::string path = dir / ("near" + std::to_string(imageAt) + ".ico");
    WriteFile(path, icon(imageAt));
    std::filesystem::resize_file(path, imageAt);
    std::ofstream(path, std::ios::binary | std::ios::app) << image;
    EXPECT_EQ(loader.LoadFromFile(path)->Width(), 16) << imageAt;
  }
  const std::string far = dir / "far.ico";
  WriteFile(far, icon((16 << 20) + 1));
  std::filesystem::resize_file(far, (16 << 20) + 1);
  std::ofstream(far, std::ios::binary | std::ios::app) << image;
  try {
    loader.LoadFromFile(far);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& error) {
    EXPECT_EQ(error.Reason(), "The icon's directory places an image beyond the first 16777216 bytes of the file.");
  }
}

// A BMP names the sizes of its header, of its colour table and of what lies
// before its pixels; each must fit the file, since the reader would first
// ask for that much memory: gigabytes for a file of a few bytes.
TEST(PixbufPictureLoaderTest, ABmpWhoseHeaderClaimsMoreThanTheFileHoldsIsRefused) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string valid = BmpHeaderAndOneRow(3, 1);
  // Two colours, one row of two pixels.
  const std::string paletted = "BM" + le32(66) + le32(0) + le32(62) + le32(40) + le32(2) + le32(1) +
                               std::string{1, 0, 8, 0} + le32(0) + le32(4) + le32(2835) + le32(2835) + le32(2) +
                               le32(0) + le32(0x000000) + le32(0xffffff) + std::string{0, 1, 0, 0};
  TempDir dir;
  PixbufPictureLoader loader;
  // Pictures of more colours have no colour table: the count is not read.
  const std::string manyColours = valid.substr(0, 46) + le32(0xa0a0a0a0) + valid.substr(50);
  WriteFile(dir / "many colours.bmp", manyColours);
  EXPECT_EQ(loader.LoadFromFile(dir / "many colours.bmp")->Width(), 3);
  WriteFile(dir / "paletted.bmp", paletted);
  EXPECT_EQ(loader.LoadFromFile(dir / "paletted.bmp")->Width(), 2);
  const struct {
    const char* field;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"pixel offset", 10, 0xfffffff0}, {"header size", 14, 0xb7000000}, {"colours used", 46, 0xa0a0a0a0}};
  for (const auto& c : cases) {
    WriteFile(dir / "claims.bmp", paletted.substr(0, c.at) + le32(c.value) + paletted.substr(c.at + 4));
    try {
      loader.LoadFromFile(dir / "claims.bmp");
      ADD_FAILURE() << c.field << ": loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(error.Reason(), "The picture's header claims more bytes than the file holds.") << c.field;
    }
  }
}

TEST(PixbufPictureLoaderTest, AFolderNamedLikeAPictureRaises) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.png");
  try {
    PixbufPictureLoader().LoadFromFile(dir / "folder.png");
    ADD_FAILURE() << "a folder was loaded";
  } catch (const EInvalidGraphic& error) {
    EXPECT_EQ(error.Reason(), "Is a directory");
  }
}

// A process in which the system refuses to tell what a file is: every stat
// call fails with `error`. What a routine reads of a stat result it did not
// get is what lies on the stack below the caller; it is filled with the
// mode of a folder here, so that such a read shows.
void RefuseStatCalls(int error) {
  volatile uint32_t stack[16384];
  for (volatile uint32_t& word : stack) word = S_IFDIR | 0755;
  const auto refuse = static_cast<uint32_t>(SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA));
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, refuse),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) _exit(3);
}

// The reason the loader gives, in a child process whose stat calls fail.
std::string ReasonWhenStatFails(const std::string& path, int error) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    RefuseStatCalls(error);
    std::string reason = "loaded";
    try {
      PixbufPictureLoader().LoadFromFile(path);
    } catch (const EInvalidGraphic& e) {
      reason = e.Reason();
    }
    const bool sent = write(out[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
    _exit(sent ? 0 : 4);
  }
  close(out[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + std::to_string(status);
  return reason;
}

TEST(PixbufPictureLoaderTest, AFileTheSystemCannotStatIsRefusedWithTheSystemsWord) {
  TempDir dir;
  WriteFile(dir / "a.png", PictureBytes("png", 4, 4, 0x112233));
  for (int error : {EIO, EACCES})
    EXPECT_EQ(ReasonWhenStatFails(dir / "a.png", error), SystemErrorText(error)) << error;
}

// The memory held by the C library's allocator: grows by what a picture's
// reader leaves behind.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The rows read are counted while the reader runs inside gdk-pixbuf; when
// that runs out of memory, the failure comes out of the loader after the
// reader has been closed and released, pixels and all, not through the
// reader's C code, which would skip that.
TEST(PixbufPictureLoaderTest, MemoryRunningOutWhileRowsAreReadReachesTheCaller) {
  TempDir dir;
  // Tall and one pixel wide: a file of a few kilobytes, whose rows are
  // counted in more memory than the file's bytes take, and whose pixels take
  // 400 kB.
  const std::string tall = PictureBytes("png", 1, 100000, 0x102030);
  ASSERT_LT(tall.size(), 4096u);
  WriteFile(dir / "tall.png", tall);
  PixbufPictureLoader loader;
  auto loadWithoutMemory = [&] {
    AllocationsFail outOfMemory(4096);
    EXPECT_THROW(loader.LoadFromFile(dir / "tall.png"), std::bad_alloc);
  };
  loadWithoutMemory();
  const size_t before = HeapInUse();
  for (int round = 0; round < 10; ++round) loadWithoutMemory();
  EXPECT_LT(HeapInUse(), before + 1000000) << "the readers were not released";
  EXPECT_EQ(loader.LoadFromFile(dir / "tall.png")->Height(), 100000);
}

}  // namespace
}  // namespace zelt::testing
