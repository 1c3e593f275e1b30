/*
 * Test doubles for the program's HTTP client, socket, converter turn, printer canvas and picture
 * loader, plus file, directory and environment helpers. The client, socket, canvas and turn fakes
 * hold a reference to the object that made them, append what they are asked to its shared event
 * log and counters, and read scripted behaviour from it, such as queued replies, failure flags and
 * refusal text. A test can thus check the order of calls across several fakes in one log. The
 * owner must outlive every fake it creates.
 */
#include "tests/support/doubles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/exceptions.h"

namespace zelt::testing {

class FakeHttpClient : public HttpClient {
 public:
  explicit FakeHttpClient(FakeHttpClientFactory& owner) : owner_(owner) {}
  // Counting and logging the free lets tests check that each client is released, and whether that
  // happens before or after it is closed.
  ~FakeHttpClient() override {
    ++owner_.freed;
    owner_.log_.push_back("http:free");
  }
  int32_t Get(const std::string& url) override {
    // Snapshots the proxy and compression settings as they stand at this request;
    // certificateAccepted starts false.
    SentRequest request{url, UseHTTPProxy, HTTPProxyHost, HTTPProxyPort(), HTTPProxyUsername,
                        HTTPProxyPassword, UseCompression, false};
    // The callback gets a fixed certificate whose subject and issuer are equal, and may set
    // certificateAccepted through the reference; the request is stored afterwards, so it keeps
    // that decision.
    if (OnCertificateValidate) OnCertificateValidate(X509Certificate{"CN=test", "CN=test"}, request.certificateAccepted);
    owner_.requests.push_back(request);
    owner_.log_.push_back("http:get " + url);
    FakeReply reply;
    // With no scripted reply left, a default FakeReply is used.
    if (!owner_.replies.empty()) {
      reply = owner_.replies.front();
      owner_.replies.pop_front();
    }
    // A scripted error throws before any of the body is written.
    if (!reply.error.empty()) throw EHttpError(reply.error);
    // A piece of zero means the whole body in one Write; a 10-byte body with piece 4 is written as
    // 4, 4 and 2 bytes.
    const size_t piece = reply.piece ? reply.piece : reply.body.size();
    // Without an Output the body is dropped and only the status is returned.
    for (size_t at = 0; Output && at < reply.body.size(); at += piece)
      if (!Output->Write(reply.body.data() + at, std::min(piece, reply.body.size() - at)))
        throw EHttpError("Failure writing output to destination");
    return reply.status;
  }
  void Close(bool) override {
    ++owner_.closed;
    owner_.log_.push_back("http:close");
  }

