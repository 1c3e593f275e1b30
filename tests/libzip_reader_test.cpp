// The libzip reader on real archives made at test time.
#include "platform/libzip_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <ostream>

#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/zip_builder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ModeOf;
using testing::ZipEntry;
using testing::ZipMethod;

std::string Bytes(size_t count) {
  std::string bytes;
  // Byte i is i * 7 mod 256, so the bytes are not text and neighbours always differ.
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

class LibZipReaderTest : public ::testing::Test {
 protected:
  // Saves the archive and extracts it into "out", made first where it is
  // missing, as the caller does; the EZipError when refused.
  std::optional<EZipError> Extract(const std::string& archive) {
    // The archive is written to a.zip, and out is made if needed (create_directory leaves an
    // existing folder alone). The folder is opened as a directory descriptor, and that descriptor,
    // not the path, goes to ExtractAll.
    testing::WriteFile(archivePath, archive);
    fs::create_directory(folder);
    // O_CLOEXEC keeps the descriptor from being inherited by the shells that std::system starts in
    // ArchiverTest.
    const int output = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (output < 0) throw std::runtime_error("cannot open " + folder);
    try {
      reader.ExtractAll(archivePath, output);
    } catch (const EZipError& e) {
      close(output);
      return e;
    }
    close(output);
    return std::nullopt;
  }
  // Everything below the test's folder but the archive and "out" itself, as
  // "path" or "path/".
  std::vector<std::string> Tree() {
    std::vector<std::string> found;
    // The walk covers the whole temporary folder, not just out, so anything an entry writes beside
    // out (such as "outside" from "../outside") is listed. Only the two top-level names are left
    // out.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      const std::string path = fs::relative(entry.path(), tmp.path()).string();
      if (path != "a.zip" && path != "out") found.push_back(path + (entry.is_directory() ? "/" : ""));
    }
    // Iteration order is unspecified, so sorting lets ElementsAre list the expected paths in a
    // fixed order.
    std::sort(found.begin(), found.end());
    return found;
  }

  // tmp must stay declared before archivePath and folder, because members are initialised in
  // declaration order and both are built from it.
  testing::TempDir tmp;
  const std::string archivePath = tmp / "a.zip";
  const std::string folder = tmp / "out";
  LibZipReader reader;
};

TEST_F(LibZipReaderTest, StoredAndDeflatedEntriesFoldersAndEmptyFilesAreWrittenExactly) {
  const std::string big = Bytes(300000);
  // The entries cover stored and deflated data, a folder entry, a stored empty file, a "./" prefix
  // and a name that starts with a dot.
  const auto failure = Extract(testing::MakeZip({{"a.txt", "stored text", ZipMethod::kStore},
                                                 {"sub/deep/b.bin", big, ZipMethod::kDeflate},
                                                 {"empty/", ""},
                                                 {"zero.txt", "", ZipMethod::kStore},
                                                 {"./dot/c.txt", "c"},
                                                 {".hidden", "h"}}));
  ASSERT_FALSE(failure) << failure->what() << " " << failure->Reason();
  // "./dot/c.txt" lands as out/dot/c.txt, so the "./" is dropped while ".hidden" keeps its dot.
  // sub/ and sub/deep/ are made even though no entry names them.
  EXPECT_THAT(Tree(), ::testing::ElementsAre("out/.hidden", "out/a.txt", "out/dot/", "out/dot/c.txt",
                                             "out/empty/", "out/sub/", "out/sub/deep/", "out/sub/deep/b.bin",
                                             "out/zero.txt"));
  EXPECT_EQ(testing::ReadFile(folder + "/a.txt"), "stored text");
  EXPECT_EQ(testing::ReadFile(folder + "/sub/deep/b.bin"), big);
  EXPECT_EQ(testing::ReadFile(folder + "/zero.txt"), "");
}

TEST_F(LibZipReaderTest, AnExistingFileIsReplacedAndAnEmptyArchiveWritesNothing) {
  // An empty archive leaves out empty, and Tree hides out itself, so the list is empty.
  ASSERT_FALSE(Extract(testing::EmptyZip()));
  EXPECT_THAT(Tree(), ::testing::IsEmpty());

  // The older content is longer than "new", so reading back exactly "new" shows the file was
  // truncated, not overwritten in place.
  testing::WriteFile(folder + "/a.txt", "an older and longer content");
  ASSERT_FALSE(Extract(testing::MakeZip({{"a.txt", "new"}})));
  EXPECT_EQ(testing::ReadFile(folder + "/a.txt"), "new");
}

