#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mainform/printing.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

TEST(TempFilesTest, TempFolderComesFromTheFirstVariableThatIsSetAndNotEmpty) {
  struct Case {
    const char* temp;
    const char* tmp;
    const char* tmpdir;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "/tmp/"},
      {"", "", "", "/tmp/"},
      {nullptr, "/var/tmp", nullptr, "/var/tmp/"},
      {"", "/var/tmp", "/srv/c", "/var/tmp/"},
      {"/srv/a", "/srv/b", "/srv/c", "/srv/a/"},
      {nullptr, "", "/srv/c/", "/srv/c/"},
      {"C:\\jobs\\", nullptr, nullptr, "C:\\jobs\\"},
      {"relative dir", nullptr, nullptr, "relative dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("expected " + c.folder);
    ScopedEnv temp("TEMP", c.temp), tmp("TMP", c.tmp), tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempFolder(), c.folder);
  }
}

class SaveToTempFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv temp{"TEMP", dir.path().c_str()};
};

TEST_F(SaveToTempFileTest, WritesTheBytesUnderTheFolderAndNameJoinedAsTheyAre) {
  const std::string longFolder = std::string(60, 'f') + "/" + std::string(60, 'g') + "/" + std::string(60, 'h');
  const std::vector<std::string> names = {
      "x.pdf",
      "sub/a.pdf",
      "Bl\xc3\xa4tter \xff 'q' $(x).txt",
      // Over 255 bytes in all, though no single part is too long.
      longFolder + "/" + std::string(100, 'n') + ".prn",
  };
  const std::string data("%PDF\0\r\n\xff|tail", 13);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::create_directories(fs::path(dir / name).parent_path());
    std::string path = SaveToTempFile(name, data);
    EXPECT_EQ(path, dir.path() + "/" + name);
    EXPECT_EQ(ReadFile(path), data);
  }
}

TEST_F(SaveToTempFileTest, FolderEndingInSeparatorGetsNoSecondOne) {
  ScopedEnv slash("TEMP", (dir.path() + "/").c_str());
  EXPECT_EQ(SaveToTempFile("x.pdf", "x"), dir.path() + "/x.pdf");
}

TEST_F(SaveToTempFileTest, LaterSaveLeavesExactlyItsOwnBytes) {
  SaveToTempFile("job", "a long first content");
  EXPECT_EQ(ReadFile(SaveToTempFile("job", "ab")), "ab");
  std::string path = SaveToTempFile("job", "");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(SaveToTempFileTest, NewFileIsReadAndWriteForAllLessTheUmask) {
  mode_t old = umask(027);
  std::string path = SaveToTempFile("moded", "x");
  umask(old);
  struct stat entry;
  ASSERT_EQ(stat(path.c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0640u);
}

TEST_F(SaveToTempFileTest, FailedSaveRaisesNamingThePathAndTheReason) {
  struct Case {
    std::string folder;
    std::string name;
    std::string reason;
    std::string shownName = "";  // when the message cannot show the name as it is
  };
  std::vector<Case> cases = {
      {dir.path() + "/", "", "Is a directory"},
      {dir.path() + "/", "missing/a.pdf", "No such file or directory"},
      {dir.path() + "/not-there/", "a.pdf", "No such file or directory"},
      {dir.path() + "/", std::string(300, 'n'), "File name too long"},
      {dir.path() + "/", std::string("a.pdf\0.sh", 9), "the name holds a NUL byte", "a.pdf\\0.sh"},
  };
  // A device that takes no byte: the failure comes at the write, not the open.
  if (fs::exists("/dev/full")) cases.push_back({"/dev/", "full", "No space left on device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedEnv temp("TEMP", c.folder.c_str());
    try {
      SaveToTempFile(c.name, "data");
      ADD_FAILURE() << "no error raised";
    } catch (const EInOutError& e) {
      std::string shown = c.shownName.empty() ? c.name : c.shownName;
      EXPECT_EQ(std::string(e.what()), "Unable to write file \"" + c.folder + shown + "\": " + c.reason);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
}

TEST_F(SaveToTempFileTest, NameLeadingOutOfTheFolderIsRefused) {
  fs::create_directories(dir / "jobs/sub");
  ScopedEnv temp("TEMP", (dir / "jobs").c_str());
  for (const std::string name : {"../escape.txt", "sub/../../escape.txt", "..", "sub/.."}) {
    SCOPED_TRACE(name);
    try {
      SaveToTempFile(name, "data");
      ADD_FAILURE() << "no error raised";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unable to write file \"" + dir.path() + "/jobs/" + name + "\": refers outside the temporary folder");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST_F(SaveToTempFileTest, SymbolicLinkInPlaceOfTheFileIsRefusedAndItsTargetKept) {
  TempDir elsewhere;
  WriteFile(elsewhere / "kept", "keep");
  fs::create_symlink(elsewhere / "kept", dir / "link.prn");
  fs::create_symlink(elsewhere / "absent", dir / "dangling.prn");
  for (const std::string name : {"link.prn", "dangling.prn"}) {
    SCOPED_TRACE(name);
    try {
      SaveToTempFile(name, "data");
      ADD_FAILURE() << "no error raised";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write file \"" + (dir / name) + "\": is a symbolic link");
    }
  }
  EXPECT_EQ(ReadFile(elsewhere / "kept"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "absent"));
}

}  // namespace
}  // namespace zelt
