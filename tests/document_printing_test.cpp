// Documents through "lpr", office files converted to PDF first: the command
// lines byte for byte against the shell double, and once through the real
// shell with stand-in programs that record their arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mainform/document_printing.h"
#include "platform/converter_profile.h"
#include "platform/shell.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

const std::string kConvert =
    "libreoffice -env:UserInstallation=\"file:///tmp/LibO_Conversion\" --headless --convert-to pdf -outdir ";
const char kNoConverter[] = "LibreOffice software is required for printing this kind of documents.";

TEST(PdfPathTest, EveryOccurrenceOfTheExtensionInTheFileNameBecomesPdf) {
  const struct {
    std::string path, pdf;
  } cases[] = {
      {"/tmp/Report.DOCX", "/tmp/Report.pdf"},
      {"/tmp/x.Doc", "/tmp/x.pdf"},
      {"/tmp/my.docs.doc", "/tmp/my.pdfs.pdf"},
      {"/tmp/a.xls.xlsx", "/tmp/a.xls.pdf"},
      {"/tmp/a.DOC.doc", "/tmp/a.pdf.pdf"},
      {"/tmp/b.rtf.RTF.Rtf", "/tmp/b.pdf.pdf.pdf"},
      {"/tmp/x.doc.d/letter.doc", "/tmp/x.doc.d/letter.pdf"},  // the folder keeps its own text
      {"/x.odt", "//x.pdf"},
      {"/var/spool/a b.ppt", "/var/spool/a b.pdf"},
      {"a.doc.doc", "a.pdf.pdf"},  // a bare name: the PDF stays beside it
  };
  for (const auto& c : cases) EXPECT_EQ(PdfPathFor(c.path), c.pdf) << c.path;
}

class DocumentPrintingTest : public ::testing::Test {
 protected:
  EventLog log;
  testing::FakeShell shell{log};
  testing::RecordingGui gui{log};
  testing::FakeConverterProfile profile{log};
};

