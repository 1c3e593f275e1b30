// The command line and the dispatch table, with every action recorded.
#include "mainform/string_list.h"
#include "mainform/dispatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "mainform/mainform.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

// Every override records one string, in call order. When failOn is a prefix of that string, the
// call throws after it has been recorded.
class RecordingActions : public DispatchActions {
 public:
  std::vector<std::string> calls;
  std::string failOn;  // an action whose call raises, as an unhandled failure would
  void ShowAboutBox() override { Record("about"); }
  void CloseMainWindow() override { Record("close"); }
  void RunPrintJob(const std::string& url) override { Record("print " + url); }
  void RunPing(const std::string& url) override { Record("ping " + url); }
  void RunPrinterReport(const std::string& url) override { Record("printers " + url); }
  void RunVersionReport(const std::string& url) override { Record("version " + url); }
  void StoreSetting(const std::string& key, const std::string& value) override {
    Record("setting " + key + "=" + value);
  }
  void RegisterAsUrlHandler() override { Record("register"); }

 private:
  void Record(const std::string& call) {
    calls.push_back(call);
    // rfind with start 0 matches only at the front, so this is a prefix test. The call is pushed
    // first, which is why a failing call still appears in calls.
    if (!failOn.empty() && call.rfind(failOn, 0) == 0) throw Exception("failed: " + call);
  }
};

struct DispatchCase {
  const char* name;
  std::vector<std::string> params;
  std::vector<std::string> expected;
};

// Failures and the test list name the case rather than dumping its bytes.
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

const char kUrl[] = "https://web.example/jobs/get?id=7";

// Print links end with no "close", leaving that to the job. "-regProtocol" counts only alone and
// in this exact case. In the print link URL, a blank becomes %20 and "_" becomes %5F. A command
// link is cut at each single blank, so two blanks leave an empty piece and a tab or quotes split
// nothing.
std::vector<DispatchCase> Cases() {
  const std::string u = kUrl;
  return {
      {"NoArguments", {}, {"close"}},
      {"RegisterProtocolAlone", {"-regProtocol"}, {"register", "close"}},
      {"RegisterProtocolOtherCase", {"-regprotocol"}, {"close"}},
      {"RegisterProtocolBesideOthers", {"-regProtocol", "x"}, {"close"}},
      {"PrintLinkLeavesClosingToTheJob", {"tavrilo:" + u}, {"print " + u}},
      {"PrintLinkPrefixInCapitals", {"TAVRILO:" + u}, {"print " + u}},
      {"PrintLinkUrlIsEncoded", {"tavrilo:http://h/a b_c"}, {"print http://h/a%20b%5Fc"}},
      {"CommandLinkAbout", {"tavrilo:-about"}, {"about", "close"}},
      {"CommandLinkAboutInCapitalsMatchesNothing", {"tavrilo:-ABOUT"}, {"close"}},
      {"CommandLinkSplitKeepsEmptyPieces",
       {"tavrilo:-proxyHost:proxy.lan  -proxyPort:3128 tavrilo:" + u},
       {"setting ProxyHost=proxy.lan", "setting ProxyPort=3128", "print " + u}},
      {"CommandLinkSplitsOnlyAtBlanks",
       {"tavrilo:-proxyUser:a\tb -proxyPass:\"x y\""},
       {"setting ProxyUser=a\tb", "setting ProxyPass=\"x", "close"}},
      {"JobUrlHoldingUpdateIsOneUpdateEntry", {"tavrilo:http://h/get?x=-update:1"}, {"close"}},
      {"JobUrlHoldingPingIsSentAsPing",
       {"tavrilo:http://h/zeltping?a=1"},
       {"ping http://h/zeltping?a=1", "close"}},
      {"SeveralArgumentsAreNotSplit",
       {"-proxyHost:h", "tavrilo:-about"},
       {"setting ProxyHost=h", "print -about"}},
      {"ValueIsCutByWordLengthWhereverTheWordStands",
       {"x-getPrinters:http://h/p?a=1"},
       {"printers :http://h/p?a=1", "close"}},
      {"VersionReport", {"-getZeltVersion:http://h/v?a=1"}, {"version http://h/v?a=1", "close"}},
      {"PingKeepsTheWholeArgument", {"http://h/ZELTPING?a=1"}, {"ping http://h/ZELTPING?a=1", "close"}},
      {"AboutWithBlankIsIgnored", {" -about", "-about "}, {"close"}},
      {"PingThenAboutStillShowsTheBox", {"http://h/zeltping", "-about"},
       {"ping http://h/zeltping", "about", "close"}},
      {"UpdateStopsBeforeAPrintLink", {"-update:", "tavrilo:" + u}, {"close"}},
      {"PrintLinkThenAbout", {"tavrilo:" + u, "-about"}, {"print " + u, "about", "close"}},
      {"TwoPrintLinksInOrder", {"tavrilo:" + u, "tavrilo:http://h/2"}, {"print " + u, "print http://h/2"}},
      {"EmptyProxyValueStillGoesToTheSettings", {"-proxyHost:"}, {"setting ProxyHost=", "close"}},
      {"ProxyOptionsFoundWithoutRegardToCase",
       {"-PROXYPORT:8080", "-proxypass:s"},
       {"setting ProxyPort=8080", "setting ProxyPass=s", "close"}},
      {"UnknownAndEmptyEntriesAreIgnored", {"", "hello"}, {"close"}},
      {"LinkWithEmptyRest", {"tavrilo:"}, {"print ", }},
  };
}

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, CarriesOutTheEntriesInOrder) {
  RecordingActions actions;
  // The case's arguments run against fresh recording actions, and the recorded calls must match
  // the expected list exactly and in order.
  Dispatch(GetParam().params, actions);
  EXPECT_EQ(actions.calls, GetParam().expected);
}

