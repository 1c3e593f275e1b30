// A print command that fails is seen: one error box in the command's own
// words, and the caller goes on.
#include "mainform/print_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mainform/printing.h"
#include "tests/support/doubles.h"
#include "tests/support/loopback_listener.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

// Every fallback message below quotes this string word for word, so changing it means changing
// those expected box texts as well.
constexpr char kCommand[] = "lpr -POffice -o raw /tmp/0A1B";

// status is a raw wait status: 1 << 8 is exit status 1 and 127 << 8 is exit status 127, while a
// bare 9 means ended by signal 9. Status 0 gives no box even with error output. Otherwise the box
// shows the error output with trailing line breaks cut, keeping inner ones. If there is no output,
// or only line breaks, the box shows a message naming the exit status or signal.
TEST(PrintCommandTest, AFailedCommandShowsOneBoxInItsOwnWords) {
  const struct {
    int status;
    std::string errorOutput;
    std::string box;  // empty: no box
  } cases[] = {
      {0, "", ""},
      {0, "lpr: warning: something\n", ""},
      {1 << 8, "lpr: Error - The printer or class does not exist.\n",
       "lpr: Error - The printer or class does not exist."},
      {1 << 8, "first line\r\nsecond line\r\n\r\n", "first line\r\nsecond line"},
      {1 << 8, "", "The print command \"lpr -POffice -o raw /tmp/0A1B\" failed with exit status 1."},
      {127 << 8, "\n", "The print command \"lpr -POffice -o raw /tmp/0A1B\" failed with exit status 127."},
      {9, "", "The print command \"lpr -POffice -o raw /tmp/0A1B\" was ended by signal 9."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorOutput + " / " + std::to_string(c.status));
    EventLog log;
    testing::FakeShell shell{log};
    testing::RecordingGui gui{log};
    // Each list queues one status and one error output for the single call RunPrintCommand makes.
    shell.statuses = {c.status};
    shell.errorOutputs = {c.errorOutput};
    RunPrintCommand(kCommand, shell, gui);
    EXPECT_EQ(shell.commands, std::vector<std::string>{kCommand});
    if (c.box.empty()) {
      EXPECT_TRUE(gui.boxes.empty());
      continue;
    }
    ASSERT_EQ(gui.boxes.size(), 1u);
    // Caption and type are the same for every failure; only the text varies.
    EXPECT_EQ(gui.boxes[0].caption, "Tavrilo Error");
    EXPECT_EQ(gui.boxes[0].type, MsgDlgType::mtError);
    EXPECT_EQ(gui.boxes[0].text, c.box);
  }
}

// The real shell, with a stand-in "lpr" first on PATH.
class RealLprTest : public ::testing::Test {
 protected:
  // owner_all makes the script executable, so the shell runs it in place of any system lpr. A
  // second call overwrites the script, so one test can run several stubs in turn.
  void StubLpr(const std::string& script) {
    fs::create_directories(dir / "bin");
    testing::WriteFile(dir / "bin/lpr", "#!/bin/sh\n" + script);
    fs::permissions(dir / "bin/lpr", fs::perms::owner_all);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : gui.boxes) texts.push_back(box.text);
    return texts;
  }

  testing::TempDir dir;
  // Members are initialised in declaration order, so PATH is read here before the ScopedEnv below
  // changes it, and dir already exists when its path is used.
  const char* systemPath = std::getenv("PATH");
  // The fallback keeps sh and echo reachable when PATH was unset.
  testing::ScopedEnv path{"PATH", (dir / "bin" + ":" + (systemPath ? systemPath : "/usr/bin:/bin")).c_str()};
  EventLog log;
  testing::RecordingGui gui{log};
  testing::FakePrinter printer{log};
  PosixShell shell;
};

// Boxes accumulate across the three runs. The last stub writes a warning but exits 0, so only two
// texts are expected.
TEST_F(RealLprTest, StubThatFailsWithAndWithoutWords) {
  StubLpr("echo 'lpr: Error - The printer or class does not exist.' >&2\nexit 1\n");
  RunPrintCommand(kCommand, shell, gui);
  StubLpr("exit 2\n");
  RunPrintCommand(kCommand, shell, gui);
  StubLpr("echo 'lpr: only a warning' >&2\n");
  RunPrintCommand(kCommand, shell, gui);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "lpr: Error - The printer or class does not exist.",
                            "The print command \"lpr -POffice -o raw /tmp/0A1B\" failed with exit status 2.",
                        }));
}

// A raw print whose lpr fails keeps its file and returns normally after the box.
TEST_F(RealLprTest, RawPrintThatLprRefusesShowsTheBoxAndReturns) {
  // The stub echoes its fourth argument. The expected box below shows that argument is the path of
  // the saved raw file.
  StubLpr("echo \"lpr: refused $4\" >&2\nexit 1\n");
  printer.printers = {"Office"};
  fs::create_directories(dir / "spool");
  testing::ScopedEnv spool("TEMP", (dir / "spool").c_str());
  PrintRawData("RAW", printer, shell, gui);
  // Takes the first entry, relying on the raw print leaving exactly one file in the spool folder.
  const fs::path saved = fs::directory_iterator(dir / "spool")->path();
  EXPECT_EQ(testing::ReadFile(saved), "RAW");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"lpr: refused " + saved.string()});
}

// The real lpr with no CUPS server to reach: the box holds lpr's own words.
TEST_F(RealLprTest, RealLprWithoutAServerSpeaksForItself) {
  if (!fs::exists("/usr/bin/lpr")) GTEST_SKIP() << "lpr is not installed";
  testing::DeadLoopbackPort closed;
  // Points lpr at a port nothing listens on, so the real lpr fails to reach a server.
  testing::ScopedEnv server("CUPS_SERVER", ("127.0.0.1:" + std::to_string(closed.port())).c_str());
  testing::ScopedEnv home("HOME", dir.path().c_str());  // no client.conf of the user's
  testing::WriteFile(dir / "job", "RAW");
  RunPrintCommand("lpr -POffice -o raw " + (dir / "job"), shell, gui);
  ASSERT_EQ(gui.boxes.size(), 1u);
  // Only the prefix and the single line are checked, since the rest of the wording comes from lpr
  // itself; the second check shows the trailing newline was cut.
  EXPECT_EQ(gui.boxes[0].text.rfind("lpr: ", 0), 0u) << gui.boxes[0].text;
  EXPECT_EQ(gui.boxes[0].text.find('\n'), std::string::npos) << gui.boxes[0].text;
}

}  // namespace
}  // namespace zelt
