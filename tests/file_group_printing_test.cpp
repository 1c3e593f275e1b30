// ZIP groups in-process: real archives and the real libzip reader in a real
// temporary folder; printer, shell, pictures and boxes recorded.
#include "mainform/file_group_printing.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <filesystem>
#include <set>
#include <thread>
#include <map>
#include <regex>

#include "platform/exceptions.h"
#include "platform/libzip_reader.h"
#include "tests/support/doubles.h"
#include "tests/support/zip_builder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ZipEntry;

TEST(EntryPrinterNameTest, TheTextAfterTheFirstMarkerUpToTheExtension) {
  struct Case {
    const char* entry;
    std::optional<std::string> printer;
  };
  const Case cases[] = {
      {"report_PRINT_TO_Office Laser.pdf", "Office Laser"},
      {"report_PRINT_TO_Office Laser", "Office Laser"},
      {"scan_PRINT_TO_HP.Laser.jpg", "HP.Laser"},
      {"memo_PRINT_TO_Office.tar.gz", "Office.tar"},
      {"a_PRINT_TO_b_PRINT_TO_c.pdf", "b_PRINT_TO_c"},
      {"_PRINT_TO_Default.png", "Default"},
      {"x_PRINT_TO_default.jpg", "default"},
      {"x_PRINT_TO_.pdf", ""},
      {"x_PRINT_TO_", ""},
      {"notes1.2_PRINT_TO_Office", ""},
      {".x_PRINT_TO_Lab", ""},
      {"x_print_to_Office.pdf", std::nullopt},
      {"x_PRINT_TOOffice.pdf", std::nullopt},
      {"plain.pdf", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryPrinterName(c.entry), c.printer) << c.entry;
}

// The names at the top of a folder in the order the directory yields them.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Writes the PDF that the converter would, where it would.
class ConvertingShell : public testing::FakeShell {
 public:
  using FakeShell::FakeShell;
  int Run(const std::string& commandLine) override {
    const int status = FakeShell::Run(commandLine);
    std::smatch m;
    if (std::regex_match(commandLine, m, std::regex("libreoffice .* -outdir \\S+ (\\S+)\\.rtf")))
      testing::WriteFile(m[1].str() + ".pdf", "%PDF converted");
    return status;
  }
};

class FileGroupPrintingTest : public ::testing::Test {
 protected:
  FileGroupPrintingTest() {
    fake.printer.printers = {"Main", "Side", "Lab"};
    fake.printer.index = jobPrinter;
  }

  void Print(const std::string& archive) { PrintFileGroup("tavPFG:" + archive, platform); }
  void Print(const std::vector<ZipEntry>& entries) { Print(testing::MakeZip(entries)); }

  std::string Folder() const { return tmp / "TMP00000.tmp.dir"; }

  // A picture of the group that the fake loader can load.
  ZipEntry Picture(const std::string& name) {
    fake.pictures.sizes[Folder() + "/" + name] = {20, 10};
    return {name, "picture"};
  }

  // What was printed, in order: "<printer> <entry>" for a document handed to
  // lpr, "<printer> picture <entry>" for a picture, "box <text>" for a box.
  std::vector<std::string> Printed() {
    std::vector<std::string> printed;
    const std::regex lpr("shell:lpr -P(\\S+) " + tmp.path() + "/TMP[0-9]+\\.tmp\\.dir/(.*)");
    int selected = jobPrinter;
    size_t boxes = 0;
    for (const std::string& event : fake.log) {
      std::smatch m;
      if (event.rfind("select:", 0) == 0)
        selected = std::stoi(event.substr(7));
      else if (std::regex_match(event, m, lpr))
        printed.push_back(m[1].str() + " " + m[2].str());
      else if (event.rfind("load ", 0) == 0)
        printed.push_back(fake.printer.printers[selected < 0 ? 0 : selected] + " picture " +
                          event.substr(event.rfind('/') + 1));
      else if (event.rfind("box:", 0) == 0)
        printed.push_back("box " + fake.gui.boxes.at(boxes++).text);
      else if (event.rfind("shell:", 0) == 0 && event.find("libreoffice") == std::string::npos)
        printed.push_back("other " + event);
    }
    return printed;
  }

  void SetJobPrinter(int index) {
    jobPrinter = index;
    fake.printer.index = index;
  }

  // Prints on Main, or on Lab, the document or picture `name`.
  std::string On(const std::string& printer, const std::string& name) {
    const bool picture = fake.pictures.sizes.count(Folder() + "/" + name) > 0;
    return printer + (picture ? " picture " : " ") + name;
  }

  int jobPrinter = 0;  // Main
  testing::TempDir tmp;
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
  testing::FakePlatform fake;
  LibZipReader zip;
  Platform platform{fake.gui, fake.gui, fake.gui, fake.shell, fake.http, fake.printer, fake.printDialog,
                    fake.sockets, fake.pictures, zip, fake.converterProfile};
};

TEST_F(FileGroupPrintingTest, WithoutMarkersEveryTopLevelEntryPrintsOnTheJobsPrinterInListingOrder) {
  const std::string archive = testing::MakeZip({{"a.pdf", "%PDF a"},
                                                Picture("b.png"),
                                                Picture("C.JPG"),
                                                {"notes", "no extension"},
                                                {".notes.txt", "hidden"},
                                                {"docs/", ""},
                                                {"docs/x.pdf", "%PDF inside"}});
  Print(archive);
  EXPECT_EQ(testing::ReadFile(tmp / "TMP00000.tmp"), archive);
  EXPECT_EQ(testing::ReadFile(Folder() + "/docs/x.pdf"), "%PDF inside");
  // A folder is handed on like a file; nothing inside it is printed.
  std::vector<std::string> expected;
  for (const std::string& name : Listing(Folder())) expected.push_back(On("Main", name));
  EXPECT_THAT(expected, ::testing::UnorderedElementsAre("Main a.pdf", "Main picture b.png", "Main picture C.JPG",
                                                        "Main notes", "Main .notes.txt", "Main docs"));
  EXPECT_THAT(Printed(), ElementsAreArray(expected));
  EXPECT_THAT(fake.gui.boxes, IsEmpty());
  EXPECT_EQ(fake.printer.index, 0);
}

TEST_F(FileGroupPrintingTest, AMarkedPrinterHoldsForTheEntriesAfterItAndIsNotRestored) {
  Print({{"1_PRINT_TO_Lab.pdf", "%PDF 1"}, Picture("2.png")});
  if (Listing(Folder()).front() == "1_PRINT_TO_Lab.pdf")
    EXPECT_THAT(Printed(), ElementsAre("Lab 1_PRINT_TO_Lab.pdf", "Lab picture 2.png"));
  else
    EXPECT_THAT(Printed(), ElementsAre("Main picture 2.png", "Lab 1_PRINT_TO_Lab.pdf"));
  EXPECT_EQ(fake.printer.index, 2);
  EXPECT_THAT(fake.gui.boxes, IsEmpty());
}

TEST_F(FileGroupPrintingTest, EachEntryNamingAMissingPrinterShowsItsBoxAndPrintsOnTheSelectionInForce) {
  SetJobPrinter(1);  // Side
  Print({{"a_PRINT_TO_Nowhere.pdf", "a"},
         {"b_PRINT_TO_Nowhere.pdf", "b"},
         {"c_PRINT_TO_.pdf", "c"},
         {"d_PRINT_TO_lab.pdf", "d"},
         {"f_PRINT_TO_default.pdf", "f"},
         {"e.pdf", "e"}});
  const std::map<std::string, std::string> asked = {
      {"a_PRINT_TO_Nowhere.pdf", "Nowhere"}, {"b_PRINT_TO_Nowhere.pdf", "Nowhere"},
      {"c_PRINT_TO_.pdf", ""}, {"d_PRINT_TO_lab.pdf", "lab"},
      {"f_PRINT_TO_default.pdf", "default"}};  // only "Default" in this case is the default printer
  std::vector<std::string> expected;
  for (const std::string& name : Listing(Folder())) {
    if (asked.count(name))
      expected.push_back("box The specified printer name \"" + asked.at(name) +
                         "\" does not exist or is not installed in this machine.");
    expected.push_back(On("Side", name));
  }
  EXPECT_THAT(Printed(), ElementsAreArray(expected));
  ASSERT_EQ(fake.gui.boxes.size(), 5u);
  for (const auto& box : fake.gui.boxes) {
    EXPECT_EQ(box.caption, "Tavrilo Error");
    EXPECT_EQ(box.type, MsgDlgType::mtError);
  }
  EXPECT_EQ(fake.printer.index, 1);
}

TEST_F(FileGroupPrintingTest, DefaultSelectsTheSystemDefaultPrinter) {
  SetJobPrinter(2);  // Lab
  Print({Picture("_PRINT_TO_Default.png")});
  EXPECT_THAT(Printed(), ElementsAre("Main picture _PRINT_TO_Default.png"));
  EXPECT_EQ(fake.printer.index, -1);
  EXPECT_THAT(fake.gui.boxes, IsEmpty());
}

TEST_F(FileGroupPrintingTest, AnArchiveWithoutEntriesPrintsNothingAndShowsNothing) {
  Print(testing::EmptyZip());
  EXPECT_THAT(Printed(), IsEmpty());
  EXPECT_THAT(fake.gui.boxes, IsEmpty());
  EXPECT_THAT(Listing(tmp.path()), ElementsAre("TMP00000.tmp"));
}

// A name is free only when neither the archive nor its folder exists, of
// whatever kind; left-over files are never printed again.
TEST_F(FileGroupPrintingTest, TheFirstCounterFreeOfArchiveAndFolderIsTaken) {
  testing::TempDir elsewhere;
  testing::WriteFile(tmp / "TMP00000.tmp", "earlier archive");
  fs::create_directory(tmp / "TMP00001.tmp.dir");
  testing::WriteFile(tmp / "TMP00001.tmp.dir/old.pdf", "earlier entry");
  fs::create_symlink(tmp / "nowhere", tmp / "TMP00002.tmp");
  fs::create_directory(tmp / "TMP00003.tmp");
  fs::create_directory_symlink(elsewhere.path(), tmp / "TMP00004.tmp.dir");
  ASSERT_EQ(mkfifo((tmp / "TMP00005.tmp.dir").c_str(), 0666), 0);
  fs::create_symlink(tmp / "nowhere", tmp / "TMP00006.tmp.dir");
  Print({{"new.pdf", "%PDF new"}});
  EXPECT_THAT(fake.shell.commands, ElementsAre("lpr -PMain " + tmp / "TMP00007.tmp.dir/new.pdf"));
  EXPECT_EQ(testing::ReadFile(tmp / "TMP00000.tmp"), "earlier archive");
  EXPECT_THAT(Listing(tmp / "TMP00001.tmp.dir"), ElementsAre("old.pdf"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  // Where the folder was taken, the archive saved for that counter is gone again.
  for (const char* abandoned : {"TMP00001.tmp", "TMP00004.tmp", "TMP00005.tmp", "TMP00006.tmp"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / abandoned))) << abandoned;
}

TEST_F(FileGroupPrintingTest, TheCounterHasAtLeastFiveDigits) {
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "TMP%05d.tmp", i);
    testing::WriteFile(tmp / name, "");
  }
  Print({{"a.pdf", "a"}});
  EXPECT_THAT(fake.shell.commands, ElementsAre("lpr -PMain " + tmp / "TMP00100.tmp.dir/a.pdf"));
}

