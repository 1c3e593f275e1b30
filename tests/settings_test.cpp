/*
 * Tests AccessSetting and SettingsFilePath. Settings live as attributes of the CONFIG root element
 * of "Tavrilo for Linux/zelt.config" under XDG_CONFIG_HOME, or under HOME/.config when that is
 * empty or unset. An empty value reads, the lower-case value "delete" removes the attribute, and
 * any other value stores it; a write that changes nothing leaves the file alone, and a real change
 * writes the whole file out again with owner-only permissions. Bad files, locks, write failures,
 * locale character sets and the rule that a new ProxyHost drops the stored user and password are
 * checked case by case. The SettingsFile fixture points XDG_CONFIG_HOME at a temporary folder and
 * reads or writes the file directly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <clocale>
#include <filesystem>
#include <functional>

#include "mainform/settings.h"
#include "mainform/mainform.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scoped_locale.h"

namespace zelt {
namespace {

using testing::LockHolder;
using testing::ModeOf;
using testing::ReadFile;
using testing::ScopedLocale;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Every rewritten file begins with this declaration, even when the stored file had a different
// one.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The message of the zelt::Exception that `action` throws, or "(no error)".
std::string ErrorOf(const std::function<void()>& action) {
  // Only zelt::Exception is caught; any other exception escapes and fails the test.
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted so the result can be compared with an expected list whatever the directory order; used
  // to show that no temporary file was left behind.
  std::sort(names.begin(), names.end());
  return names;
}

// Inode, modification time and content together show that a file was neither rewritten in place
// nor replaced by a new one.
struct FileIdentity {
  ino_t inode;
  timespec mtime;
  std::string content;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st;
  // A missing file gives inode 0 and empty content.
  if (stat(path.c_str(), &st) != 0) return {0, {}, ""};
  return {st.st_ino, st.st_mtim, ReadFile(path)};
}

void ExpectSameFile(const FileIdentity& before, const std::string& path) {
  const FileIdentity after = IdentityOf(path);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(after.content, before.content);
}

class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().c_str()};
  // Every fixture test uses the folder and file under the temporary XDG_CONFIG_HOME.
  const std::string folder = dir / "Tavrilo for Linux";
  const std::string path = folder + "/zelt.config";

  void Store(const std::string& content) {
    std::filesystem::create_directory(folder);
    WriteFile(path, content);
  }
  std::string Stored() { return ReadFile(path); }
};

// A trailing slash is not doubled, a trailing backslash is kept with no slash added, an empty
// XDG_CONFIG_HOME counts as unset, and an empty or unset HOME leaves the relative path
// ".config/...".
TEST(SettingsFilePath, FollowsTheConfigurationFolderRules) {
  const struct {
    const char* xdg;
    const char* home;
    std::string path;
  } cases[] = {
      {"/tmp/cfg", "/home/user", "/tmp/cfg/Tavrilo for Linux/zelt.config"},
      {"/tmp/cfg/", nullptr, "/tmp/cfg/Tavrilo for Linux/zelt.config"},
      {"C:\\cfg\\", nullptr, "C:\\cfg\\Tavrilo for Linux/zelt.config"},
      {"", "/home/user", "/home/user/.config/Tavrilo for Linux/zelt.config"},
      {nullptr, "/home/user/", "/home/user/.config/Tavrilo for Linux/zelt.config"},
      {nullptr, "", ".config/Tavrilo for Linux/zelt.config"},
      {"", nullptr, ".config/Tavrilo for Linux/zelt.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(SettingsFilePath(), c.path) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// With both variables unset the path is relative, so it resolves against the working folder;
// .config is made first because only the last folder is created, and the working folder is
// restored afterwards.
TEST(AccessSetting, WithoutXdgOrHomeUsesConfigBelowTheWorkingFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / ".config");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  AccessSetting("ProxyHost", "proxy.local");
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(dir / ".config/Tavrilo for Linux/zelt.config"),
            std::string(kDeclaration) + "<CONFIG ProxyHost=\"proxy.local\"/>\n");
}

TEST_F(SettingsFile, ReadWithoutFileCreatesTheFolderButNoFile) {
  // A read of a missing file returns "" and makes the folder without making the file.
  EXPECT_EQ(AccessSetting("ProxyHost", ""), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
}

TEST_F(SettingsFile, FirstWriteGivesExactlyTwoLines) {
  // The first write returns "" and produces exactly the declaration and a self-closed CONFIG.
  EXPECT_EQ(AccessSetting("ProxyPort", "3128"), "");
  EXPECT_EQ(Stored(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG ProxyPort=\"3128\"/>\n");
  EXPECT_EQ(AccessSetting("ProxyPort", ""), "3128");
  EXPECT_EQ(AccessSetting("ProxyHost", ""), "");
}

// The file holds the proxy password in plain text.
TEST_F(SettingsFile, NewFileAndFolderAreTheUsersAloneWhateverTheUmask) {
  // Umask 0 would otherwise give 0777 and 0666, and 0277 would strip the owner's write bit, so
  // 0700 and 0600 in every case show both modes are forced.
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    // Removing the folder makes each case create it anew.
    std::filesystem::remove_all(folder);
    const mode_t old = umask(mask);
    AccessSetting("ProxyPass", "secret");
    umask(old);
    EXPECT_EQ(ModeOf(folder), "0700");
    EXPECT_EQ(ModeOf(path), "0600");
  }
}

TEST_F(SettingsFile, FolderThatExistsKeepsItsMode) {
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0755);
  const mode_t old = umask(022);
  AccessSetting("ProxyHost", "h");
  umask(old);
  // An existing folder keeps its 0755, while the file is still created 0600.
  EXPECT_EQ(ModeOf(folder), "0755");
  EXPECT_EQ(ModeOf(path), "0600");
}

TEST_F(SettingsFile, AttributesStandInNameOrderWhateverTheWriteOrder) {
  AccessSetting("ProxyUser", "u");
  AccessSetting("ProxyHost", "h");
  // Attributes are written in name order, not in the order of the calls.
  EXPECT_EQ(Stored(), std::string(kDeclaration) + "<CONFIG ProxyHost=\"h\" ProxyUser=\"u\"/>\n");
  AccessSetting("ProxyPort", "8080");
  AccessSetting("ProxyPass", "p");
  EXPECT_EQ(Stored(), std::string(kDeclaration) +
                          "<CONFIG ProxyHost=\"h\" ProxyPass=\"p\" ProxyPort=\"8080\" ProxyUser=\"u\"/>\n");
}

TEST_F(SettingsFile, SpecialCharactersAreEscapedAndReadBackUnchanged) {
  // Tab, newline and carriage return must be character references because an XML parser normalizes
  // literal ones in attribute values to spaces; the apostrophe stays as it is inside the
  // double-quoted value.
  const std::string value = "a\tb\nc\rd\"e&f<g>h'i";
  AccessSetting("ProxyPass", value);
  EXPECT_EQ(Stored(), std::string(kDeclaration) +
                          "<CONFIG ProxyPass=\"a&#x9;b&#xA;c&#xD;d&quot;e&amp;f&lt;g&gt;h'i\"/>\n");
  EXPECT_EQ(AccessSetting("ProxyPass", ""), value);
}

TEST_F(SettingsFile, OnlyLowerCaseDeleteDeletes) {
  // "Delete" and "DELETE" are stored as ordinary values; only the exact "delete" removes.
  AccessSetting("ProxyUser", "Delete");
  AccessSetting("ProxyPass", "DELETE");
  EXPECT_EQ(AccessSetting("ProxyUser", ""), "Delete");
  EXPECT_EQ(AccessSetting("ProxyPass", ""), "DELETE");
  EXPECT_EQ(AccessSetting("ProxyPass", "delete"), "");
  EXPECT_EQ(AccessSetting("ProxyUser", "delete"), "");
  // Once both attributes are gone, CONFIG is written self-closed with no attributes.
  EXPECT_EQ(Stored(), std::string(kDeclaration) + "<CONFIG/>\n");
  EXPECT_EQ(AccessSetting("ProxyUser", ""), "");
}

TEST_F(SettingsFile, NoChangeLeavesTheFileUntouched) {
  AccessSetting("ProxyHost", "h");
  const FileIdentity before = IdentityOf(path);
  // Writing the same value, deleting an absent key and reading all leave the file as it was.
  AccessSetting("ProxyHost", "h");
  AccessSetting("ProxyUser", "delete");
  AccessSetting("ProxyHost", "");
  ExpectSameFile(before, path);
}

TEST_F(SettingsFile, AChangeKeepsUnknownContent) {
  // The file holds a foreign declaration, a comment, extra attributes, a child element with
  // escaped text, a CDATA section and a processing instruction.
  Store("<?xml version=\"1.0\"?>\n<!-- mine -->\n<CONFIG Zeta=\"1\" A=\"&lt;x&gt;\" ProxyHost=\"old\">\n"
        "  <Child b=\"2\">text &amp; more</Child><![CDATA[raw <]]><?note keep?>\n</CONFIG>\n");
  AccessSetting("ProxyHost", "new");
  // The declaration is replaced and the whitespace-only text around the child is dropped, while
  // the comment, the attributes, the child, the CDATA section and the processing instruction are
  // written back in the form shown.
  EXPECT_EQ(Stored(), std::string(kDeclaration) +
                          "<!-- mine -->\n<CONFIG A=\"&lt;x&gt;\" Zeta=\"1\" ProxyHost=\"new\">"
                          "<Child b=\"2\">text &amp; more</Child><![CDATA[raw <]]><?note keep?></CONFIG>\n");
}

// A file that an older run left readable to all still holds the password.
TEST_F(SettingsFile, ReplacingKeepsTheOwnersPermissionsOnly) {
  // Group and other bits are dropped and the owner bits kept. With umask 022, 0604 would stay
  // 0604, so 0600 shows the function clears them itself; 0400 stays 0400 even though the file is
  // replaced.
  const struct {
    mode_t before;
    const char* after;
  } cases[] = {{0644, "0600"}, {0604, "0600"}, {0666, "0600"}, {0600, "0600"}, {0400, "0400"}, {0700, "0700"}};
  const mode_t old = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << c.before);
    // Each case starts again from a minimal file.
    Store("<CONFIG/>");
    chmod(path.c_str(), c.before);
    AccessSetting("ProxyHost", "h");
    EXPECT_EQ(ModeOf(path), c.after);
  }
  umask(old);
}

TEST_F(SettingsFile, SymbolicLinkStaysAndItsTargetChanges) {
  const std::string target = dir / "kept-elsewhere.config";
  WriteFile(target, "<CONFIG/>");
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(target, path);
  AccessSetting("ProxyHost", "h");
  // The link itself stays a link, and the new content lands in its target.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadFile(target), std::string(kDeclaration) + "<CONFIG ProxyHost=\"h\"/>\n");
}

TEST_F(SettingsFile, BadFilesFailEveryCallAndStayAsTheyWere) {
  // The file URI in parse messages percent-encodes the spaces of the folder name.
  const std::string uri = "file://" + dir.path() + "/Tavrilo%20for%20Linux/zelt.config";
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"<config ProxyHost=\"h\"/>", "XML file has wrong root element name"},
      {"<?xml version=\"1.0\"?>\n<OTHER/>\n", "XML file has wrong root element name"},
      {"", "In '" + uri + "' (line 1 pos 1): No document element found"},
      {"<CONFIG>\r\n<a x=\"\xC3\xA9\"></b>\n</CONFIG>", "In '" + uri + "' (line 2 pos 12): Start-end tags mismatch"},
  };
  for (const auto& c : cases) {
    Store(c.content);
    const FileIdentity before = IdentityOf(path);
    // A read, a delete and a write each fail with the same message.
    for (const char* value : {"", "delete", "h"})
      EXPECT_EQ(ErrorOf([&] { AccessSetting("ProxyHost", value); }), c.message) << c.content << " / " << value;
    // No failure touched the file or left another entry in the folder.
    ExpectSameFile(before, path);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"zelt.config"});
  }
}

TEST_F(SettingsFile, SomethingElseInThePlaceOfTheFileCannotBeOpened) {
  std::filesystem::create_directories(path);
  // A directory where the file belongs gives the open error, and so does a FIFO.
  EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", ""); }), "Unable to open file \"" + path + "\"");
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", ""); }), "Unable to open file \"" + path + "\"");
}

TEST(AccessSetting, MissingParentFolderReadsEmptyAndFailsToWrite) {
  TempDir dir;
  const std::string missing = dir / "missing";
  ScopedEnv xdg("XDG_CONFIG_HOME", missing.c_str());
  // With the XDG folder missing, a read returns "" and makes nothing, and a write fails without
  // making the missing parent.
  EXPECT_EQ(AccessSetting("ProxyHost", ""), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", "h"); }),
            "Unable to create file \"" + missing + "/Tavrilo for Linux/zelt.config\"");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(AccessSetting, ConfigurationFolderThatIsAFileFailsToWrite) {
  TempDir dir;
  const std::string blocker = dir / "blocker";
  WriteFile(blocker, "");
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.c_str());
  // The configuration folder is an ordinary file here, so reading finds nothing and writing fails.
  EXPECT_EQ(AccessSetting("ProxyHost", ""), "");
  EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", "h"); }),
            "Unable to create file \"" + blocker + "/Tavrilo for Linux/zelt.config\"");
}

TEST_F(SettingsFile, ControlCharactersAreRefusedAndTheFileStays) {
  AccessSetting("ProxyHost", "h");
  const FileIdentity before = IdentityOf(path);
  // Control characters other than tab, newline and carriage return cannot appear in XML 1.0, so
  // such values are refused and nothing is written.
  for (const char* value : {"a\x01", "\x08", "x\x0By", "\x0C", "\x1F"})
    EXPECT_EQ(ErrorOf([&] { AccessSetting("ProxyPass", value); }), "Illegal character");
  ExpectSameFile(before, path);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"zelt.config"});
}

TEST_F(SettingsFile, AnotherRunsLockFailsAtOnce) {
  AccessSetting("ProxyHost", "h");
  const FileIdentity before = IdentityOf(path);
  const auto start = std::chrono::steady_clock::now();
  {
    // While another holder has an exclusive lock, both reading and writing fail to open the file.
    LockHolder writer(path, LOCK_EX);
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", ""); }), "Unable to open file \"" + path + "\"");
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", "x"); }), "Unable to open file \"" + path + "\"");
  }
  {
    // Under a shared lock reading works, but every change fails as a create error.
    LockHolder reader(path, LOCK_SH);
    EXPECT_EQ(AccessSetting("ProxyHost", ""), "h");
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", "x"); }), "Unable to create file \"" + path + "\"");
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyHost", "delete"); }), "Unable to create file \"" + path + "\"");
  }
  // Both locks are met with failure at once, with no waiting, so the whole block takes well under
  // five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ExpectSameFile(before, path);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"zelt.config"});
  // Once the locks are released, writing works again.
  AccessSetting("ProxyHost", "x");
  EXPECT_EQ(AccessSetting("ProxyHost", ""), "x");
}

TEST_F(SettingsFile, WriteThatFailsPartWayLeavesTheOldFile) {
  AccessSetting("ProxyHost", "h");
  AccessSetting("ProxyPort", "3128");
  const std::string before = Stored();
  const pid_t child = fork();
  // The limit is set in a child process so it does not affect the test runner.
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    // A 4096-byte limit makes the 100000-byte value fail partway through the write.
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = ErrorOf([] { AccessSetting("ProxyPass", std::string(100000, 'x')); });
    // _exit leaves the child without running the test framework's exit handlers; exit status 0
    // means the expected message was thrown.
    _exit(message == "Unable to create file \"" + path + "\"" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The failed write left the old file and no partial file.
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"zelt.config"});
}

TEST_F(SettingsFile, TextIsConvertedFromAndToTheLocaleCharset) {
  {
    ScopedLocale utf8("C.UTF-8");
    AccessSetting("ProxyUser", "J\xC3\xA9r\xC3\xB4me");
    EXPECT_EQ(AccessSetting("ProxyUser", ""), "J\xC3\xA9r\xC3\xB4me");
    EXPECT_EQ(Stored(), std::string(kDeclaration) + "<CONFIG ProxyUser=\"J\xC3\xA9r\xC3\xB4me\"/>\n");
    // Under UTF-8, bytes that are not valid UTF-8 are refused with a message that names the
    // locale's character set.
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyPass", "\xFF\xFE"); }),
              "The value for the setting \"ProxyPass\" is not valid text in the character set of the locale "
              "(UTF-8).");
  }
  {
    testing::ScopedLatin1Locale latin1;
    // The stored UTF-8 value is read back converted to Latin-1.
    EXPECT_EQ(AccessSetting("ProxyUser", ""), "J\xE9r\xF4me");
    AccessSetting("ProxyPass", "\xA3 5");  // a pound sign
    EXPECT_EQ(AccessSetting("ProxyPass", ""), "\xA3 5");
  }
  // The Latin-1 value was stored as UTF-8, and both values are stored in UTF-8.
  EXPECT_EQ(Stored(),
            std::string(kDeclaration) + "<CONFIG ProxyPass=\"\xC2\xA3 5\" ProxyUser=\"J\xC3\xA9r\xC3\xB4me\"/>\n");
}

// A value that the locale cannot show is read as its stored bytes, so that
// requests go on working; writing one stays refused, and the file unchanged.
TEST_F(SettingsFile, StoredTextTheLocaleCannotShowIsReadAsStored) {
  {
    ScopedLocale utf8("C.UTF-8");
    AccessSetting("ProxyUser", "J\xC3\xA9r\xC3\xB4me");
    AccessSetting("ProxyPass", "5 \xE2\x82\xAC");  // a euro sign, which ISO-8859-1 lacks
    AccessSetting("ProxyHost", "proxy.lan");
  }
  const FileIdentity before = IdentityOf(path);
  {
    ScopedLocale ascii("C");
    // The "C" locale cannot show the stored value, so it comes back as its raw UTF-8 bytes.
    EXPECT_EQ(AccessSetting("ProxyUser", ""), "J\xC3\xA9r\xC3\xB4me");
    // Writing the same bytes under this locale is still refused, even though they equal the stored
    // value.
    EXPECT_EQ(ErrorOf([] { AccessSetting("ProxyUser", "J\xC3\xA9r\xC3\xB4me"); }),
              "The value for the setting \"ProxyUser\" is not valid text in the character set of the locale "
              "(ANSI_X3.4-1968).");
    testing::FakePlatform fake;
    TfrmMain form{fake.platform};
    // A ping sends the raw stored user as the proxy user without showing any box.
    form.Ping("http://web.lan/p?zeltping=1");
    ASSERT_EQ(fake.http.requests.size(), 1u);
    EXPECT_EQ(fake.http.requests[0].proxyUser, "J\xC3\xA9r\xC3\xB4me");
    EXPECT_TRUE(fake.gui.boxes.empty());
  }
  {
    testing::ScopedLatin1Locale latin1;
    // Latin-1 has no form for the stored euro sign, so that value is read back as stored, while
    // the user converts.
    EXPECT_EQ(AccessSetting("ProxyPass", ""), "5 \xE2\x82\xAC");
    EXPECT_EQ(AccessSetting("ProxyUser", ""), "J\xE9r\xF4me");
  }
  ExpectSameFile(before, path);
}

// Each case starts from a file that holds ProxyHost "proxy.lan" (or no host),
// a user and a password, then carries out the settings calls in order.
TEST_F(SettingsFile, ChangingTheStoredProxyHostForgetsItsCredentials) {
  // The stored file always holds this port, password and user after the optional host.
  const std::string credentials = " ProxyPass=\"pw\" ProxyPort=\"3128\" ProxyUser=\"me\"/>\n";
  const struct {
    const char* name;
    bool hostStored;
    std::vector<std::pair<std::string, std::string>> calls;
    std::string stored;
  } cases[] = {
      {"another host", true, {{"ProxyHost", "evil.example"}},
       "<CONFIG ProxyHost=\"evil.example\" ProxyPort=\"3128\"/>\n"},
      {"the host in another letter case", true, {{"ProxyHost", "Proxy.lan"}},
       "<CONFIG ProxyHost=\"Proxy.lan\" ProxyPort=\"3128\"/>\n"},
      {"delete", true, {{"ProxyHost", "delete"}}, "<CONFIG ProxyPort=\"3128\"/>\n"},
      {"the same host again", true, {{"ProxyHost", "proxy.lan"}}, "<CONFIG ProxyHost=\"proxy.lan\"" + credentials},
      {"a read of the host", true, {{"ProxyHost", ""}}, "<CONFIG ProxyHost=\"proxy.lan\"" + credentials},
      {"the first host", false, {{"ProxyHost", "proxy.lan"}}, "<CONFIG ProxyHost=\"proxy.lan\"" + credentials},
      {"delete with no host", false, {{"ProxyHost", "delete"}}, "<CONFIG" + credentials},
      {"another key", true, {{"ProxyPort", "8080"}},
       "<CONFIG ProxyHost=\"proxy.lan\" ProxyPass=\"pw\" ProxyPort=\"8080\" ProxyUser=\"me\"/>\n"},
      {"new credentials after the new host", true,
       {{"ProxyHost", "other.lan"}, {"ProxyUser", "u2"}, {"ProxyPass", "p2"}},
       "<CONFIG ProxyHost=\"other.lan\" ProxyPass=\"p2\" ProxyPort=\"3128\" ProxyUser=\"u2\"/>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its starting file, with or without ProxyHost.
    Store(std::string(kDeclaration) + "<CONFIG" + (c.hostStored ? " ProxyHost=\"proxy.lan\"" : "") + credentials);
    for (const auto& [key, value] : c.calls) AccessSetting(key, value);
    EXPECT_EQ(Stored(), std::string(kDeclaration) + c.stored);
  }
}

// What the host is compared with is the text as stored: the bytes of the
// locale's text converted to UTF-8.
TEST_F(SettingsFile, TheSameHostInTheLocalesCharsetKeepsTheCredentials) {
  testing::ScopedLatin1Locale latin1;
  // The stored host is UTF-8; the Latin-1 value written below converts to the same bytes.
  Store(std::string(kDeclaration) + "<CONFIG ProxyHost=\"pr\xC3\xB6xy\" ProxyUser=\"me\"/>\n");
  AccessSetting("ProxyHost", "pr\xF6xy");
  // The conversion made the host equal to the stored one, so the user stayed.
  EXPECT_EQ(AccessSetting("ProxyUser", ""), "me");
}

}  // namespace
}  // namespace zelt
