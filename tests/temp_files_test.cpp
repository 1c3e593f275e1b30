/*
 * Tests the temporary-file saves: how TempFolder picks its folder from TEMP, TMP and TMPDIR;
 * SaveToTempFile from memory or from a spool file's ByteRange; the lock-based turn of
 * SaveToTempFileInTurn; and SaveToNewTempFile, which only claims a free name. Each fixture gives
 * the test its own TempDir and points TEMP at it, so every path the save builds is known in
 * advance. Refusals are checked both by their exact EInOutError text and by showing that nothing
 * on disk changed. Tests that need another user's files or processes skip unless run as root.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <future>

#include <atomic>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mainform/printing.h"
#include "platform/exceptions.h"
#include "platform/shell.h"
#include "platform/spool_file.h"
#include "tests/support/doubles.h"
#include "tests/support/lock_holder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TurnIsHeld;
using testing::TempDir;
using testing::WithoutWaitingFor;
using testing::WriteFile;

// The first variable in the order TEMP, TMP, TMPDIR that is set and not empty wins, and /tmp/ is
// the fallback. A slash is appended only when the value does not already end in a separator:
// "relative dir" becomes "relative dir/", while "/srv/c/" and "C:\\jobs\\" stay as they are.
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
  // In each case all three variables are set, with nullptr meaning unset, so no value from the
  // surrounding environment takes part.
  for (const Case& c : cases) {
    SCOPED_TRACE("expected " + c.folder);
    ScopedEnv temp("TEMP", c.temp), tmp("TMP", c.tmp), tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempFolder(), c.folder);
  }
}

// `save` raises an input/output error with exactly `message`.
template <typename Save>
void ExpectRefused(Save save, const std::string& message) {
  // An exception of any other type escapes and fails the test. A save that returns normally is
  // recorded as a failure.
  try {
    save();
    ADD_FAILURE() << "no error raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

void ExpectSaveRefused(const std::string& name, const std::string& message) {
  ExpectRefused([&] { SaveToTempFile(name, "data"); }, message);
}

// TEMP names the test's folder without a trailing slash, so each expected path reads dir + "/" +
// name.
class SaveToTempFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv temp{"TEMP", dir.path().c_str()};
};

TEST_F(SaveToTempFileTest, WritesTheBytesUnderTheFolderAndNameJoinedAsTheyAre) {
  const std::vector<std::string> names = {
      "x.pdf",
      "Bl\xc3\xa4tter \xff 'q' $(x).txt",
      "..hidden",
  };
  // The 13 bytes include a NUL, CR LF and 0xFF, so a write that stops at a NUL or changes line
  // ends would fail the comparison.
  const std::string data("%PDF\0\r\n\xff|tail", 13);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string path = SaveToTempFile(name, data);
    // The name is joined exactly, with no escaping, even when it holds shell characters, non-UTF-8
    // bytes or a leading "..".
    EXPECT_EQ(path, dir.path() + "/" + name);
    EXPECT_EQ(ReadFile(path), data);
  }
}

TEST_F(SaveToTempFileTest, LongFolderAndNameAreJoinedAsTheyAre) {
  // Over 255 bytes in all, though no single part is too long.
  const std::string longFolder =
      dir.path() + "/" + std::string(60, 'f') + "/" + std::string(60, 'g') + "/" + std::string(60, 'h');
  fs::create_directories(longFolder);
  ScopedEnv temp("TEMP", longFolder.c_str());
  const std::string name = std::string(100, 'n') + ".prn";
  EXPECT_EQ(ReadFile(SaveToTempFile(name, "data")), "data");
}

// Any folder below the temporary folder may matter to another program (the
// converter's profile lies there), so a job never writes into one.
TEST_F(SaveToTempFileTest, NameHoldingAFolderIsRefusedAndWritesNothing) {
  // The folder that the refused names point into is made first, so a save that wrote there would
  // leave a visible file.
  fs::create_directories(dir / "LibO_Conversion/user/basic/Standard");
  for (const std::string name : {"sub/a.pdf", "LibO_Conversion/user/basic/Standard/Module1.xba",
                                 "LibO_Conversion/user/registrymodifications.xcu", "a.pdf/", "/etc/x", "./x"}) {
    SCOPED_TRACE(name);
    ExpectSaveRefused(name, "Unable to write file \"" + dir.path() + "/" + name +
                                "\": the name holds a folder separator");
  }
  EXPECT_TRUE(fs::is_empty(dir / "LibO_Conversion/user/basic/Standard"));
  // user/ holds only the basic/ folder made above, so none of the refused names created anything
  // there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "LibO_Conversion/user"), fs::directory_iterator()), 1);
}

// The path rules read "\\" as a folder separator too: a document's PDF would be
// looked for, and printed, in the folder that the name names.
TEST_F(SaveToTempFileTest, NameHoldingABackslashIsRefusedAsOneHoldingASlash) {
  // Names whose backslash-separated parts climb out of the folder get the "outside" reason. Any
  // other name holding a backslash gets the backslash reason.
  const struct {
    std::string name, reason;
  } cases[] = {
      {"..\\Report.docx", "refers outside the temporary folder"},
      {"sub\\..\\..\\x.pdf", "refers outside the temporary folder"},
      {"shared\\Report.docx", "the name holds a backslash, which counts as a folder separator"},
      {"a.pdf\\", "the name holds a backslash, which counts as a folder separator"},
      {"\\", "the name holds a backslash, which counts as a folder separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSaveRefused(c.name, "Unable to write file \"" + dir.path() + "/" + c.name + "\": " + c.reason);
  }
  // Nothing was created at all, not even a file whose name contains a literal backslash.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveToTempFileTest, FolderEndingInSeparatorGetsNoSecondOne) {
  // TEMP ending in "/" must still give a single slash between the folder and the name.
  ScopedEnv slash("TEMP", (dir.path() + "/").c_str());
  EXPECT_EQ(SaveToTempFile("x.pdf", "x"), dir.path() + "/x.pdf");
}

// Each save truncates the file. The shorter second content leaves no tail of the first, and an
// empty content leaves a zero-byte regular file.
TEST_F(SaveToTempFileTest, LaterSaveLeavesExactlyItsOwnBytes) {
  SaveToTempFile("job", "a long first content");
  EXPECT_EQ(ReadFile(SaveToTempFile("job", "ab")), "ab");
  std::string path = SaveToTempFile("job", "");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

// Each message is the folder followed by the name and a reason. A name holding a NUL is shown with
// the NUL written as backslash-zero, and the other reasons are the system's error texts.
TEST_F(SaveToTempFileTest, FailedSaveRaisesNamingThePathAndTheReason) {
  struct Case {
    std::string folder;
    std::string name;
    std::string reason;
    std::string shownName = "";  // when the message cannot show the name as it is
  };
  std::vector<Case> cases = {
      {dir.path() + "/", "", "Is a directory"},
      {dir.path() + "/not-there/", "a.pdf", "No such file or directory"},
      {dir.path() + "/", std::string(300, 'n'), "File name too long"},
      {dir.path() + "/", std::string("a.pdf\0.sh", 9), "the name holds a NUL byte", "a.pdf\\0.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // TEMP is set per case because the missing-folder case needs a folder other than dir.
    ScopedEnv temp("TEMP", c.folder.c_str());
    const std::string shown = c.shownName.empty() ? c.name : c.shownName;
    ExpectSaveRefused(c.name, "Unable to write file \"" + c.folder + shown + "\": " + c.reason);
  }
  // No case left a.pdf behind, in particular not a file whose name was cut at the NUL.
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
}

TEST_F(SaveToTempFileTest, NameLeadingOutOfTheFolderIsRefused) {
  fs::create_directories(dir / "jobs/sub");
  // With TEMP at dir/jobs, "../escape.txt" and "sub/../../escape.txt" would reach dir. "sub/.."
  // names the folder itself and is refused too.
  ScopedEnv temp("TEMP", (dir / "jobs").c_str());
  for (const std::string name : {"../escape.txt", "sub/../../escape.txt", "..", "sub/.."}) {
    SCOPED_TRACE(name);
    ExpectSaveRefused(name, "Unable to write file \"" + dir.path() + "/jobs/" + name +
                                "\": refers outside the temporary folder");
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

// A dangling link is refused as well, since writing through it would create its target. The checks
// afterwards show that neither link was followed.
TEST_F(SaveToTempFileTest, SymbolicLinkInPlaceOfTheFileIsRefusedAndItsTargetKept) {
  TempDir elsewhere;
  WriteFile(elsewhere / "kept", "keep");
  fs::create_symlink(elsewhere / "kept", dir / "link.prn");
  fs::create_symlink(elsewhere / "absent", dir / "dangling.prn");
  for (const std::string name : {"link.prn", "dangling.prn"}) {
    SCOPED_TRACE(name);
    ExpectSaveRefused(name, "Unable to write file \"" + (dir / name) + "\": is a symbolic link");
  }
  EXPECT_EQ(ReadFile(elsewhere / "kept"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "absent"));
}

// A pipe in place of the file must not hold the run, whether or not anyone
// has it open for reading.
TEST_F(SaveToTempFileTest, NamedPipeInPlaceOfTheFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir / "job.pdf").c_str(), 0666), 0);
  // The save runs once with no reader, where a blocking open for writing would hang, and once with
  // a non-blocking reader open, where it would succeed. Both runs must be refused.
  for (const bool readerWaits : {false, true}) {
    SCOPED_TRACE(readerWaits ? "with a reader" : "without a reader");
    const int reader = readerWaits ? open((dir / "job.pdf").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ExpectSaveRefused("job.pdf", "Unable to write file \"" + (dir / "job.pdf") + "\": is a named pipe");
    if (reader >= 0) {
      char buffer[8];
      // A read result of 0 (no writer left) or -1 shows that no byte reached the pipe.
      EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "bytes reached the pipe";
      close(reader);
    }
  }
}

}  // namespace
}  // namespace zelt

namespace zelt {
namespace {

// Saves whose bytes are a downloaded job's spool file rather than memory.
class SaveFromSpoolTest : public SaveToTempFileTest {
 protected:
  // Makes a spool file in the test's folder unless another folder is given. A failure throws,
  // which fails the test.
  std::unique_ptr<SpoolFile> Spool(const std::string& bytes, const std::string& folder = "") {
    auto spool = SpoolFile::Create(folder.empty() ? dir.path() : folder);
    if (!spool || !spool->Append(bytes.data(), bytes.size())) throw std::runtime_error("no spool file");
    return spool;
  }
  static ByteRange Whole(const SpoolFile& spool) { return ByteRange(spool, 0, spool.Size()); }
  // The same device and inode mean the path is another name of the spool file itself, not a copy
  // of it.
  static bool SameFile(const std::string& path, const SpoolFile& spool) {
    struct stat named, spooled;
    return stat(path.c_str(), &named) == 0 && fstat(spool.fd(), &spooled) == 0 && named.st_dev == spooled.st_dev &&
           named.st_ino == spooled.st_ino;
  }
};

TEST_F(SaveFromSpoolTest, WholeSpoolBecomesTheSavedFileItself) {
  const std::string bytes("\x1b@raw\0job\r\n", 11);
  auto spool = Spool(bytes);
  // The whole spool is given a name in place, not copied. The path still reads the same bytes
  // after the spool object is gone.
  const std::string path = SaveToTempFile("5E1A90C2-0000-4000-8000-0123456789AB", Whole(*spool));
  EXPECT_EQ(path, dir / "5E1A90C2-0000-4000-8000-0123456789AB");
  EXPECT_TRUE(SameFile(path, *spool)) << "the bytes were copied instead of named";
  spool.reset();
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(SaveFromSpoolTest, ByteRangeAndTakenNamesAreCopiedReplacingTheFileThere) {
  auto spool = Spool("tavPF:Report.pdf|%PDF-1.4\n");
  WriteFile(dir / "Report.pdf", "an earlier and much longer content");
  // substr(17) skips the first 17 bytes, leaving "%PDF-1.4\n". This range is copied, and the
  // longer old content leaves no tail.
  const std::string report = SaveToTempFile("Report.pdf", Whole(*spool).substr(17));
  EXPECT_EQ(ReadFile(report), "%PDF-1.4\n");
  EXPECT_FALSE(SameFile(report, *spool));

  // A name already in use takes a copy: linking cannot replace a file.
  WriteFile(dir / "taken", "an earlier and much longer content");
  // Even the whole spool is copied when the name is taken, because a link cannot replace an
  // existing file.
  const std::string taken = SaveToTempFile("taken", Whole(*spool));
  EXPECT_EQ(ReadFile(taken), "tavPF:Report.pdf|%PDF-1.4\n");
  EXPECT_FALSE(SameFile(taken, *spool));
}

// The spool lives in a different folder. The link is made in TEMP's folder as it stands when the
// save happens, and nothing is added to the spool's folder.
TEST_F(SaveFromSpoolTest, TheFolderIsWorkedOutWhenTheFileIsSaved) {
  TempDir spoolFolder;
  auto spool = Spool("job", spoolFolder.path());
  const std::string linked = SaveToTempFile("linked", Whole(*spool));
  EXPECT_EQ(linked, dir / "linked");
  EXPECT_TRUE(SameFile(linked, *spool));
  EXPECT_TRUE(fs::is_empty(spoolFolder.path()));
  // On another file system (the shared-memory one, where there is such) the
  // file cannot be linked, and is copied.
  struct stat shm, here;
  // mkdtemp fills in the XXXXXX in place. The rest of the test runs only when /dev/shm exists,
  // lies on a different device from dir, and accepts a new folder.
  std::string other = "/dev/shm/zelt-test-XXXXXX";
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      !mkdtemp(other.data()))
    return;
  ScopedEnv temp("TEMP", other.c_str());
  auto fresh = Spool("job", spoolFolder.path());
  const std::string path = SaveToTempFile("copied", Whole(*fresh));
  EXPECT_EQ(path, other + "/copied");
  EXPECT_EQ(ReadFile(path), "job");
  fs::remove_all(other);
}

// Every case runs with the whole spool, which could be linked, and with a range from byte 1, which
// would be copied. The link path and the copy path must refuse alike.
TEST_F(SaveFromSpoolTest, RefusalsAndFailuresAreThoseOfAnyOtherSave) {
  TempDir elsewhere;
  WriteFile(elsewhere / "kept", "keep");
  fs::create_symlink(elsewhere / "kept", dir / "link.prn");
  auto spool = Spool("data");
  struct Case {
    std::string folder;
    std::string name;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir.path() + "/", "link.prn", "Unable to write file \"" + (dir / "link.prn") + "\": is a symbolic link"},
      {dir.path() + "/", "../escape", "Unable to write file \"" + (dir / "../escape") +
                                          "\": refers outside the temporary folder"},
      {dir.path() + "/", std::string("a\0b", 3), "Unable to write file \"" + (dir / "a\\0b") +
                                                     "\": the name holds a NUL byte"},
      {dir.path() + "/not-there/", "a.prn",
       "Unable to write file \"" + dir.path() + "/not-there/a.prn\": No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const ByteRange& bytes : {Whole(*spool), Whole(*spool).substr(1)}) {
      // offset() is non-zero only for the range starting at byte 1.
      SCOPED_TRACE(c.message + (bytes.offset() ? ", a range" : ", the whole spool"));
      ScopedEnv temp("TEMP", c.folder.c_str());
      ExpectRefused([&] { SaveToTempFile(c.name, bytes); }, c.message);
    }
  }
  EXPECT_EQ(ReadFile(elsewhere / "kept"), "keep");
}

}  // namespace
}  // namespace zelt

namespace zelt {
namespace {

// The umask of a desktop lets everyone read new files; a saved print is the
// user's alone all the same, and so is an own file that a save rewrites.
TEST_F(SaveFromSpoolTest, SavedFilesAreTheUsersAloneWhateverTheUmask) {
  // New files, rewritten own files with looser modes, and claimed names are each saved under umask
  // 022 and under umask 0. Every result must be mode 0600.
  auto spool = Spool("tavPF:x|bytes");
  WriteFile(dir / "readable.txt", "an earlier print");
  fs::permissions(dir / "readable.txt", fs::perms(0644));
  WriteFile(dir / "open.txt", "an earlier print");
  fs::permissions(dir / "open.txt", fs::perms(0666));
  const struct {
    std::string what;
    std::function<std::optional<std::string>()> save;
    std::string bytes;
  } cases[] = {
      {"new, from memory", [&] { return SaveToTempFile("memory.txt", "bytes"); }, "bytes"},
      {"new, the whole spool named", [&] { return SaveToTempFile("linked", Whole(*spool)); }, "tavPF:x|bytes"},
      {"new, a range of the spool", [&] { return SaveToTempFile("range.txt", Whole(*spool).substr(8)); }, "bytes"},
      {"own 0644 file rewritten", [&] { return SaveToTempFile("readable.txt", "bytes"); }, "bytes"},
      {"own 0666 file rewritten", [&] { return SaveToTempFile("open.txt", Whole(*spool).substr(8)); }, "bytes"},
      {"claimed name, from memory", [&] { return SaveToNewTempFile("TMP00000.tmp", "bytes"); }, "bytes"},
      {"claimed name, the whole spool", [&] { return SaveToNewTempFile("TMP00001.tmp", Whole(*spool)); },
       "tavPF:x|bytes"},
  };
  // umask returns the previous mask, which is restored after each round.
  for (const mode_t mask : {022, 0}) {
    const mode_t old = umask(mask);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + ", umask " + std::to_string(mask));
      const std::optional<std::string> path = c.save();
      ASSERT_TRUE(path);
      EXPECT_EQ(ReadFile(*path), c.bytes);
      struct stat entry;
      ASSERT_EQ(stat(path->c_str(), &entry), 0);
      // 07777 keeps the setuid, setgid and sticky bits along with the permissions, so any extra
      // bit also fails the check.
      EXPECT_EQ(entry.st_mode & 07777, 0600u);
      // The saved file is removed, and the spool and both own files are made again, so every case
      // under every umask starts from the same state.
      fs::remove(*path);
      spool = Spool("tavPF:x|bytes");
      WriteFile(dir / "readable.txt", "an earlier print");
      fs::permissions(dir / "readable.txt", fs::perms(0644));
      WriteFile(dir / "open.txt", "an earlier print");
      fs::permissions(dir / "open.txt", fs::perms(0666));
    }
    umask(old);
  }
}

// Other users of the machine make entries in a shared temporary folder (sticky,
// like /tmp). None of them is written into, whatever the bytes come from; the
// save fails naming the path and why.
TEST_F(SaveFromSpoolTest, EntriesThatAreNotAFileOfTheUsersOwnAloneAreLeftUntouched) {
  // chown to another user and mknod both need root.
  if (geteuid() != 0) GTEST_SKIP() << "entries of another user are made as root";
  constexpr uid_t kNobody = 65534;
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  // 01777 makes the folder writable by everyone, with the sticky bit set as on /tmp.
  fs::permissions(shared, fs::perms(01777));
  ScopedEnv temp("TEMP", shared.c_str());
  auto theirs = [&](const std::string& name, mode_t mode) {
    WriteFile(shared + "/" + name, "theirs");
    ASSERT_EQ(chown((shared + "/" + name).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod((shared + "/" + name).c_str(), mode), 0);
  };
  theirs("label.pdf", 0666);
  theirs("private.pdf", 0600);
  fs::create_directory(shared + "/folder.pdf");
  ASSERT_EQ(chown((shared + "/folder.pdf").c_str(), kNobody, kNobody), 0);
  // linked.pdf belongs to the user but has a second name, so rewriting it would also change
  // their-name-for-it.
  WriteFile(shared + "/linked.pdf", "theirs");
  fs::create_hard_link(shared + "/linked.pdf", shared + "/their-name-for-it");
  ASSERT_EQ(mknod((shared + "/device").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);  // as /dev/full
  const struct {
    std::string name, reason;
  } cases[] = {
      {"label.pdf", "belongs to another user"},
      {"private.pdf", "belongs to another user"},
      {"folder.pdf", "Is a directory"},
      {"linked.pdf", "the file has other names (hard links) too"},
      {"device", "is not a regular file"},
  };
  auto spool = Spool("ours");
  for (const auto& c : cases) {
    // Each entry is tried with bytes from memory and with the whole spool. file() tells the two
    // apart in the trace.
    for (const ByteRange& bytes : {ByteRange(std::string_view("ours")), Whole(*spool)}) {
      SCOPED_TRACE(c.name + (bytes.file() ? ", from the spool" : ", from memory"));
      struct stat before, after;
      ASSERT_EQ(lstat((shared + "/" + c.name).c_str(), &before), 0);
      ExpectRefused([&] { SaveToTempFile(c.name, bytes); },
                    "Unable to write file \"" + shared + "/" + c.name + "\": " + c.reason);
      ASSERT_EQ(lstat((shared + "/" + c.name).c_str(), &after), 0);
      // The same inode, owner, mode and link count show that the entry was not replaced, renamed
      // over, chmodded or relinked. A regular file must also keep its bytes.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(ReadFile(shared + "/" + c.name), "theirs");
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(shared + "/folder.pdf"));
}

// How many descriptors of this process name the file at `path`.
int DescriptorsOf(const std::string& path) {
  // Counts the entries of /proc/self/fd whose target has the same device and inode as path. A path
  // that does not exist counts 0.
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return 0;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat named;
    if (stat(entry.path().c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino) ++count;
  }
  return count;
}

// Whether `save`, started after `before` descriptors of this process named
// the file at `path`, waits for a turn on it: it has opened the file and does
// not end. A waiting run tries the lock again and again rather than queue for
// it, so the kernel's table of locks does not show it; the time given to a
// save that would not wait to end only bounds the test.
template <typename Result>
bool SomeoneWaitsForTheTurn(const std::string& path, int before, const std::future<Result>& save) {
  // The loop runs up to 500 rounds of 10 ms, about 5 s. A save that ends first did not wait. Once
  // a new descriptor of the file appears, the save has opened it, and it counts as waiting only if
  // it is still running 200 ms later.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (save.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
    if (DescriptorsOf(path) > before) return save.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  }
  return false;
}

// Runs that save the same name take turns: the turn, taken before a byte
// changes, lasts until it is ended, and a second save waits for it before it
// changes the file.
TEST_F(SaveFromSpoolTest, ASaveOfTheSameNameWaitsForTheTurnBeforeItChangesTheFile) {
  // The save runs once with bytes from memory and once with the whole spool. label.txt is removed
  // each time so that the spool can be linked instead of copied.
  auto spool = Spool("order 1");
  for (const bool fromSpool : {false, true}) {
    SCOPED_TRACE(fromSpool ? "the whole spool named" : "from memory");
    fs::remove(dir / "label.txt");
    SavedFile first = SaveToTempFileInTurn("label.txt", fromSpool ? Whole(*spool) : ByteRange("order 1"));
    EXPECT_TRUE(TurnIsHeld(first.path));
    const int before = DescriptorsOf(first.path);
    std::future<void> second =
        std::async(std::launch::async, [&] { SaveToTempFileInTurn("label.txt", "order 2, a longer one"); });
    const bool waited = SomeoneWaitsForTheTurn(first.path, before, second);
    EXPECT_TRUE(waited) << "the second save did not wait for the turn";
    EXPECT_EQ(ReadFile(first.path), "order 1");
    // Ending the first turn lets the second save go ahead. get() then waits for it and rethrows
    // any error it raised.
    first.turn.End();
    second.get();
    EXPECT_EQ(ReadFile(first.path), "order 2, a longer one");
    EXPECT_FALSE(TurnIsHeld(first.path));
  }
}

// Another run of the user's own, in a process of its own, is waited for as
// long as its turn lasts.
TEST_F(SaveToTempFileTest, ASaveWaitsForAnotherProcessOfTheUsersOwnUntilItLetsGo) {
  const std::string path = dir / "label.txt";
  WriteFile(path, "an earlier print");
  // The file is held with LOCK_EX before the save starts, and the save must neither end nor touch
  // the file until Release.
  LockHolder holder(path, LOCK_EX);
  const int before = DescriptorsOf(path);
  std::future<std::string> save = std::async(std::launch::async, [] { return SaveToTempFile("label.txt", "order"); });
  EXPECT_TRUE(SomeoneWaitsForTheTurn(path, before, save)) << "the save did not wait for the turn";
  EXPECT_EQ(ReadFile(path), "an earlier print");
  holder.Release();
  // Once released, the save goes on and writes its bytes to the same name.
  EXPECT_EQ(ReadFile(save.get()), "order");
}

// Anyone who may read a file may lock it, and files that an older version
// saved may be read by all (a run makes them private only in its turn). A
// holder that is not a run of the user's own would hold the hidden run for
// ever: the save is refused at once, before anything of the file changes.
TEST_F(SaveFromSpoolTest, AFileThatAnythingButARunOfTheUsersOwnHoldsIsRefusedUnchanged) {
  // Root is needed to create a holder that runs as another user.
  if (geteuid() != 0) GTEST_SKIP() << "another user's process is made as root";
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  // The test folder is opened to 0755 so that a holder running as another user can reach files
  // under it.
  fs::permissions(dir.path(), fs::perms(0755));
  ScopedEnv temp("TEMP", shared.c_str());
  const std::string path = shared + "/label.txt";
  const struct {
    LockHolder::Kind kind;
    std::string what, reason;
  } cases[] = {
      {LockHolder::Kind::kOtherUser, "another user", "another user's program holds it"},
      {LockHolder::Kind::kLeftToAChild, "the child of a locker that has ended",
       "a program that cannot be identified holds it"},
  };
  auto spool = Spool("order 2");
  for (const auto& c : cases) {
    for (const ByteRange& bytes : {ByteRange(std::string_view("order 2")), Whole(*spool)}) {
      SCOPED_TRACE(c.what + (bytes.file() ? ", from the spool" : ", from memory"));
      WriteFile(path, "an earlier print");
      // Mode 0644 lets other users read the file, and so lock it. The mode must come out
      // unchanged, because the refusal comes before any change.
      fs::permissions(path, fs::perms(0644));
      LockHolder holder(path, LOCK_EX, c.kind);
      ExpectRefused([&] { WithoutWaitingFor(holder, [&] { return SaveToTempFile("label.txt", bytes); }); },
                    "Unable to write file \"" + path + "\": " + c.reason);
      EXPECT_EQ(ReadFile(path), "an earlier print");
      EXPECT_EQ(testing::ModeOf(path), "0644");
    }
  }
}

// lpr and the converter run during the turn; they must not take it with them.
TEST_F(SaveToTempFileTest, NoProgramStartedDuringTheTurnInheritsIt) {
  SavedFile saved = SaveToTempFileInTurn("label.txt", "order");
  PosixShell shell;
  // The shell exits 1 if any of its own descriptors resolves to the saved file, and 2 if flock -n
  // can take the lock, which would mean the turn is no longer held. Exit 0 means neither happened.
  EXPECT_EQ(shell.Run("for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -qF " + ShellArg(saved.path) +
                      " && exit 1; flock -n " + ShellArg(saved.path) + " true && exit 2; exit 0"),
            0);
}

// A write that stores fewer bytes than it was given fails the save, wherever
// the bytes come from.
TEST_F(SaveFromSpoolTest, AWriteThatStoresFewerBytesThanGivenFails) {
  // Skipping the spool's first two bytes leaves "order 42", which is 8 bytes.
  auto spool = Spool("x:order 42");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that going past the file-size limit makes the write stop short instead
  // of killing the test process.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // A soft limit of 4 bytes means an 8-byte write can store only 4.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const ByteRange& bytes : {ByteRange(std::string_view("order 42")), Whole(*spool).substr(2)}) {
    SCOPED_TRACE(bytes.file() ? "from the spool" : "from memory");
    ExpectRefused([&] { SaveToTempFile("big.txt", bytes); },
                  "Unable to write file \"" + (dir / "big.txt") + "\": only 4 of 8 bytes could be written");
  }
  // From byte 1, the range is ":order 42", 9 bytes, and the same limit stores 4 of them.
  ExpectRefused([&] { SaveToTempFile("whole.txt", Whole(*spool).substr(1)); },
                "Unable to write file \"" + (dir / "whole.txt") + "\": only 4 of 9 bytes could be written");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
}

}  // namespace
}  // namespace zelt

namespace zelt {
namespace {

// The save that claims its name: it never opens or changes what is there.
class SaveToNewTempFileTest : public SaveFromSpoolTest {};

// Every kind of existing entry, including a dangling link and a pipe, makes the claim return
// nullopt without throwing. This holds for bytes from memory, from the whole spool and from a
// range alike.
TEST_F(SaveToNewTempFileTest, ANameInUseOfAnyKindIsLeftAsItIsWhereverTheBytesComeFrom) {
  TempDir elsewhere;
  WriteFile(elsewhere / "kept", "keep");
  WriteFile(dir / "file", "theirs");
  fs::create_directory(dir / "folder");
  fs::create_symlink(elsewhere / "kept", dir / "link");
  fs::create_symlink(elsewhere / "absent", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
  auto spool = Spool("data");
  for (const std::string name : {"file", "folder", "link", "dangling", "pipe"}) {
    for (const ByteRange& bytes : {ByteRange(std::string_view("data")), Whole(*spool), Whole(*spool).substr(1)}) {
      SCOPED_TRACE(name + (bytes.file() ? (bytes.offset() ? ", a range of the spool" : ", the whole spool") : ""));
      EXPECT_EQ(SaveToNewTempFile(name, bytes), std::nullopt);
    }
  }
  EXPECT_EQ(ReadFile(dir / "file"), "theirs");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(ReadFile(elsewhere / "kept"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "absent"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  // The whole-spool attempt did not turn "file" into a link to the spool.
  EXPECT_FALSE(SameFile(dir / "file", *spool));
}

TEST_F(SaveToNewTempFileTest, AFreeNameTakesTheBytesFromMemoryOrTheSpool) {
  auto spool = Spool("tavPFG:archive");
  // Bytes holding a NUL are written in full.
  EXPECT_EQ(SaveToNewTempFile("memory", std::string("x\0y", 3)), dir / "memory");
  EXPECT_EQ(ReadFile(dir / "memory"), std::string("x\0y", 3));
  // substr(7) of the 14-byte spool leaves "archive". The whole spool is linked under its name, as
  // SaveToTempFile does.
  EXPECT_EQ(SaveToNewTempFile("range", Whole(*spool).substr(7)), dir / "range");
  EXPECT_EQ(ReadFile(dir / "range"), "archive");
  EXPECT_EQ(SaveToNewTempFile("whole", Whole(*spool)), dir / "whole");
  EXPECT_TRUE(SameFile(dir / "whole", *spool));
  // An empty content still claims the name, with a zero-byte file.
  EXPECT_EQ(SaveToNewTempFile("empty", ""), dir / "empty");
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

// Unlike a taken name, which returns nullopt, these errors throw with the same messages that
// SaveToTempFile gives.
TEST_F(SaveToNewTempFileTest, OtherFailuresRaiseAsAnyOtherSave) {
  struct Case {
    std::string folder;
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/not-there/", "a.tmp",
       "Unable to write file \"" + dir.path() + "/not-there/a.tmp\": No such file or directory"},
      {dir.path() + "/", std::string(300, 'n'),
       "Unable to write file \"" + dir.path() + "/" + std::string(300, 'n') + "\": File name too long"},
      {dir.path() + "/", "sub/a.tmp", "Unable to write file \"" + (dir / "sub/a.tmp") +
                                          "\": the name holds a folder separator"},
      {dir.path() + "/", std::string("a\0b", 3), "Unable to write file \"" + (dir / "a\\0b") +
                                                     "\": the name holds a NUL byte"},
  };
  auto spool = Spool("data");
  for (const Case& c : cases) {
    for (const ByteRange& bytes : {ByteRange(std::string_view("data")), Whole(*spool)}) {
      SCOPED_TRACE(c.message + (bytes.file() ? ", from the spool" : ", from memory"));
      ScopedEnv temp("TEMP", c.folder.c_str());
      ExpectRefused([&] { SaveToNewTempFile(c.name, bytes); }, c.message);
    }
  }
}

TEST_F(SaveToNewTempFileTest, OfManySavesAtOnceOnlyOneGetsTheName) {
  constexpr int kSavers = 8;
  // The latch releases all eight threads together, so their claims race for the same name.
  std::latch start(kSavers);
  std::atomic<int> winners{0};
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      start.arrive_and_wait();
      if (SaveToNewTempFile("claimed", "saver " + std::to_string(i))) ++winners;
    });
  }
  for (std::thread& saver : savers) saver.join();
  // Exactly one claim succeeds, and the file holds one saver's text.
  EXPECT_EQ(winners, 1);
  EXPECT_THAT(ReadFile(dir / "claimed"), ::testing::StartsWith("saver "));
}

}  // namespace
}  // namespace zelt