TEST_F(DocumentPrintingTest, OfficeFilesAreConvertedAndTheirPdfPrinted) {
  const struct {
    std::string path, printer;
    std::vector<std::string> commands;
  } cases[] = {
      {"/tmp/notes.txt", "Office Printer 2", {"lpr -POffice_Printer_2 /tmp/notes.txt"}},
      {"/tmp/Report.DOCX", "Office", {kConvert + "/tmp /tmp/Report.DOCX", "lpr -POffice /tmp/Report.pdf"}},
      {"/tmp/x.Doc", "Office", {kConvert + "/tmp /tmp/x.Doc", "lpr -POffice /tmp/x.pdf"}},
      {"/tmp/my.docs.doc", "Office", {kConvert + "/tmp /tmp/my.docs.doc", "lpr -POffice /tmp/my.pdfs.pdf"}},
      {"/tmp/a.rtf", "P", {kConvert + "/tmp /tmp/a.rtf", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.xls", "P", {kConvert + "/tmp /tmp/a.xls", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.XLSX", "P", {kConvert + "/tmp /tmp/a.XLSX", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.ppt", "P", {kConvert + "/tmp /tmp/a.ppt", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.pps", "P", {kConvert + "/tmp /tmp/a.pps", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.pptx", "P", {kConvert + "/tmp /tmp/a.pptx", "lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.odt", "P", {kConvert + "/tmp /tmp/a.odt", "lpr -PP /tmp/a.pdf"}},
      {"/x.odt", "P", {kConvert + "/ /x.odt", "lpr -PP //x.pdf"}},
      {"/tmp/a.pdf", "P", {"lpr -PP /tmp/a.pdf"}},
      {"/tmp/a.ps", "P", {"lpr -PP /tmp/a.ps"}},
      {"/tmp/a", "P", {"lpr -PP /tmp/a"}},
      {"/tmp/a.docm", "P", {"lpr -PP /tmp/a.docm"}},
      {"/tmp/a.od", "P", {"lpr -PP /tmp/a.od"}},
      {"/tmp/a.doc/b", "P", {"lpr -PP /tmp/a.doc/b"}},
      {"/tmp/a.doc.txt", "P", {"lpr -PP /tmp/a.doc.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    shell.commands.clear();
    PrintDocumentFile(c.path, c.printer, shell, gui, profile);
    EXPECT_EQ(shell.commands, c.commands);
  }
  EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(DocumentPrintingTest, PiecesThatTheShellWouldReadAreQuoted) {
  PrintDocumentFile("/tmp/job's $HOME/my letter.doc", "Lab \"Q\"", shell, gui, profile);
  EXPECT_EQ(shell.commands,
            (std::vector<std::string>{kConvert + "'/tmp/job'\\''s $HOME' '/tmp/job'\\''s $HOME/my letter.doc'",
                                      "lpr -P'Lab_\"Q\"' '/tmp/job'\\''s $HOME/my letter.pdf'"}));
}

TEST_F(DocumentPrintingTest, AFailedConversionShowsOneBoxAndPrintsNothing) {
  for (int status : {1 << 8, 127 << 8, 9 /* killed by a signal */}) {
    SCOPED_TRACE(status);
    log.clear();
    gui.boxes.clear();
    shell.statuses = {status};
    PrintDocumentFile("/tmp/letter.docx", "Office", shell, gui, profile);
    // The turn ends with the converter, not after the user closed the box.
    EXPECT_EQ(log, (EventLog{"turn:take", "shell:" + kConvert + "/tmp /tmp/letter.docx", "turn:end",
                             "box:Tavrilo Error"}));
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].text, kNoConverter);
    EXPECT_EQ(gui.boxes[0].type, MsgDlgType::mtError);
  }
  // The run goes on: the next document prints as usual.
  log.clear();
  PrintDocumentFile("/tmp/next.odt", "Office", shell, gui, profile);
  EXPECT_EQ(log, (EventLog{"turn:take", "shell:" + kConvert + "/tmp /tmp/next.odt", "shell:lpr -POffice /tmp/next.pdf",
                           "turn:end"}));
}

// No other conversion may write a PDF of the same name (a.rtf and a.doc both
// make a.pdf) before this one has gone to lpr; but the turn never waits for
// the user.
TEST_F(DocumentPrintingTest, TheTurnLastsFromTheConversionUntilLprHasReturnedAndEndsBeforeAnyBox) {
  PrintDocumentFile("/tmp/a.rtf", "P", shell, gui, profile);
  PrintDocumentFile("/tmp/a.pdf", "P", shell, gui, profile);  // nothing to convert: no turn
  EXPECT_EQ(log, (EventLog{"turn:take", "shell:" + kConvert + "/tmp /tmp/a.rtf", "shell:lpr -PP /tmp/a.pdf",
                           "turn:end", "shell:lpr -PP /tmp/a.pdf"}));
  log.clear();
  shell.statuses = {0, 1 << 8};
  PrintDocumentFile("/tmp/a.doc", "P", shell, gui, profile);
  EXPECT_EQ(log, (EventLog{"turn:take", "shell:" + kConvert + "/tmp /tmp/a.doc", "shell:lpr -PP /tmp/a.pdf",
                           "turn:end", "box:Tavrilo Error"}));
}

TEST_F(DocumentPrintingTest, AProfileThatCannotBeUsedShowsItsReasonAndNothingRuns) {
  profile.refusal = "The converter's profile folder \"/tmp/LibO_Conversion\" cannot be used: it is a symbolic link.";
  PrintDocumentFile("/tmp/letter.doc", "Office", shell, gui, profile);
  EXPECT_EQ(log, (EventLog{"turn:take", "box:Tavrilo Error"}));
  ASSERT_EQ(gui.boxes.size(), 1u);
  EXPECT_EQ(gui.boxes[0].text, profile.refusal);
  EXPECT_EQ(gui.boxes[0].type, MsgDlgType::mtError);
  // The run goes on: a file that needs no conversion still prints.
  log.clear();
  PrintDocumentFile("/tmp/notes.txt", "Office", shell, gui, profile);
  EXPECT_EQ(log, (EventLog{"shell:lpr -POffice /tmp/notes.txt"}));
}

// Stand-in "libreoffice" and "lpr" first on PATH, run by the real shell.
class StubConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "bin");
    const char* systemPath = std::getenv("PATH");
    path_.emplace("PATH", (dir / "bin" + ":" + (systemPath ? systemPath : "/usr/bin:/bin")).c_str());
  }
  // A stub that writes its arguments, each ended by a NUL, to <name>-args,
  // then runs `then`.
  void Stub(const std::string& name, const std::string& then) {
    testing::WriteFile(dir / ("bin/" + name),
                       "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (dir / name) + "-args'\n" + then + "\n");
    fs::permissions(dir / ("bin/" + name), fs::perms::owner_all);
  }
  std::vector<std::string> ArgsOf(const std::string& name) {
    if (!fs::exists(dir / name + "-args")) return {"(not run)"};
    const std::string args = testing::ReadFile(dir / name + "-args");
    std::vector<std::string> argv;
    for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos; start = end + 1)
      argv.push_back(args.substr(start, end - start));
    return argv;
  }

  testing::TempDir dir;
  std::optional<testing::ScopedEnv> path_;
  EventLog log;
  testing::RecordingGui gui{log};
  PosixShell shell;
  PrivateConverterProfile profile{dir / "profile"};
};

TEST_F(StubConverterTest, TheConverterAndLprReceiveTheirArgumentsExactly) {
  // Like the real converter: the PDF lands in the output folder, named after the document.
  // Both also write whether the profile is locked and how many descriptors of
  // it they hold.
  const std::string lockState = "flock -n '" + (dir / "profile") + "' true && echo free || echo held; " +
                                "for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c '" + (dir / "profile") +
                                "'; true";
  Stub("libreoffice",
       "printf '%%PDF-1.4' > \"$6/report.pdf\"; (" + lockState + ") > '" + (dir / "converter-saw") + "'");
  Stub("lpr", "(" + lockState + ") > '" + (dir / "lpr-saw") + "'");
  const std::string folder = dir / "it's a `job` $(folder)";
  fs::create_directories(folder);
  const std::string document = folder + "/report.DOCX";
  testing::WriteFile(document, "PK\x03\x04");

  const mode_t umaskBefore = umask(022);
  PrintDocumentFile(document, "Front Desk", shell, gui, profile);
  const mode_t umaskAfter = umask(umaskBefore);

  EXPECT_EQ(ArgsOf("libreoffice"),
            (std::vector<std::string>{"-env:UserInstallation=file:///tmp/LibO_Conversion", "--headless",
                                      "--convert-to", "pdf", "-outdir", folder, document}));
  EXPECT_EQ(ArgsOf("lpr"), (std::vector<std::string>{"-PFront_Desk", folder + "/report.pdf"}));
  EXPECT_EQ(testing::ReadFile(folder + "/report.pdf"), "%PDF-1.4");
  // The converter makes the PDF as the umask says; it is the user's alone.
  EXPECT_EQ(testing::ModeOf(folder + "/report.pdf"), "0600");
  EXPECT_EQ(umaskAfter, 022) << "the program's own umask is as it was";
  EXPECT_TRUE(gui.boxes.empty());
  // Held while the converter and lpr ran, but not through a descriptor either
  // inherited.
  EXPECT_EQ(testing::ReadFile(dir / "converter-saw"), "held\n0\n");
  EXPECT_EQ(testing::ReadFile(dir / "lpr-saw"), "held\n0\n");
}

TEST_F(StubConverterTest, AFailingConverterGivesTheBoxAndLprIsNotRun) {
  Stub("libreoffice", "exit 1");
  Stub("lpr", "");
  PrintDocumentFile(dir / "letter.odt", "Office", shell, gui, profile);
  EXPECT_EQ(ArgsOf("libreoffice").size(), 7u);
  EXPECT_EQ(ArgsOf("lpr"), std::vector<std::string>{"(not run)"});
  ASSERT_EQ(gui.boxes.size(), 1u);
  EXPECT_EQ(gui.boxes[0].caption, "Tavrilo Error");
  EXPECT_EQ(gui.boxes[0].text, kNoConverter);
}

// The converter writes the PDF under a name that the run never claimed. In a
// shared folder (sticky, like /tmp) another user may hold that name first, or
// take it while the converter runs: the document is then skipped with one box
// naming the path and why, as after a failed conversion, and that entry is
// neither written into nor printed. A PDF that is simply missing goes to lpr.
TEST_F(StubConverterTest, APdfPlaceThatIsNotTheUsersOwnSkipsTheDocumentWithOneBox) {
  if (geteuid() != 0) GTEST_SKIP() << "entries of another user are made as root";
  const std::string shared = dir / "shared";
  const std::string pdf = shared + "/Report.pdf";
  const std::string theirs = "printf theirs > '" + pdf + "'; chown 65534:65534 '" + pdf + "'; chmod 666 '" + pdf + "'";
  const struct {
    std::string what;
    std::string before;     // run by the shell before the document is printed
    std::string converter;  // the stand-in converter's work
    std::string box;        // empty: no box
    bool converted, printed;
  } cases[] = {
      {"another user's file", theirs, "", "Unable to write file \"" + pdf + "\": belongs to another user", false,
       false},
      {"a folder", "mkdir '" + pdf + "'", "", "Unable to write file \"" + pdf + "\": is a folder", false, false},
      {"a second name of another file", "printf mine > '" + shared + "/mine'; ln '" + shared + "/mine' '" + pdf + "'",
       "", "Unable to write file \"" + pdf + "\": the file has other names (hard links) too", false, false},
      {"a link", "ln -s /etc/passwd '" + pdf + "'", "", "Unable to write file \"" + pdf + "\": is a symbolic link",
       false, false},
      {"taken during the conversion", "", theirs,
       "Unable to print file \"" + pdf + "\": belongs to another user", true, false},
      {"missing after the conversion", "", "", "", true, true},
      {"the user's own", "printf old > '" + pdf + "'", "printf '%%PDF' > '" + pdf + "'", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::remove(dir / "libreoffice-args");
    fs::remove(dir / "lpr-args");
    gui.boxes.clear();
    Stub("libreoffice", c.converter);
    Stub("lpr", "");
    ASSERT_EQ(shell.Run(c.before), 0);
    struct stat before {};
    lstat(pdf.c_str(), &before);

    PrintDocumentFile(shared + "/Report.docx", "Office", shell, gui, profile);

    EXPECT_EQ(ArgsOf("libreoffice").size(), c.converted ? 7u : 1u);
    const std::vector<std::string> lprArgs =
        c.printed ? std::vector<std::string>{"-POffice", pdf} : std::vector<std::string>{"(not run)"};
    EXPECT_EQ(ArgsOf("lpr"), lprArgs);
    if (c.box.empty()) {
      EXPECT_TRUE(gui.boxes.empty());
    } else {
      ASSERT_EQ(gui.boxes.size(), 1u);
      EXPECT_EQ(gui.boxes[0].caption, "Tavrilo Error");
      EXPECT_EQ(gui.boxes[0].text, c.box);
    }
    struct stat after {};
    if (!c.converted) {
      ASSERT_EQ(lstat(pdf.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
}

}  // namespace
}  // namespace zelt