// The converter writes each PDF into the folder being walked. The group is
// large enough that the directory is read in several pieces, so a listing
// read along the walk would meet some of those PDFs.
TEST_F(FileGroupPrintingTest, AConvertedDocumentsPdfIsPrintedOnce) {
  ConvertingShell shell{fake.log};
  Platform converting{fake.gui, fake.gui, fake.gui, shell, fake.http, fake.printer, fake.printDialog,
                      fake.sockets, fake.pictures, zip, fake.converterProfile};
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 2000; ++i)
    entries.push_back({"document-" + std::to_string(i) + (i % 20 == 0 ? ".rtf" : ".txt"), "text",
                       testing::ZipMethod::kStore});
  PrintFileGroup("tavPFG:" + testing::MakeZip(entries), converting);
  std::vector<std::string> expected;
  for (const std::string& name : Listing(Folder())) {
    if (name.ends_with(".rtf")) expected.push_back("Main " + name.substr(0, name.size() - 4) + ".pdf");
    else if (name.ends_with(".txt")) expected.push_back("Main " + name);
  }
  EXPECT_EQ(expected.size(), 2000u);
  EXPECT_THAT(Printed(), ElementsAreArray(expected));
}

// A profile that cannot be used skips the document, like a failed conversion;
// the entries after it print.
TEST_F(FileGroupPrintingTest, AnUnusableConverterProfileSkipsOnlyTheDocument) {
  fake.converterProfile.refusal = "The converter's profile folder cannot be used.";
  Print({{"a.rtf", "{\\rtf1 a}"}, {"b.pdf", "%PDF b"}});
  std::vector<std::string> expected;
  for (const std::string& name : Listing(Folder()))
    expected.push_back(name == "a.rtf" ? "box " + fake.converterProfile.refusal : On("Main", name));
  EXPECT_THAT(Printed(), ElementsAreArray(expected));
  EXPECT_THAT(fake.shell.commands, ElementsAre("lpr -PMain " + Folder() + "/b.pdf"));
}

