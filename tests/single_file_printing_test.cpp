// A job's single file: cut at the first "|", saved under its own name and
// printed as a picture or a document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "mainform/mainform.h"
#include "mainform/single_file_printing.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class SingleFilePrintingTest : public ::testing::Test {
 protected:
  // The first queue is the default, and it becomes Default_Queue in the lpr command.
  void SetUp() override { fake.printer.printers = {"Default Queue", "Office"}; }

  testing::TempDir tmp;
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
  testing::FakePlatform fake;
};

TEST_F(SingleFilePrintingTest, TheNameEndsAtTheFirstSeparatorAndTheBytesAreSavedExactly) {
  // Built with an explicit length of 7 so the NUL byte and the further "|" characters are kept.
  const std::string binary("\x00\xff|\r\n\x1a|", 7);
  const struct {
    std::string section, name, bytes;
  } cases[] = {
      {"tavPF:a|b|c", "a", "b|c"},
      {"tavPF:Report.pdf|%PDF-1.4\n", "Report.pdf", "%PDF-1.4\n"},
      {"tavPF:data.bin|" + binary, "data.bin", binary},
      {"tavPF:empty.txt|", "empty.txt", ""},
      {"tavPF:tavPF:x||", "tavPF:x", "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.shell.commands.clear();
    PrintSingleFile(c.section, fake.platform);
    EXPECT_EQ(testing::ReadFile(tmp / c.name), c.bytes);
    // Documents get a plain lpr command, without "-o raw".
    EXPECT_EQ(fake.shell.commands, std::vector<std::string>{"lpr -PDefault_Queue " + (tmp / c.name)});
  }
  // Each case left its own file in TEMP.
  EXPECT_EQ(FileNamesIn(tmp.path()).size(), std::size(cases));
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(SingleFilePrintingTest, PicturesAreKnownByTheirExtensionInAnyCase) {
  const struct {
    std::string name;
    bool picture;
  } cases[] = {
      {"Scan.JPG", true},  {"scan.2013.PNG", true}, {"label_PW=2_PH=1.bmp", true}, {"photo.Jpeg", true},
      {"anim.gif", false}, {"scan.tiff", false},    {"png", false},                {"x.png.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.log.clear();
    fake.shell.commands.clear();
    const std::string path = tmp / c.name;
    // The fake loader knows a 2x1 size only for this case's path.
    fake.pictures.sizes = {{path, {2, 1}}};
    PrintSingleFile("tavPF:" + c.name + "|bytes", fake.platform);
    EXPECT_EQ(testing::ReadFile(path), "bytes");
    if (c.picture) {
      // A picture is loaded from the saved path and printed as a job named after the file, with no
      // shell command.
      ASSERT_EQ(fake.log.size(), 4u);
      EXPECT_EQ(fake.log[0], "load " + path);
      EXPECT_EQ(fake.log[1], "begin " + c.name);
      EXPECT_TRUE(fake.shell.commands.empty());
    } else {
      EXPECT_EQ(fake.log, EventLog{"shell:lpr -PDefault_Queue " + path});
    }
  }
}

TEST_F(SingleFilePrintingTest, AnEmptyNameFailsToSaveAndPrintsNothing) {
  // An empty name throws EInOutError before anything is logged or saved.
  EXPECT_THROW(PrintSingleFile("tavPF:|data", fake.platform), EInOutError);
  EXPECT_TRUE(fake.log.empty());
  EXPECT_TRUE(FileNamesIn(tmp.path()).empty());
}

TEST_F(SingleFilePrintingTest, ASectionWithoutSeparatorIsRefusedBeforeAnythingIsSaved) {
  for (const std::string section : {"tavPF:x", "tavPF:report.pdf", "tavPF:scan.png"}) {
    try {
      PrintSingleFile(section, fake.platform);
      ADD_FAILURE() << "no failure for " << section;
    } catch (const Exception& e) {
      // Every section without "|" fails with this message before any file is saved.
      EXPECT_STREQ(e.what(), "The single file of the print job has no name separator.");
    }
  }
  EXPECT_TRUE(fake.log.empty());
  EXPECT_TRUE(FileNamesIn(tmp.path()).empty());
}

TEST_F(SingleFilePrintingTest, AFailedConversionEndsWithItsBoxAndTheRunGoesOn) {
  // The first command, the document conversion, fails with exit code 1.
  fake.shell.statuses = {1 << 8};
  PrintSingleFile("tavPF:letter.doc|{\\rtf1}", fake.platform);
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  // The failure becomes a box instead of an exception: one command ran, no lpr followed, and the
  // saved file stays.
  EXPECT_EQ(fake.gui.boxes[0].text, "LibreOffice software is required for printing this kind of documents.");
  EXPECT_EQ(fake.shell.commands.size(), 1u);
  EXPECT_EQ(testing::ReadFile(tmp / "letter.doc"), "{\\rtf1}");
}

// Records, at each step that hands the saved file over or waits for the user,
// whether the run's turn on the file is held then.
class TurnWatchingShell : public testing::FakeShell {
 public:
  TurnWatchingShell(testing::EventLog& log, std::vector<std::string>& seen, const std::string& path)
      : FakeShell(log), seen_(seen), path_(path) {}
  int Run(const std::string& commandLine) override {
    // Records the command's first word with whether the turn on the saved file is held at that
    // moment, then runs it on the fake.
    seen_.push_back(commandLine.substr(0, commandLine.find(' ')) + (testing::TurnIsHeld(path_) ? " held" : " free"));
    return FakeShell::Run(commandLine);
  }

 private:
  std::vector<std::string>& seen_;
  std::string path_;
};

class TurnWatchingLoader : public PictureLoader {
 public:
  TurnWatchingLoader(PictureLoader& loader, std::vector<std::string>& seen) : loader_(loader), seen_(seen) {}
  std::unique_ptr<Picture> LoadFromFile(const std::string& path) override {
    // Records whether the turn is held when the picture is loaded, then forwards to the wrapped
    // loader.
    seen_.push_back(testing::TurnIsHeld(path) ? "load held" : "load free");
    return loader_.LoadFromFile(path);
  }

 private:
  PictureLoader& loader_;
  std::vector<std::string>& seen_;
};

// Runs that save the same name wait for the turn: it lasts until the file has
// been handed over, and no box waits for the user during it.
TEST_F(SingleFilePrintingTest, TheTurnOnTheSavedFileLastsUntilItIsHandedOverAndEndsBeforeAnyBox) {
  const struct {
    std::string name;
    std::deque<int> statuses;
    std::string refusal;
    std::vector<std::string> seen;
  } cases[] = {
      {"label.txt", {}, "", {"lpr held"}},
      {"label.txt", {1 << 8}, "", {"lpr held", "box free"}},
      {"letter.doc", {}, "", {"libreoffice held", "lpr held"}},
      {"letter.doc", {1 << 8}, "", {"libreoffice held", "box free"}},
      {"letter.doc", {0, 1 << 8}, "", {"libreoffice held", "lpr held", "box free"}},
      {"letter.doc", {}, "The converter's profile folder cannot be used.", {"box free"}},
      {"scan.png", {}, "", {"load held"}},
      {"broken.png", {}, "", {"load held"}},  // fails to load
  };
  // Only scan.png has a size, so broken.png fails to load and throws EInvalidGraphic, which is
  // caught below.
  fake.pictures.sizes = {{tmp / "scan.png", {2, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.statuses.size()) + " " + c.refusal);
    const std::string path = tmp / c.name;
    std::vector<std::string> seen;
    TurnWatchingShell shell(fake.log, seen, path);
    shell.statuses = c.statuses;
    TurnWatchingLoader pictures(fake.pictures, seen);
    // An empty refusal lets the converter's profile be used.
    fake.converterProfile.refusal = c.refusal;
    // Each box records whether the turn is held while it waits for the user.
    fake.gui.onBox = [&](const testing::ShownBox&) {
      seen.push_back(testing::TurnIsHeld(path) ? "box held" : "box free");
    };
    // The platform is the fake one except for the watching shell and loader.
    Platform watched{fake.gui, fake.gui, fake.gui, shell, fake.http, fake.printer, fake.printDialog,
                     fake.sockets, pictures, fake.zip, fake.converterProfile};
    try {
      PrintSingleFile("tavPF:" + c.name + "|bytes", watched);
    } catch (const EInvalidGraphic&) {
    }
    EXPECT_EQ(seen, c.seen);
    // The turn is released after every case, including the one that threw.
    EXPECT_FALSE(testing::TurnIsHeld(path)) << "the turn outlived the run's use of the file";
  }
}

// The whole road from the downloaded job, for each local kind of target.
class SingleFileJobTest : public SingleFilePrintingTest {
 protected:
  void Run(const std::string& data, const std::string& printerSection) {
    // One HTTP reply carries a job container that holds the data and the printer section.
    fake.http.replies = {{200, testing::JobContainer(data, printerSection), ""}};
    form.ProcessPrintJob("http://h/j");
  }
  EventLog AfterDownload() {
    // Keeps only the events after the download's "http:free" entry.
    auto freed = std::find(fake.log.begin(), fake.log.end(), "http:free");
    return EventLog(freed + 1, fake.log.end());
  }
  testing::TempDir config;
  // Settings are read from a temporary configuration folder, away from the user's own.
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  TfrmMain form{fake.platform};
};

TEST_F(SingleFileJobTest, DocumentsGoToThePrinterThatTheJobChose) {
  const struct {
    std::string printerSection;
    std::string printer;
  } cases[] = {
      {testing::PrinterSection(0), "Default_Queue"},
      {testing::PrinterSection(1, "Office"), "Office"},
      {testing::PrinterSection(5), "Office"},  // the dialog's choice
  };
  // The dialog chooses index 1, which is "Office".
  fake.printDialog.choose = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    fake.shell.commands.clear();
    Run("tavPF:Report.pdf|%PDF", c.printerSection);
    EXPECT_EQ(fake.shell.commands, std::vector<std::string>{"lpr -P" + c.printer + " " + (tmp / "Report.pdf")});
    // Each job ends with "close".
    EXPECT_EQ(AfterDownload().back(), "close");
  }
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(SingleFileJobTest, APictureIsDrawnAfterThePrintDialogChoseThePrinter) {
  fake.printDialog.choose = 1;
  fake.printer.pageWidth = fake.printer.pageHeight = 100;
  fake.pictures.sizes = {{tmp / "Scan.JPG", {2, 1}}};
  Run("tavPF:Scan.JPG|\xff\xd8\xff", testing::PrinterSection(5));
  // Drawing comes after the dialog and the printer selection; the 2x1 picture fills the 100-wide
  // page, so its height is 100 × 1 / 2 = 50.
  EXPECT_EQ(AfterDownload(), (EventLog{"dialog:ok", "select:1", "load " + (tmp / "Scan.JPG"), "begin Scan.JPG",
                                       "draw 2x1 0,0,100,50", "end", "close"}));
  EXPECT_EQ(testing::ReadFile(tmp / "Scan.JPG"), "\xff\xd8\xff");
}

TEST_F(SingleFileJobTest, UncaughtFailuresEndTheRunWithTheirBoxAndStatus1) {
  const struct {
    std::string data;
    std::string message;
  } cases[] = {
      {"tavPF:no separator", "The single file of the print job has no name separator."},
      {"tavPF:|x", "Unable to write file \"" + tmp.path() + "/\": Is a directory"},
      {"tavPF:scan PW=.png|x", "The picture size \".\" after \"PW=\" in the file name \"scan PW=.png\" is not a number."},
      {"tavPF:broken.png|x", "Unable to load the picture \"" + (tmp / "broken.png") + "\""},
  };
  fake.pictures.sizes = {{tmp / "scan PW=.png", {1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    fake.log.clear();
    fake.gui.boxes.clear();
    // The exit code is reset so each case shows that its own failure set it to 1.
    fake.gui.exitCode = 0;
    fake.gui.params = {"tavrilo:http://h/j"};
    fake.http.replies = {{200, testing::JobContainer(c.data, testing::PrinterSection(0)), ""}};
    form.FormShow();
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].caption, "Tavrilo Error");
    EXPECT_EQ(fake.gui.boxes[0].text, c.message);
    EXPECT_EQ(fake.gui.exitCode, 1);
    EXPECT_TRUE(fake.shell.commands.empty());
    // No print job was begun for any case.
    EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(), [](const std::string& e) { return e.starts_with("begin"); }), 0);
  }
}

// Names that would leave the temporary folder, and entries of the name that
// are not a file of the user's own alone (in a shared folder, sticky like
// /tmp, where another user made them): one box names the path and the reason,
// the entry stays as it was and nothing is printed.
TEST_F(SingleFileJobTest, ANameOrAnEntryThatIsNotTheUsersOwnEndsInOneBoxWithNothingPrinted) {
  // Only root can hand files to another user, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "entries of another user are made as root";
  constexpr uid_t kNobody = 65534;
  const std::string shared = tmp / "shared";
  fs::create_directory(shared);
  // Mode 01777 makes a shared, sticky folder like /tmp.
  fs::permissions(shared, fs::perms(01777));
  testing::ScopedEnv temp("TEMP", shared.c_str());
  for (const std::string name : {"label.pdf", "Report.docx", "folder.pdf"}) {
    if (name == "folder.pdf") fs::create_directory(shared + "/" + name);
    else testing::WriteFile(shared + "/" + name, "theirs");
    ASSERT_EQ(chown((shared + "/" + name).c_str(), kNobody, kNobody), 0);
    // Modes 0666 and 0777 would let anyone write, so each refusal below comes from the ownership
    // check and not from the permission bits.
    ASSERT_EQ(chmod((shared + "/" + name).c_str(), name == "folder.pdf" ? 0777 : 0666), 0);
  }
  // twice.pdf is the test user's own, but the second hard link gives it two names.
  testing::WriteFile(shared + "/twice.pdf", "theirs");
  fs::create_hard_link(shared + "/twice.pdf", shared + "/other-name");
  const struct {
    std::string name, reason;
  } cases[] = {
      {"label.pdf", "belongs to another user"},
      {"Report.docx", "belongs to another user"},
      {"folder.pdf", "Is a directory"},
      {"twice.pdf", "the file has other names (hard links) too"},
      {"..\\Report.docx", "refers outside the temporary folder"},
      {"shared\\Report.docx", "the name holds a backslash, which counts as a folder separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.log.clear();
    fake.gui.boxes.clear();
    fake.gui.params = {"tavrilo:http://h/j"};
    fake.http.replies = {{200, testing::JobContainer("tavPF:" + c.name + "|ours", testing::PrinterSection(0)), ""}};
    form.FormShow();
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].caption, "Tavrilo Error");
    EXPECT_EQ(fake.gui.boxes[0].text, "Unable to write file \"" + shared + "/" + c.name + "\": " + c.reason);
    EXPECT_TRUE(fake.shell.commands.empty());
  }
  // None of the other user's entries, nor the hard-linked file, was changed.
  for (const std::string name : {"label.pdf", "Report.docx", "twice.pdf"})
    EXPECT_EQ(testing::ReadFile(shared + "/" + name), "theirs") << name;
  EXPECT_TRUE(fs::is_empty(shared + "/folder.pdf"));
  // The five entries are the four made above plus the hard link, so no file was created.
  EXPECT_EQ(FileNamesIn(shared).size(), 5u) << "a file was made";
  // The ".." name did not write into the folder above TEMP.
  EXPECT_FALSE(fs::exists(tmp / "Report.docx"));
}

}  // namespace
}  // namespace zelt
