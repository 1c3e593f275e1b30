// Registration as the desktop's "tavrilo:" handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "mainform/registration.h"
#include "mainform/mainform.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

// The exact command lines, in order; the quoted handler command is one shell word.
const std::vector<std::string> kCommands = {
    "gconftool-2 -t string -s /desktop/gnome/url-handlers/tavrilo/command \"/usr/bin/zelt %U\"",
    "gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/needs_terminal false",
    "gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/enabled true",
    "update-desktop-database",
};

TEST(RegisterUrlHandler, RunsTheFourCommandsAndLooksOnlyAtTheFirst) {
  testing::EventLog log;
  testing::FakeShell shell(log);
  testing::RecordingGui gui(log);
  // The fake returns these wait statuses in order; 1 << 8 is exit code 1. Only the first status
  // decides anything, so the later failures produce no box.
  shell.statuses = {0, 1 << 8, 1 << 8, 1 << 8};
  RegisterUrlHandler(shell, gui);
  EXPECT_EQ(shell.commands, kCommands);
  EXPECT_TRUE(gui.boxes.empty());
}

TEST(RegisterUrlHandler, FirstCommandFailingShowsTheBoxAndRunsNothingElse) {
  // Exit code 1, exit code 127 (the shell's "not found") and a bare 9 (killed by signal 9, not
  // exited) all count as failure of the first command.
  for (int status : {1 << 8, 127 << 8, 9 /* killed by a signal */}) {
    testing::EventLog log;
    testing::FakeShell shell(log);
    testing::RecordingGui gui(log);
    shell.statuses = {status};
    RegisterUrlHandler(shell, gui);
    // Only the first command ran.
    EXPECT_EQ(shell.commands, std::vector<std::string>{kCommands[0]});
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].caption, "ZELT Error");
    EXPECT_EQ(gui.boxes[0].text, "ZELT could not register tavrilo protocol. gconftool-2 utility is required.");
    EXPECT_EQ(gui.boxes[0].type, MsgDlgType::mtError);
  }
}

// The real shell with stub tools first on PATH: the argv each tool receives.
class RegistrationWithStubs : public ::testing::Test {
 protected:
  // The stub folder is put ahead of PATH; the optional lets the ScopedEnv be made only once bin is
  // known, and it restores PATH when the fixture is destroyed.
  void SetUp() override {
    bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    log = dir / "argv.log";
    path.emplace("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  }
  void Stub(const std::string& tool, int exitCode) {
    const std::string script = bin + "/" + tool;
    testing::WriteFile(script, "#!/bin/sh\nprintf '[%s]' \"${0##*/}\" \"$@\" >> '" + log + "'; echo >> '" + log +
                                   "'\nexit " + std::to_string(exitCode) + "\n");
    chmod(script.c_str(), 0755);
  }
  testing::TempDir dir;
  std::string bin, log;
  std::optional<testing::ScopedEnv> path;
};

TEST_F(RegistrationWithStubs, EachToolGetsExactlyItsArguments) {
  Stub("gconftool-2", 0);
  Stub("update-desktop-database", 0);
  testing::EventLog events;
  testing::RecordingGui gui(events);
  PosixShell shell;
  RegisterUrlHandler(shell, gui);
  // "/usr/bin/zelt %U" arrives as one argument without its quotes.
  EXPECT_EQ(testing::ReadFile(log),
            "[gconftool-2][-t][string][-s][/desktop/gnome/url-handlers/tavrilo/command][/usr/bin/zelt %U]\n"
            "[gconftool-2][-t][bool][-s][/desktop/gnome/url-handlers/tavrilo/needs_terminal][false]\n"
            "[gconftool-2][-t][bool][-s][/desktop/gnome/url-handlers/tavrilo/enabled][true]\n"
            "[update-desktop-database]\n");
  EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(RegistrationWithStubs, MissingToolGivesTheBoxAndNothingElseRuns) {
  Stub("update-desktop-database", 0);
  // With only the stub folder on PATH, gconftool-2 cannot be found and the shell reports exit 127.
  testing::ScopedEnv onlyStubs("PATH", bin.c_str());  // no gconftool-2 anywhere
  testing::EventLog events;
  testing::RecordingGui gui(events);
  PosixShell shell;
  RegisterUrlHandler(shell, gui);
  ASSERT_EQ(gui.boxes.size(), 1u);
  EXPECT_EQ(gui.boxes[0].caption, "ZELT Error");
  // The log exists only if some stub ran, so its absence shows update-desktop-database was not
  // run.
  EXPECT_EQ(access(log.c_str(), F_OK), -1) << "update-desktop-database ran";
}

// Debian's real gconftool-2, on a private configuration source.
TEST(RegistrationWithGconf, TheThreeKeysReadBack) {
  if (access("/usr/bin/gconftool-2", X_OK) != 0) GTEST_SKIP() << "gconftool-2 is not installed";
  testing::TempDir dir;
  const std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  const std::string noop = bin + "/update-desktop-database";
  // A no-op update-desktop-database keeps the test from touching the real desktop database.
  testing::WriteFile(noop, "#!/bin/sh\nexit 0\n");
  chmod(noop.c_str(), 0755);
  testing::ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  // With HOME moved to the temporary folder, the keys are written and read under it.
  testing::ScopedEnv home("HOME", dir.path().c_str());
  testing::EventLog events;
  testing::RecordingGui gui(events);
  PosixShell shell;
  RegisterUrlHandler(shell, gui);
  EXPECT_TRUE(gui.boxes.empty());
  auto read = [&](const std::string& key) {
    const std::string out = dir / "out";
    // Each key is read back through the same shell, its output redirected into a file.
    shell.Run("gconftool-2 -g /desktop/gnome/url-handlers/tavrilo/" + key + " > " + out);
    return testing::ReadFile(out);
  };
  EXPECT_EQ(read("command"), "/usr/bin/zelt %U\n");
  EXPECT_EQ(read("needs_terminal"), "false\n");
  EXPECT_EQ(read("enabled"), "true\n");
}

}  // namespace
}  // namespace zelt