 private:
  FakeHttpClientFactory& owner_;
};

std::unique_ptr<HttpClient> FakeHttpClientFactory::Create() {
  ++created;
  log_.push_back("http:create");
  return std::make_unique<FakeHttpClient>(*this);
}

class FakeSocket : public Socket {
 public:
  explicit FakeSocket(FakeSocketFactory& owner) : owner_(owner) {}
  ~FakeSocket() override { owner_.log_.push_back("socket:free"); }
  void SetAddress(const std::string& host) override { owner_.address = host; }
  void SetPort(int port) override { owner_.port = port; }
  int Connect(int timeoutMs) override {
    owner_.log_.push_back("socket:connect " + std::to_string(timeoutMs));
    // A lookup failure is scripted as an ESocketError thrown from Connect; otherwise the scripted
    // connectResult is returned.
    if (owner_.resolveFails) throw ESocketError(-2, "Name or service not known");
    return owner_.connectResult;
  }
  void Send(const char* data, size_t size, size_t& sent) override {
    owner_.log_.push_back("socket:send");
    if (owner_.sendFails) throw ESocketError(32, "Broken pipe");
    owner_.sent.append(data, size);
    // Every send is reported as complete.
    sent = size;
  }
  // Logged as Send is: the program sends one way or the other.
  void SendFile(int fd, uint64_t offset, size_t size, size_t& sent) override {
    owner_.log_.push_back("socket:send");
    if (owner_.sendFails) throw ESocketError(32, "Broken pipe");
    std::string bytes(size, '\0');
    // A short read of the given range throws runtime_error, marking a broken test setup rather
    // than a socket error for the program to handle.
    if (pread(fd, bytes.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
      throw std::runtime_error("the fake socket could not read the file it was given");
    owner_.sent += bytes;
    // Both send paths log the same entry, so this flag is how a test tells a file send from a
    // buffer send.
    owner_.sentFromFile = true;
    sent = size;
  }
  void Close(bool) override { owner_.log_.push_back("socket:close"); }

 private:
  FakeSocketFactory& owner_;
};

std::unique_ptr<Socket> FakeSocketFactory::Create() {
  ++created;
  log_.push_back("socket:create");
  return std::make_unique<FakeSocket>(*this);
}

namespace {

class LoggedTurn : public ConverterTurn {
 public:
  explicit LoggedTurn(EventLog& log) : log_(log) {}
  ~LoggedTurn() override { log_.push_back("turn:end"); }

 private:
  EventLog& log_;
};

}  // namespace

std::unique_ptr<ConverterTurn> FakeConverterProfile::TakeTurn() {
  log_.push_back("turn:take");
  // A refusal throws before any turn exists, so the log shows "turn:take" with no "turn:end" after
  // it.
  if (!refusal.empty()) throw EConverterProfile(refusal);
  return std::make_unique<LoggedTurn>(log_);
}

std::string FakeShell::RawPrintFor(const std::string& printer) const {
  // Exactly one command must have been run; anything else returns a descriptive string that cannot
  // equal the expected content.
  if (commands.size() != 1) return "not one command but " + std::to_string(commands.size());
  std::smatch m;
  // The command must be a raw lpr job to this printer; its file argument is captured and that
  // file's bytes are returned, and ReadFile throws if the file is gone.
  if (!std::regex_match(commands[0], m, std::regex("lpr -P" + printer + " -o raw (\\S+)")))
    return "another command: " + commands[0];
  return ReadFile(m[1]);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Whether the variable existed is kept apart from its value, so the destructor can tell an
  // absent variable from an empty one.
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  // A null value means the variable is unset for the object's lifetime.
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "zelt-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are added first so remove_all can enter and delete directories a test made
  // unreadable or unwritable; errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TurnIsHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The non-blocking lock fails with EWOULDBLOCK only while another holder has the lock; if this
  // call gets it instead, closing the descriptor releases it, and a missing file counts as not
  // held.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::string ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  char text[8];
  // The mask keeps setuid, setgid and sticky bits as well as permissions, giving text such as
  // "0600"; lstat reports a symlink's own mode, not its target's.
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

namespace {

class FakePicture : public Picture {
 public:
  FakePicture(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

 private:
  int32_t width_;
  int32_t height_;
};

}  // namespace

void FakePrinter::BeginDoc() {
  log_.push_back("begin " + title);
  // The begin is logged before the failure check, so a failed begin still shows in the log.
  if (beginFails) throw EPrinter("The printer could not begin the document");
}

void FakePrinter::RecordingCanvas::StretchDraw(const Rect& rect, const Picture& picture) {
  owner_.log_.push_back("draw " + std::to_string(picture.Width()) + "x" + std::to_string(picture.Height()) + " " +
                        std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                        std::to_string(rect.right) + "," + std::to_string(rect.bottom));
  // A failing draw is still logged but is not added to drawn.
  if (owner_.drawFails) throw EPrinter("The printer could not draw the picture");
  owner_.drawn.push_back(rect);
}

std::unique_ptr<Picture> FakePictureLoader::LoadFromFile(const std::string& path) {
  log_.push_back("load " + path);
  auto found = sizes.find(path);
  // An unknown path throws EInvalidGraphic, after the load has already been logged.
  if (found == sizes.end()) throw EInvalidGraphic("Unable to load the picture \"" + path + "\"");
  return std::make_unique<FakePicture>(found->second.width, found->second.height);
}

}  // namespace zelt::testing