// Each case's name becomes its test name, so names must stay made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DispatchTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty text gives no pieces at all, yet every delimiter marks a boundary. A leading, trailing or
// doubled blank therefore gives an empty piece, a NUL cuts like a blank, and quotes are not
// honoured.
TEST(SplitStrict, CutsAtEveryDelimiterAndNulOnly) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
      {"a  b", {"a", "", "b"}},
      {std::string("a\0b", 3), {"a", "b"}},
      {"\"a b\"", {"\"a", "b\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitStrict(c.text, ' '), c.pieces) << c.text;
}

TEST(Dispatch, AFailureNoActionHandlesLeavesTheRestUndone) {
  RecordingActions actions;
  actions.failOn = "setting ProxyHost";
  // The exception leaves Dispatch unhandled, so "-proxyPort" and "-about" are never carried out.
  EXPECT_THROW(Dispatch({"-proxyHost:h", "-proxyPort:1", "-about"}, actions), Exception);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"setting ProxyHost=h"});
}

// The main window's show handler around the dispatcher.
class FormShowTest : public ::testing::Test {
 protected:
  testing::FakePlatform fake;
  // Declared after fake, so the platform it is built from already exists.
  TfrmMain form{fake.platform};
};

// With no arguments the window gets the version caption and is hidden, only "close" is logged, and
// the exit code stays 0.
TEST_F(FormShowTest, WritesTheVersionAndHidesTheWindowFirst) {
  form.FormShow();
  EXPECT_EQ(fake.gui.versionCaption, "2.0.16.229");
  EXPECT_TRUE(fake.gui.hidden);
  EXPECT_EQ(fake.log, std::vector<std::string>{"close"});
  EXPECT_EQ(fake.gui.exitCode, 0);
}

TEST_F(FormShowTest, AboutBoxTextCaptionAndType) {
  // "-about" given twice still shows exactly one box.
  fake.gui.params = {"-about", "-about"};
  form.FormShow();
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  const auto& box = fake.gui.boxes[0];
  EXPECT_EQ(box.caption, "About Tavrilo for Linux");
  EXPECT_EQ(box.type, MsgDlgType::mtInformation);
  // The box text starts with this prefix and breaks lines only with "\r", exactly four of them,
  // never "\n".
  EXPECT_EQ(box.text.rfind("Tavrilo for Linux\rVersion: 2.0.16.229\r\r", 0), 0u) << box.text;
  EXPECT_EQ(box.text.find('\n'), std::string::npos);
  EXPECT_EQ(std::count(box.text.begin(), box.text.end(), '\r'), 4);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"box:About Tavrilo for Linux", "close"}));
}

TEST_F(FormShowTest, ClicksCloseTheWindow) {
  form.FormClick();
  form.Image1Click();
  EXPECT_EQ(fake.gui.closeCount, 2);
}

TEST_F(FormShowTest, RegistrationFailureShowsItsBoxThenCloses) {
  fake.gui.params = {"-regProtocol"};
  // A wait status whose exit code is 127 makes the registration fail. It gets its own box, yet the
  // window still closes with exit code 0.
  fake.shell.statuses = {127 << 8};
  form.FormShow();
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  EXPECT_EQ(fake.gui.boxes[0].caption, "ZELT Error");
  EXPECT_EQ(fake.log.back(), "close");
  EXPECT_EQ(fake.gui.exitCode, 0);
}

TEST_F(FormShowTest, UncaughtFailureEndsInOneErrorBoxAndExitStatus1) {
  testing::TempDir dir;
  const std::string blocker = dir / "file";
  testing::WriteFile(blocker, "");
  // XDG_CONFIG_HOME names a plain file, so the config folder cannot be made under it. Storing the
  // proxy host then fails and "-about" never runs, leaving one error box, exit status 1 and
  // termination.
  testing::ScopedEnv config("XDG_CONFIG_HOME", blocker.c_str());
  fake.gui.params = {"-proxyHost:proxy.lan", "-about"};
  form.FormShow();
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  EXPECT_EQ(fake.gui.boxes[0].caption, "Tavrilo Error");
  EXPECT_EQ(fake.gui.boxes[0].type, MsgDlgType::mtError);
  EXPECT_EQ(fake.gui.boxes[0].text,
            "Unable to create file \"" + blocker + "/Tavrilo for Linux/zelt.config\"\r\nReason: Not a directory");
  EXPECT_EQ(fake.gui.exitCode, 1);
  EXPECT_TRUE(fake.gui.Terminated());
}

}  // namespace
}  // namespace zelt