// Another user of a shared temporary folder makes the extraction folder of the
// chosen counter, with a file of their own in it, at the last moment before
// the archive is extracted.
class FolderSnatchingReader : public ZipReader {
 public:
  void ExtractAll(const std::string& archivePath, int folder) override {
    const std::string theirs = archivePath + ".dir";
    if (mkdir(theirs.c_str(), 0777) == 0) testing::WriteFile(theirs + "/planted.pdf", "%PDF theirs");
    real.ExtractAll(archivePath, folder);
  }
  LibZipReader real;
};

TEST_F(FileGroupPrintingTest, AFolderMadeByAnotherJustBeforeTheExtractionIsNeverUsed) {
  FolderSnatchingReader snatching;
  Platform racing{fake.gui, fake.gui, fake.gui, fake.shell, fake.http, fake.printer, fake.printDialog,
                  fake.sockets, fake.pictures, snatching, fake.converterProfile};
  PrintFileGroup("tavPFG:" + testing::MakeZip({{"ours.pdf", "%PDF ours"}}), racing);
  EXPECT_THAT(fake.shell.commands, ElementsAre("lpr -PMain " + Folder() + "/ours.pdf"));
  EXPECT_THAT(Listing(Folder()), ElementsAre("ours.pdf"));
}

// Groups of the same user started at the same moment each claim their own
// archive and folder.
TEST_F(FileGroupPrintingTest, GroupsStartedAtOnceTakeDistinctCounters) {
  constexpr int kGroups = 16;
  std::vector<std::unique_ptr<testing::FakePlatform>> fakes;
  for (int i = 0; i < kGroups; ++i) {
    fakes.push_back(std::make_unique<testing::FakePlatform>());
    fakes.back()->printer.printers = {"Main"};
  }
  std::vector<LibZipReader> readers(kGroups);
  std::vector<std::string> archives;
  for (int i = 0; i < kGroups; ++i)
    archives.push_back(testing::MakeZip({{std::to_string(i) + ".pdf", std::to_string(i)}}));
  std::latch start(kGroups);
  std::vector<std::string> failures(kGroups);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGroups; ++i) {
    threads.emplace_back([&, i] {
      testing::FakePlatform& f = *fakes[i];
      Platform own{f.gui, f.gui, f.gui, f.shell, f.http, f.printer, f.printDialog, f.sockets, f.pictures, readers[i],
                    f.converterProfile};
      start.arrive_and_wait();
      try {
        PrintFileGroup("tavPFG:" + archives[i], own);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> folders;
  for (int i = 0; i < kGroups; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(failures[i], "");
    ASSERT_EQ(fakes[i]->shell.commands.size(), 1u);
    const std::string printed = fakes[i]->shell.commands[0].substr(std::string("lpr -PMain ").size());
    const std::string folder = printed.substr(0, printed.rfind('/'));
    folders.insert(folder);
    EXPECT_THAT(Listing(folder), ElementsAre(std::to_string(i) + ".pdf"));
    EXPECT_EQ(testing::ReadFile(folder.substr(0, folder.size() - 4)), archives[i]);
  }
  EXPECT_EQ(folders.size(), static_cast<size_t>(kGroups));
}

// A desktop's umask lets everyone read new files and folders; a group's
// archive and folder are the user's alone all the same.
TEST_F(FileGroupPrintingTest, TheArchiveAndItsFolderAreTheUsersAloneWhateverTheUmask) {
  const mode_t old = umask(022);
  Print({{"a.pdf", "%PDF a"}});
  umask(old);
  struct stat archive, folder;
  ASSERT_EQ(stat((tmp / "TMP00000.tmp").c_str(), &archive), 0);
  ASSERT_EQ(stat(Folder().c_str(), &folder), 0);
  EXPECT_EQ(archive.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// Folders that someone made in advance for the first counters cost no write
// of the archive: the kernel reports every file that is written and closed in
// the temporary folder, and only the archive that is kept is one of them.
TEST_F(FileGroupPrintingTest, FoldersMadeInAdvanceCostNoWriteOfTheArchive) {
  constexpr int kTaken = 300;
  for (int i = 0; i < kTaken; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "TMP%05d.tmp.dir", i);
    fs::create_directory(tmp / name);
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE | IN_CLOSE_WRITE), 0);
  Print({{"a.pdf", "%PDF a"}});
  std::vector<std::string> created, written;
  alignas(inotify_event) char events[64 * 1024];
  for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len ? event->name : "";
      if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR)) created.push_back(name);
      if (event->mask & IN_CLOSE_WRITE) written.push_back(name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_THAT(created, ElementsAre("TMP00300.tmp"));
  EXPECT_THAT(written, ElementsAre("TMP00300.tmp"));
  EXPECT_THAT(fake.shell.commands, ElementsAre("lpr -PMain " + tmp / "TMP00300.tmp.dir/a.pdf"));
  for (int i = 0; i < kTaken; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "TMP%05d.tmp", i);
    ASSERT_FALSE(fs::exists(fs::symlink_status(tmp / name))) << name;
  }
}

// Nothing of the group is printed when its archive cannot be extracted.
TEST_F(FileGroupPrintingTest, AFailedExtractionPassesOnAndPrintsNothing) {
  const std::string good = testing::MakeZip({{"a.pdf", "%PDF"}, {"b.txt", "the stored words", testing::ZipMethod::kStore}});
  for (const std::string& archive : {std::string("x"), testing::WithFlippedByte(good, "the stored words"),
                                     testing::MakeZip({{"a.pdf", "%PDF"}, {"../evil.pdf", "evil"}})}) {
    EXPECT_THROW(Print(archive), EZipError);
  }
  EXPECT_THAT(Printed(), IsEmpty());
  EXPECT_THAT(fake.gui.boxes, IsEmpty());
  EXPECT_FALSE(fs::exists(tmp.path() + "/../evil.pdf"));
  // A folder is left only where something was written into it: a.pdf, before
  // the checksum failed.
  EXPECT_THAT(Listing(tmp.path()), ::testing::UnorderedElementsAre("TMP00000.tmp", "TMP00001.tmp", "TMP00001.tmp.dir",
                                                                   "TMP00002.tmp"));
}

}  // namespace
}  // namespace zelt