// The entries are print data that no other user may read: the modes neither
// follow the umask nor what the archive says of its entries.
TEST_F(LibZipReaderTest, WhatTheExtractionMakesIsTheOwnersAloneWhateverTheUmask) {
  const std::string archive = testing::MakeZip({{"a.txt", "a"},
                                                {"sub/deep/b.bin", "b", ZipMethod::kStore},
                                                {"empty/", ""},
                                                {"shared.txt", "s", ZipMethod::kDeflate, S_IFREG | 0666},
                                                {"open/", "", ZipMethod::kStore, S_IFDIR | 0777},
                                                {"made/c.txt", "c"}});
  // 022 is a usual mask. 0277 removes even the owner's write bit, so modes that followed it would
  // come out 0400 for files and 0500 for folders.
  for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    // Each round starts from nothing, so the folders are made anew under the new mask. made is
    // re-created by the test and set to 0755.
    fs::remove_all(folder);
    fs::create_directories(folder + "/made");
    chmod((folder + "/made").c_str(), 0755);
    // The mask is restored before the assertion, so a failure leaves the process mask as it was.
    const mode_t old = umask(mask);
    const auto failure = Extract(archive);
    umask(old);
    ASSERT_FALSE(failure) << failure->what() << " " << failure->Reason();
    for (const char* file : {"a.txt", "sub/deep/b.bin", "shared.txt", "made/c.txt"})
      EXPECT_EQ(ModeOf(folder + "/" + file), "0600") << file;
    for (const char* made : {"sub", "sub/deep", "empty", "open"})
      EXPECT_EQ(ModeOf(folder + "/" + made), "0700") << made;
    EXPECT_EQ(ModeOf(folder + "/made"), "0755") << "a folder that was there is left as it is";
  }
}

// Such entries, also with bytes of their own, stand for the output folder.
TEST_F(LibZipReaderTest, EntriesNamingOnlyTheFolderWriteNothing) {
  const auto failure = Extract(testing::MakeZip(
      {{"./", ""}, {".", "data"}, {"./.", "data"}, {".\\", "data"}, {"./a.txt", "a"}, {"././", ""}}));
  ASSERT_FALSE(failure) << failure->what() << " " << failure->Reason();
  EXPECT_THAT(Tree(), ::testing::ElementsAre("out/a.txt"));
}

// Refused before anything is written, also when a good entry stands before
// the bad one.
TEST_F(LibZipReaderTest, ArchivesThatCannotBeExtractedSafelyAreRefusedWhole) {
  // outside is an absolute path beside out under tmp, so an entry that escaped out would show up
  // in Tree.
  const std::string outside = tmp / "outside";
  const ZipEntry good{"good.txt", "fine"};
  struct Case {
    std::string archive;
    std::string message;
    std::string reason;
  };
  // The first case checks the full message with the archive path. The others check that the quoted
  // entry name appears in what() and that the reason contains the expected words. "P" is a
  // one-byte file and still gets the same reason as non-ZIP text.
  std::vector<Case> cases = {
      {"this is not a ZIP archive", "Unable to open the ZIP archive \"" + archivePath + "\"", "Not a zip archive"},
      {"P", "Unable to open the ZIP archive", "Not a zip archive"},
      {testing::MakeZip({good, {"../outside", "evil"}}), "Unable to extract \"../outside\" from the ZIP archive \"" +
                                                              archivePath + "\"",
       "its name leads outside the extraction folder"},
      {testing::MakeZip({good, {"sub/../../outside", "evil"}}), "\"sub/../../outside\"", "leads outside"},
      {testing::MakeZip({good, {"..\\outside", "evil"}}), "\"..\\outside\"", "leads outside"},
      {testing::MakeZip({good, {outside, "evil"}}), "\"" + outside + "\"", "leads outside"},
      {testing::MakeZip({good, {"link", outside, ZipMethod::kStore, S_IFLNK | 0777}}), "\"link\"",
       "it is a symbolic link"},
      {testing::MakeZip({good, {"mac link", outside, ZipMethod::kStore, S_IFLNK | 0755, ZIP_OPSYS_OS_X}}),
       "\"mac link\"", "it is a symbolic link"},
  };
  // The second argument of 1 asks whether libzip can compress with bzip2, which MakeZip needs.
  // Where it cannot, a failure is recorded instead of the test passing quietly. Where the case
  // runs, the reader must refuse the entry.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1))
    cases.push_back({testing::MakeZip({good, {"b.txt", "bzip2 data", ZipMethod::kBzip2}}), "\"b.txt\"",
                     "Compression method not supported"});
  else
    ADD_FAILURE() << "this libzip cannot write bzip2: the refusal of such entries is not tested";
  // out is not cleared between cases. Tree staying empty after each one shows that no case wrote
  // anything, not even good.txt, which comes before the bad entry.
  for (const Case& c : cases) {
    const auto failure = Extract(c.archive);
    ASSERT_TRUE(failure) << c.message;
    EXPECT_THAT(failure->what(), HasSubstr(c.message));
    EXPECT_THAT(failure->Reason(), HasSubstr(c.reason)) << c.message;
    EXPECT_THAT(Tree(), ::testing::IsEmpty()) << c.message;
  }
}

