#include "platform/posix_socket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/spool_file.h"
#include "tests/support/doubles.h"
#include "tests/support/loopback_listener.h"

namespace zelt {
namespace {

using testing::LoopbackListener;

constexpr int kTimeoutMs = 1500;
// The program's stall time, shortened; the slow printer below takes in bytes
// far more often than this.
constexpr std::chrono::milliseconds kShortStall(600);

std::unique_ptr<Socket> SocketTo(const std::string& host, int port,
                                 std::chrono::milliseconds stallTime = kPrinterStallTime) {
  std::unique_ptr<Socket> socket = PosixSocketFactory(stallTime).Create();
  socket->SetAddress(host);
  socket->SetPort(port);
  return socket;
}

// Bytes that show any reordering, loss or repetition.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  return data;
}

TEST(PosixSocketTest, DeliversExactBytesEvenWhenClosedRightAfterSending) {
  struct Case {
    const char* host;
    std::string data;
  };
  // Several MiB outrun the kernel's buffers, so sending takes many partial writes
  // and much is still in flight when the forced close comes.
  const std::vector<Case> cases = {
      {"127.0.0.1", std::string("ESC\x1b@ with a NUL\0 inside", 25)},
      {"localhost", Pattern(1000)},
      {"127.0.0.1", Pattern(12 * 1024 * 1024 + 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ", " + std::to_string(c.data.size()) + " bytes");
    LoopbackListener printer;
    printer.AcceptAndRead();
    auto socket = SocketTo(c.host, printer.port());
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    size_t sent = 99;
    socket->Send(c.data.data(), c.data.size(), sent);
    socket->Close(true);
    EXPECT_EQ(sent, c.data.size());
    EXPECT_TRUE(printer.Received() == c.data) << "the printer did not receive the bytes unchanged";
  }
}

TEST(PosixSocketTest, ConnectsOverIpv6) {
  LoopbackListener printer(AF_INET6);
  if (!printer.listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  printer.AcceptAndRead();
  auto socket = SocketTo("::1", printer.port());
  ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
  size_t sent = 0;
  socket->Send("job", 3, sent);
  socket->Close(true);
  EXPECT_EQ(printer.Received(), "job");
}

TEST(PosixSocketTest, RefusedPortGivesConnectionRefused) {
  testing::DeadLoopbackPort dead;
  auto socket = SocketTo("127.0.0.1", dead.port());
  EXPECT_EQ(socket->Connect(kTimeoutMs), ECONNREFUSED);
}

TEST(PosixSocketTest, PeerThatNeverAnswersTimesOutAfterTheGivenTime) {
  // A listener whose queue is full silently drops further connection requests.
  LoopbackListener printer(AF_INET, 0);
  std::vector<std::unique_ptr<Socket>> queued;
  int code = 0;
  auto started = std::chrono::steady_clock::now();
  while (code == 0 && queued.size() < 16) {
    queued.push_back(SocketTo("127.0.0.1", printer.port()));
    started = std::chrono::steady_clock::now();
    code = queued.back()->Connect(300);
  }
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, ETIMEDOUT);
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST(PosixSocketTest, UnresolvableHostRaisesTheResolversError) {
  // Neither name is sent to a name server: the resolver rejects both itself.
  for (const char* host : {"no such printer.invalid", ""}) {
    SCOPED_TRACE(std::string("host \"") + host + "\"");
    auto socket = SocketTo(host, 9100);
    try {
      socket->Connect(kTimeoutMs);
      ADD_FAILURE() << "no error raised";
    } catch (const ESocketError& e) {
      EXPECT_NE(e.ErrorCode(), 0);
      EXPECT_STREQ(e.what(), gai_strerror(e.ErrorCode()));
    }
  }
}

TEST(PosixSocketTest, PortOutsideTheRangeIsRefusedAndReachesNoService) {
  LoopbackListener printer;
  // The last one would wrap round to the listener's port if passed on as it is.
  for (int port : {0, -1, 65536, printer.port() + 65536}) {
    SCOPED_TRACE("port " + std::to_string(port));
    auto socket = SocketTo("127.0.0.1", port);
    EXPECT_EQ(socket->Connect(kTimeoutMs), EINVAL);
  }
  EXPECT_FALSE(printer.ConnectionWaiting(100));
}

TEST(PosixSocketTest, PeerClosingEarlyRaisesInsteadOfEndingTheProcess) {
  // A peer that is gone before the job starts leaves the connection half
  // closed, where a send fails with EPIPE, which would also raise SIGPIPE; one
  // that goes away in the middle of the job resets the connection.
  struct Case {
    size_t readBeforeClose;
    bool closedBeforeSending;
  };
  // Far more than the kernel buffers, so sending is still going on at the close.
  const std::string job = Pattern(64 * 1024 * 1024);
  for (const Case& c : {Case{0, true}, Case{16, false}}) {
    SCOPED_TRACE("peer reads " + std::to_string(c.readBeforeClose) + " bytes");
    LoopbackListener printer;
    printer.AcceptAndRead(c.readBeforeClose);
    auto socket = SocketTo("127.0.0.1", printer.port());
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    if (c.closedBeforeSending) printer.Received();
    size_t sent = 0;
    try {
      socket->Send(job.data(), job.size(), sent);
      ADD_FAILURE() << "a job cut short was reported as sent";
    } catch (const ESocketError& e) {
      EXPECT_TRUE(e.ErrorCode() == EPIPE || e.ErrorCode() == ECONNRESET) << e.ErrorCode();
      EXPECT_STREQ(e.what(), SystemErrorText(e.ErrorCode()).c_str());
    }
    EXPECT_LT(sent, job.size());
    EXPECT_EQ(printer.Received().size(), c.readBeforeClose);
  }
}

TEST(PosixSocketTest, SendingWithoutConnectionRaises) {
  LoopbackListener printer;
  printer.AcceptAndRead();
  auto socket = SocketTo("127.0.0.1", printer.port());
  size_t sent = 0;
  EXPECT_THROW(socket->Send("x", 1, sent), ESocketError);
  ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
  socket->Close(true);
  try {
    socket->Send("x", 1, sent);
    ADD_FAILURE() << "sending after the close raised nothing";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOTCONN);
  }
  EXPECT_EQ(printer.Received(), "");
}

// A spool file holding `bytes` after a few others, which a send must skip.
std::unique_ptr<SpoolFile> SpoolAfterFourBytes(const std::string& folder, const std::string& bytes) {
  auto spool = SpoolFile::Create(folder);
  if (!spool || !spool->Append("skip", 4) || !spool->Append(bytes.data(), bytes.size()))
    throw std::runtime_error("no spool file");
  return spool;
}

TEST(PosixSocketTest, SendsARangeOfAFileExactly) {
  testing::TempDir folder;
  for (size_t size : {size_t{0}, size_t{25}, size_t{12 * 1024 * 1024 + 17}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string job = Pattern(size);
    auto spool = SpoolAfterFourBytes(folder.path(), job);
    LoopbackListener printer;
    printer.AcceptAndRead();
    auto socket = SocketTo("127.0.0.1", printer.port());
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    size_t sent = 99;
    socket->SendFile(spool->fd(), 4, size, sent);
    socket->Close(true);
    EXPECT_EQ(sent, size);
    EXPECT_TRUE(printer.Received() == job) << "the printer did not receive the bytes unchanged";
  }
}

TEST(PosixSocketTest, SendingAFileToAPeerThatClosesEarlyRaisesInsteadOfEndingTheProcess) {
  testing::TempDir folder;
  const std::string job = Pattern(64 * 1024 * 1024);
  auto spool = SpoolAfterFourBytes(folder.path(), job);
  for (size_t readBeforeClose : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE("peer reads " + std::to_string(readBeforeClose) + " bytes");
    LoopbackListener printer;
    printer.AcceptAndRead(readBeforeClose);
    auto socket = SocketTo("127.0.0.1", printer.port());
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    if (readBeforeClose == 0) printer.Received();
    size_t sent = 0;
    try {
      socket->SendFile(spool->fd(), 4, job.size(), sent);
      ADD_FAILURE() << "a job cut short was reported as sent";
    } catch (const ESocketError& e) {
      EXPECT_TRUE(e.ErrorCode() == EPIPE || e.ErrorCode() == ECONNRESET) << e.ErrorCode();
      EXPECT_STREQ(e.what(), SystemErrorText(e.ErrorCode()).c_str());
    }
    EXPECT_LT(sent, job.size());
    EXPECT_EQ(printer.Received().size(), readBeforeClose);
  }
}

// Sends the job from memory or from a spool file that holds it after four
// other bytes, as the program sends a section.
void SendJob(Socket& socket, const std::string& job, const SpoolFile* spool, size_t& sent) {
  if (spool)
    socket.SendFile(spool->fd(), 4, job.size(), sent);
  else
    socket.Send(job.data(), job.size(), sent);
}

TEST(PosixSocketTest, PrinterThatNeverReadsEndsTheSendWithATimeout) {
  // Far more than the buffers on both sides hold. On its own the send would
  // wait for ever; the printer lets go after some seconds, which would end it
  // with another error.
  testing::TempDir folder;
  const std::string job = Pattern(64 * 1024 * 1024);
  auto spool = SpoolAfterFourBytes(folder.path(), job);
  for (const SpoolFile* from : std::vector<const SpoolFile*>{nullptr, spool.get()}) {
    SCOPED_TRACE(from ? "from a file" : "from memory");
    LoopbackListener printer;
    printer.ShrinkReceiveBuffer();
    printer.AcceptAndStall();
    auto socket = SocketTo("127.0.0.1", printer.port(), kShortStall);
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    size_t sent = 0;
    try {
      SendJob(*socket, job, from, sent);
      ADD_FAILURE() << "a job the printer never took was reported as sent";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.ErrorCode(), ETIMEDOUT) << e.what();
      EXPECT_STREQ(e.what(), SystemErrorText(ETIMEDOUT).c_str());
    }
    EXPECT_LT(sent, job.size());
    socket->Close(true);
    EXPECT_EQ(printer.Received(), "");
  }
}

TEST(PosixSocketTest, PrinterThatKeepsReadingSlowlyGetsTheWholeJob) {
  // For several stall times it takes in a little at a time: never a stall, but
  // far too little to make room in the sender's buffer meanwhile.
  testing::TempDir folder;
  const std::string job = Pattern(8 * 1024 * 1024);
  auto spool = SpoolAfterFourBytes(folder.path(), job);
  for (const SpoolFile* from : std::vector<const SpoolFile*>{nullptr, spool.get()}) {
    SCOPED_TRACE(from ? "from a file" : "from memory");
    LoopbackListener printer;
    printer.ShrinkReceiveBuffer();
    printer.AcceptAndReadSlowly(512, 20, 64 * 1024);
    auto socket = SocketTo("127.0.0.1", printer.port(), kShortStall);
    ASSERT_EQ(socket->Connect(kTimeoutMs), 0);
    size_t sent = 0;
    EXPECT_NO_THROW(SendJob(*socket, job, from, sent));
    socket->Close(true);
    EXPECT_EQ(sent, job.size());
    EXPECT_TRUE(printer.Received() == job) << "the printer did not receive the bytes unchanged";
  }
}

}  // namespace
}  // namespace zelt
