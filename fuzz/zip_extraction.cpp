// A group's ZIP archive, extracted. Whatever the archive holds, everything is
// written inside the extraction folder, as folders and regular files only, and
// no more bytes than the bound on extracted bytes; an archive that cannot be
// extracted is refused with EZipError, never with another exception.
//
// Each input is extracted into a fresh folder ("out") beside the archive, in
// a folder of its own ("run") below this target's folder in TMPDIR, which are
// looked at afterwards and removed. Other targets may run at the same time
// and make folders of their own, named "fuzz-…", in TMPDIR.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "platform/exceptions.h"
#include "platform/libzip_reader.h"

namespace zelt::fuzz {
namespace {

namespace fs = std::filesystem;

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr);
  while (const dirent* entry = readdir(dir))
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.insert(entry->d_name);
  closedir(dir);
  return names;
}

bool IsOtherTargetsFolder(const std::string& parent, const std::string& name) {
  struct stat status;
  return name.starts_with("fuzz-") && lstat((parent + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// This target's folder in TMPDIR, made once, and what TMPDIR held then.
struct Place {
  std::string temporary = TemporaryFolder();
  std::set<std::string> before = NamesIn(temporary);
  std::string root;

  Place() {
    std::string pattern = temporary + "/fuzz-zip_extraction-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
  }
  ~Place() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void WriteArchive(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
}

// The bytes of the regular files below `folder`, which holds nothing else but
// folders; nothing is followed through a symbolic link.
uint64_t ExtractedBytes(const std::string& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    FUZZ_CHECK(fs::is_directory(status) || fs::is_regular_file(status));
    if (fs::is_regular_file(status)) total += it->file_size(error);
  }
  FUZZ_CHECK(!error);
  return total;
}

void CheckExtraction(const Place& place, const uint8_t* data, size_t size) {
  const std::string run = place.root + "/run";
  const std::string archive = run + "/archive.zip";
  const std::string out = run + "/out";
  FUZZ_CHECK(mkdir(run.c_str(), 0700) == 0);
  WriteArchive(archive, data, size);
  // The group makes the extraction folder and hands it over open.
  FUZZ_CHECK(mkdir(out.c_str(), 0700) == 0);
  const int outFolder = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(outFolder >= 0);

  try {
    LibZipReader().ExtractAll(archive, outFolder);
  } catch (const EZipError& e) {
    FUZZ_CHECK(*e.what() != '\0');
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not an EZipError: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  close(outFolder);

  // Nothing beside the extraction folder, or further up.
  FUZZ_CHECK(NamesIn(place.root) == std::set<std::string>{"run"});
  const std::set<std::string> inRun = NamesIn(run);
  FUZZ_CHECK(inRun == (std::set<std::string>{"archive.zip", "out"}));
  struct stat status;
  FUZZ_CHECK(lstat(archive.c_str(), &status) == 0 && S_ISREG(status.st_mode));
  FUZZ_CHECK(static_cast<size_t>(status.st_size) == size);
  for (const std::string& name : NamesIn(place.temporary))
    FUZZ_CHECK(place.before.count(name) != 0 || place.root.ends_with("/" + name) ||
               IsOtherTargetsFolder(place.temporary, name));
  FUZZ_CHECK(lstat(out.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
  FUZZ_CHECK(ExtractedBytes(out) <= kMaxExtractedBytes);

  std::error_code error;
  fs::remove_all(run, error);
  FUZZ_CHECK(!error);
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zelt::fuzz::Place place;
  zelt::fuzz::CheckExtraction(place, data, size);
  return 0;
}