TEST_F(LibZipReaderTest, TheSizeBoundCountsAllEntriesTogether) {
  // Two entries of 2 GiB and 2 GiB + 1: neither alone passes 4 GiB, both do.
  std::string archive = testing::MakeZip({{"good.txt", "fine"}, {"a", "x"}, {"b", "y"}});
  // Only the declared sizes are rewritten, and the entries hold one byte each. The refusal must
  // come from the header sum: 0x80000001 + 0x80000000 = 0x100000001, one byte over 4 GiB.
  archive = testing::WithDeclaredSize(archive, "a", 0x80000001);
  archive = testing::WithDeclaredSize(archive, "b", 0x80000000);
  const auto failure = Extract(archive);
  ASSERT_TRUE(failure);
  // The message names only the archive, since no single entry is at fault.
  EXPECT_EQ(failure->what(), "Unable to extract the ZIP archive \"" + archivePath + "\"");
  EXPECT_EQ(failure->Reason(), "its entries would expand to more than 4 GiB");
  EXPECT_THAT(Tree(), ::testing::IsEmpty());
}

// Failures found while writing: the file at fault is removed, and the reason
// is libzip's.
TEST_F(LibZipReaderTest, DataThatDoesNotMatchItsHeaderFailsAndLeavesNoHalfFile) {
  const std::string data = Bytes(5000);
  struct Case {
    std::string what;
    std::string archive;
    std::string reason;
  };
  // The flipped byte changes the stored data, so its CRC no longer matches. The declared 1000 lies
  // below the 5000 real bytes, and 9000 lies above them.
  const std::vector<Case> cases = {
      {"bad checksum", testing::WithFlippedByte(testing::MakeZip({{"b.txt", "the stored words", ZipMethod::kStore}}),
                                                "the stored words"),
       "CRC error"},
      {"more than declared", testing::WithDeclaredSize(testing::MakeZip({{"b.txt", data}}), "b.txt", 1000), "Zip archive inconsistent"},
      {"less than declared", testing::WithDeclaredSize(testing::MakeZip({{"b.txt", data}}), "b.txt", 9000), "Zip archive inconsistent"},
  };
  for (const Case& c : cases) {
    // Removing the folder before each case makes Tree show only what this case left; Extract makes
    // out again.
    fs::remove_all(folder);
    const auto failure = Extract(c.archive);
    ASSERT_TRUE(failure) << c.what;
    EXPECT_THAT(failure->what(), HasSubstr("Unable to extract \"b.txt\" from the ZIP archive")) << c.what;
    EXPECT_THAT(failure->Reason(), HasSubstr(c.reason)) << c.what;
    EXPECT_THAT(Tree(), ::testing::IsEmpty()) << c.what;
  }
}

TEST_F(LibZipReaderTest, NothingIsWrittenThroughLinksOrIntoThingsInTheWay) {
  const std::string outsideFile = tmp / "outside.txt";
  const std::string outsideFolder = tmp / "elsewhere";
  testing::WriteFile(outsideFile, "untouched");
  fs::create_directory(outsideFolder);
  fs::create_directory(folder);
  // out gets links to a file and a folder outside it, a regular file named plain where a folder is
  // needed, and a FIFO where a file would go.
  fs::create_symlink(outsideFile, folder + "/link.txt");
  fs::create_symlink(outsideFolder, folder + "/linked");
  testing::WriteFile(folder + "/plain", "a file");
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string entry;
    std::string reason;
  };
  // These stay in out across the cases, and each archive has a single entry aimed at one of them.
  for (const Case& c : std::vector<Case>{{"link.txt", "Can't open file"},
                                         {"linked/x.txt", "Can't open folder \"linked\""},
                                         {"linked/", "Can't open folder \"linked\""},
                                         {"plain/x.txt", "Not a directory"},
                                         {"fifo", "Can't open file"}}) {
    // Entry names that end in '/' are folder entries and carry no data; the others carry "evil".
    const auto failure = Extract(testing::MakeZip({{c.entry, c.entry.back() == '/' ? "" : "evil"}}));
    ASSERT_TRUE(failure) << c.entry;
    EXPECT_THAT(failure->what(), HasSubstr("\"" + c.entry + "\"")) << c.entry;
    EXPECT_THAT(failure->Reason(), HasSubstr(c.reason)) << c.entry;
  }
  // Neither link target received anything.
  EXPECT_EQ(testing::ReadFile(outsideFile), "untouched");
  EXPECT_TRUE(fs::is_empty(outsideFolder));
}

