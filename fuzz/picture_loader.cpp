// A picture of a single file job, loaded by the reader its extension names.
// Whatever the bytes, the loader either gives a picture of at least one pixel
// whose declared size stays within the loader's bound, with a JPEG's kept
// bytes no longer than the file, or refuses with EInvalidGraphic and a
// reason; nothing else.
//
// The first byte chooses the extension, the rest is the file. The file lies in
// a folder of this target's own in TMPDIR, which also becomes the temporary
// folder of the readers that keep a file there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/check.h"
#include "platform/cairo_picture.h"
#include "platform/exceptions.h"
#include "platform/pixbuf_picture_loader.h"

namespace zelt::fuzz {
namespace {

constexpr const char* kExtensions[] = {".bmp", ".xpm", ".ico", ".jpg", ".jpeg",
                                       ".png", ".pnm", ".pbm", ".pgm", ".ppm"};
// cairo keeps no image surface wider or taller than this.
constexpr int kMaxSurfaceSide = 32767;

struct Folder {
  std::string path;

  Folder() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/fuzz-picture_loader-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
}

void CheckPicture(const Picture& picture, size_t fileSize) {
  FUZZ_CHECK(picture.Width() > 0 && picture.Height() > 0);
  FUZZ_CHECK(static_cast<uint64_t>(picture.Width()) * static_cast<uint64_t>(picture.Height()) <= kMaxDecodedPixels);
  const auto* drawable = dynamic_cast<const CairoPicture*>(&picture);
  FUZZ_CHECK(drawable != nullptr);
  cairo_surface_t* surface = drawable->Surface();
  const unsigned char* kept = nullptr;
  unsigned long keptLength = 0;
  cairo_surface_get_mime_data(surface, CAIRO_MIME_TYPE_JPEG, &kept, &keptLength);
  FUZZ_CHECK(keptLength <= fileSize);
  FUZZ_CHECK(cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  FUZZ_CHECK(width > 0 && width <= kMaxSurfaceSide && width <= picture.Width());
  FUZZ_CHECK(height > 0 && height <= kMaxSurfaceSide && height <= picture.Height());
}

void CheckLoad(const Folder& folder, const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::string path = folder.path + "/picture" + extension;
  WriteFile(path, data + 1, size - 1);
  try {
    CheckPicture(*PixbufPictureLoader().LoadFromFile(path), size - 1);
  } catch (const EInvalidGraphic& e) {
    FUZZ_CHECK(*e.what() != '\0');
    FUZZ_CHECK(!e.Reason().empty());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not an EInvalidGraphic: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(unlink(path.c_str()) == 0);
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zelt::fuzz::Folder folder;
  zelt::fuzz::CheckLoad(folder, data, size);
  return 0;
}
