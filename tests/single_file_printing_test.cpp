// A job's single file: cut at the first "|", saved under its own name and
// printed as a picture or a document.
#include <gtest/gtest.h>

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
  void SetUp() override { fake.printer.printers = {"Default Queue", "Office"}; }

  testing::TempDir tmp;
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
  testing::FakePlatform fake;
};

TEST_F(SingleFilePrintingTest, TheNameEndsAtTheFirstSeparatorAndTheBytesAreSavedExactly) {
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
    EXPECT_EQ(fake.shell.commands, std::vector<std::string>{"lpr -PDefault_Queue " + (tmp / c.name)});
  }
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
    fake.pictures.sizes = {{path, {2, 1}}};
    PrintSingleFile("tavPF:" + c.name + "|bytes", fake.platform);
    EXPECT_EQ(testing::ReadFile(path), "bytes");
    if (c.picture) {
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
      EXPECT_STREQ(e.what(), "The single file of the print job has no name separator.");
    }
  }
  EXPECT_TRUE(fake.log.empty());
  EXPECT_TRUE(FileNamesIn(tmp.path()).empty());
}

TEST_F(SingleFilePrintingTest, AFailedConversionEndsWithItsBoxAndTheRunGoesOn) {
  fake.shell.statuses = {1 << 8};
  PrintSingleFile("tavPF:letter.doc|{\\rtf1}", fake.platform);
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  EXPECT_EQ(fake.gui.boxes[0].text, "LibreOffice software is required for printing this kind of documents.");
  EXPECT_EQ(fake.shell.commands.size(), 1u);
  EXPECT_EQ(testing::ReadFile(tmp / "letter.doc"), "{\\rtf1}");
}

// The whole road from the downloaded job, for each local kind of target.
class SingleFileJobTest : public SingleFilePrintingTest {
 protected:
  void Run(const std::string& data, const std::string& printerSection) {
    fake.http.replies = {{200, testing::JobContainer(data, printerSection), ""}};
    form.ProcessPrintJob("http://h/j");
  }
  EventLog AfterDownload() {
    auto freed = std::find(fake.log.begin(), fake.log.end(), "http:free");
    return EventLog(freed + 1, fake.log.end());
  }
  testing::TempDir config;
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
  fake.printDialog.choose = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    fake.shell.commands.clear();
    Run("tavPF:Report.pdf|%PDF", c.printerSection);
    EXPECT_EQ(fake.shell.commands, std::vector<std::string>{"lpr -P" + c.printer + " " + (tmp / "Report.pdf")});
    EXPECT_EQ(AfterDownload().back(), "close");
  }
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(SingleFileJobTest, APictureIsDrawnAfterThePrintDialogChoseThePrinter) {
  fake.printDialog.choose = 1;
  fake.printer.pageWidth = fake.printer.pageHeight = 100;
  fake.pictures.sizes = {{tmp / "Scan.JPG", {2, 1}}};
  Run("tavPF:Scan.JPG|\xff\xd8\xff", testing::PrinterSection(5));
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
    fake.gui.exitCode = 0;
    fake.gui.params = {"tavrilo:http://h/j"};
    fake.http.replies = {{200, testing::JobContainer(c.data, testing::PrinterSection(0)), ""}};
    form.FormShow();
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].caption, "Tavrilo Error");
    EXPECT_EQ(fake.gui.boxes[0].text, c.message);
    EXPECT_EQ(fake.gui.exitCode, 1);
    EXPECT_TRUE(fake.shell.commands.empty());
    EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(), [](const std::string& e) { return e.starts_with("begin"); }), 0);
  }
}

}  // namespace
}  // namespace zelt