// What now bears the folder's name does not matter: the entries go into the
// folder that was handed over.
TEST_F(LibZipReaderTest, EntriesGoBelowTheFolderHandedOverWhateverBearsItsNameNow) {
  fs::create_directory(tmp / "ours");
  // The descriptor is opened before the rename, so it still refers to the folder that is now
  // called moved.
  const int output = open((tmp / "ours").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(output, 0);
  fs::rename(tmp / "ours", tmp / "moved");
  fs::create_directory(tmp / "ours");
  testing::WriteFile(archivePath, testing::MakeZip({{"sub/a.txt", "a"}, {"b.txt", "b"}}));
  // This is called directly, without Extract, so the descriptor of the renamed folder is the one
  // used. An EZipError here would escape and fail the test.
  reader.ExtractAll(archivePath, output);
  close(output);
  // The new ours stays empty, so entries must be resolved against the descriptor, not against the
  // folder's name.
  EXPECT_THAT(Tree(), ::testing::ElementsAre("moved/", "moved/b.txt", "moved/sub/", "moved/sub/a.txt", "ours/"));
}

// Archives of a folder as people make them, with the archivers they use; some
// name the folder itself as "./" and every file below it as "./name".
struct Archiver {
  // Used as the instance's name in test names and in output.
  const char* name;
  const char* program;  // skipped where it is not installed
  const char* command;  // run in the folder; writes ../job.zip
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Archiver& archiver, std::ostream* out) { *out << archiver.name; }

// Each instance reuses the fixture's Extract and Tree with one Archiver.
class ArchiverTest : public LibZipReaderTest, public ::testing::WithParamInterface<Archiver> {};

// Shell single quotes hold the Python program, so its double quotes reach Python unchanged. Each
// file's entry is read from the current folder, and folder entries get empty data.
const char kZipfileScript[] =
    "python3 -c 'import zipfile\n"
    "with zipfile.ZipFile(\"../job.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
    "  z.writestr(\"./\", \"\")\n"
    "  for n in (\"a.txt\", \"b_PRINT_TO_Default.txt\", \"sub/\", \"sub/c.txt\"):\n"
    "    z.writestr(\"./\" + n, open(n).read() if not n.endswith(\"/\") else \"\")\n"
    "'";

TEST_P(ArchiverTest, AnArchiveOfAFolderLandsAtTheTopOfTheExtractionFolder) {
  const Archiver& archiver = GetParam();
  // command -v exits non-zero when the program cannot be found, which skips the instance instead
  // of failing it.
  if (std::system((std::string("command -v ") + archiver.program + " >/dev/null").c_str()) != 0)
    GTEST_SKIP() << archiver.program << " is not installed";
  const std::string source = tmp / "source";
  fs::create_directories(source + "/sub");
  testing::WriteFile(source + "/a.txt", "first");
  testing::WriteFile(source + "/b_PRINT_TO_Default.txt", "second");
  testing::WriteFile(source + "/sub/c.txt", "third");
  // The source path is single-quoted for the shell, and the archiver's output is discarded. Only a
  // non-zero exit fails.
  ASSERT_EQ(std::system(("cd '" + source + "' && " + archiver.command + " >/dev/null").c_str()), 0);
  // Both source and job.zip lie under tmp, and Tree would list them, so they are removed before
  // extracting.
  fs::remove_all(source);
  const std::string archive = testing::ReadFile(tmp / "job.zip");
  fs::remove(tmp / "job.zip");

  const auto failure = Extract(archive);
  ASSERT_FALSE(failure) << failure->what() << " " << failure->Reason();
  // Exactly the three files and sub/ are expected, with no "./" folder and no source level,
  // whichever naming the archiver used.
  EXPECT_THAT(Tree(), ::testing::ElementsAre("out/a.txt", "out/b_PRINT_TO_Default.txt", "out/sub/",
                                             "out/sub/c.txt"));
  EXPECT_EQ(testing::ReadFile(folder + "/a.txt"), "first");
  EXPECT_EQ(testing::ReadFile(folder + "/b_PRINT_TO_Default.txt"), "second");
  EXPECT_EQ(testing::ReadFile(folder + "/sub/c.txt"), "third");
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, ArchiverTest,
    ::testing::Values(Archiver{"bsdtar", "bsdtar", "bsdtar -a -cf ../job.zip ."},
                      Archiver{"bsdtar_format_zip", "bsdtar", "bsdtar --format zip -cf ../job.zip ./*"},
                      Archiver{"infozip", "zip", "zip -qr ../job.zip ."},
                      Archiver{"sevenzip_dot", "7z", "7z a -tzip ../job.zip ."},
                      Archiver{"sevenzip_star", "7z", "7z a -tzip ../job.zip ./*"},
                      Archiver{"python_zipfile", "python3", kZipfileScript}),
    [](const ::testing::TestParamInfo<Archiver>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelt
