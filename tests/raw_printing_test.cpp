#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mainform/printing.h"
#include "platform/exceptions.h"
#include "platform/shell.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// regex_match must cover the whole name, so the saved file carries no extension or prefix.
const std::regex kGuidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Names come in directory order, which is unspecified, so callers check sizes or accept either
  // order.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class RawPrintingTest : public ::testing::Test {
 protected:
  testing::EventLog log;
  testing::FakeShell shell{log};
  testing::FakePrinter printer{log};
  testing::RecordingGui boxes{log};
  TempDir dir;
  // Tests that set no TEMP of their own write into dir.
  ScopedEnv temp{"TEMP", dir.path().c_str()};
};

TEST_F(RawPrintingTest, SavesTheSectionUnderANewGuidNameAndHandsItToLpr) {
  struct Case {
    std::vector<std::string> printers;
    int index;
    std::string section;
    std::string lprPrinter;
  };
  // Index -1 takes the first printer, and an empty list gives an empty queue name ("lpr -P -o raw
  // ..."). The first section is built with an explicit length of 12 so its embedded NUL byte is
  // kept and must be saved exactly. "Back  Office Printer " shows that each space, including
  // doubled and trailing ones, becomes one underscore.
  const std::vector<Case> cases = {
      {{"Office Laser 2", "Label"}, -1, std::string("\x1b@raw\0data\r\n", 12), "Office_Laser_2"},
      {{"Default", "Back  Office Printer "}, 1, "^XA^FDlabel^FS^XZ", "Back__Office_Printer_"},
      {{}, -1, "no printer installed", ""},
      {{"Office"}, -1, "", "Office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("printer \"" + c.lprPrinter + "\"");
    TempDir folder;
    // A fresh folder for each case lets the check below expect exactly one file.
    ScopedEnv temp("TEMP", folder.path().c_str());
    // The shell is shared across cases, so earlier commands are cleared first.
    shell.commands.clear();
    printer.printers = c.printers;
    printer.index = c.index;

    PrintRawData(c.section, printer, shell, boxes);

    std::vector<std::string> names = FileNamesIn(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], kGuidName)) << names[0];
    EXPECT_EQ(ReadFile(folder / names[0]), c.section);
    EXPECT_EQ(shell.commands, std::vector<std::string>{"lpr -P" + c.lprPrinter + " -o raw " + (folder / names[0])});
  }
}

// Two jobs leave two distinctly named files, neither removed after printing.
TEST_F(RawPrintingTest, EveryJobGetsAFileOfItsOwnAndKeepsIt) {
  printer.printers = {"Office"};
  PrintRawData("first", printer, shell, boxes);
  PrintRawData("second", printer, shell, boxes);
  std::vector<std::string> names = FileNamesIn(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  std::vector<std::string> contents = {ReadFile(dir / names[0]), ReadFile(dir / names[1])};
  EXPECT_TRUE(contents == (std::vector<std::string>{"first", "second"}) ||
              contents == (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(shell.commands.size(), 2u);
}

TEST_F(RawPrintingTest, FailedSaveRunsNoCommand) {
  // A TEMP folder that does not exist makes the save throw EInOutError before any command is run.
  ScopedEnv missing("TEMP", (dir / "missing").c_str());
  EXPECT_THROW(PrintRawData("data", printer, shell, boxes), EInOutError);
  EXPECT_TRUE(shell.commands.empty());
}

// Runs the command line through the real shell with a stand-in "lpr" that
// records the arguments it was given.
TEST_F(RawPrintingTest, PrinterAndFolderReachLprAsOneArgumentEachWhateverTheyHold) {
  fs::create_directories(dir / "bin");
  const std::string argsFile = dir / "lpr-args";
  // The stub writes each argument followed by a NUL byte, so arguments holding spaces or quotes
  // can be split back out exactly.
  WriteFile(dir / "bin/lpr", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argsFile + "'\n");
  fs::permissions(dir / "bin/lpr", fs::perms::owner_all);
  const char* systemPath = std::getenv("PATH");
  // The stub folder goes first on PATH so the shell finds it before any real lpr; a fixed fallback
  // is used if PATH is unset.
  ScopedEnv path("PATH", (dir / "bin" + ":" + (systemPath ? systemPath : "/usr/bin:/bin")).c_str());

  const std::string folder = dir / "it's a `job` $HOME folder";
  fs::create_directories(folder);
  ScopedEnv temp("TEMP", folder.c_str());
  const std::string injected = dir / "injected";
  // If the shell ran this name as code, the command substitution would create the injected file.
  printer.printers = {"Lab \"Q\" $(touch${IFS}" + injected + ");x"};
  PosixShell realShell;

  PrintRawData("raw bytes", printer, realShell, boxes);

  ASSERT_TRUE(fs::exists(argsFile)) << "the stand-in lpr was not run";
  std::string args = ReadFile(argsFile);
  std::vector<std::string> argv;
  // Splits the recorded bytes at each NUL into the argument list.
  for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos; start = end + 1)
    argv.push_back(args.substr(start, end - start));
  ASSERT_EQ(argv.size(), 4u) << args;
  // Only the spaces changed; the quotes, $ and parentheses reach lpr literally, inside one
  // argument.
  EXPECT_EQ(argv[0], "-PLab_\"Q\"_$(touch${IFS}" + injected + ");x");
  EXPECT_EQ(argv[1], "-o");
  EXPECT_EQ(argv[2], "raw");
  // rfind with position 0 tests for a prefix: the file path starts with the oddly named folder.
  ASSERT_EQ(argv[3].rfind(folder + "/", 0), 0u) << argv[3];
  EXPECT_TRUE(std::regex_match(argv[3].substr(folder.size() + 1), kGuidName)) << argv[3];
  EXPECT_EQ(ReadFile(argv[3]), "raw bytes");
  // No command substitution ran.
  EXPECT_FALSE(fs::exists(injected));
}

}  // namespace
}  // namespace zelt
