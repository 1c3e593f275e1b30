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
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <new>

#include "platform/cairo_picture.h"
#include "platform/exceptions.h"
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

// A few bytes may claim a picture of billions of pixels; the reader is
// stopped at the size, before it asks for their memory.
TEST(PixbufPictureLoaderTest, APictureOfMoreThan256MegapixelsIsRefusedByItsSize) {
  TempDir dir;
  PixbufPictureLoader loader;
  const struct {
    uint32_t width, height;
    std::string reason;
  } cases[] = {
      {16384, 16384, "The picture ends before its last row."},
      {16385, 16384, "The picture is 16385 x 16384 pixels; at most 268435456 pixels can be printed."},
      {60000, 60000, "The picture is 60000 x 60000 pixels; at most 268435456 pixels can be printed."},
  };
  for (const auto& c : cases) {
    const std::string path = dir / ("big" + std::to_string(c.width) + ".bmp");
    WriteFile(path, BmpHeaderAndOneRow(c.width, c.height));
    try {
      loader.LoadFromFile(path);
      ADD_FAILURE() << path << " was loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(error.Reason(), c.reason) << path;
    }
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
