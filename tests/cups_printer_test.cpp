// The printer object against a real, private cupsd.
#include "platform/cups_printer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/isolated_cupsd.h"

namespace zelt::testing {
namespace {

using Names = std::vector<std::string>;

class CupsPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // IsolatedCupsd reports a non-empty reason when a private cupsd cannot run here, and the test
    // is then skipped rather than failed.
    if (auto reason = IsolatedCupsd::UnavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
  }

  // libcups keeps the server and the home folder it found per thread, so a
  // fresh thread reads the list with this test's environment.
  static const Names& LoadInFreshThread(CupsPrinter& printer) {
    // The first call runs on a new thread, so libcups starts from this test's server and HOME. The
    // second call, on the calling thread, only hands back the list the object already kept, as the
    // first test shows.
    std::thread([&] { printer.Printers(); }).join();
    return printer.Printers();
  }

  // Declared before homeEnv_, so the folder exists before HOME points at it, and HOME is restored
  // before the folder goes.
  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
};

TEST_F(CupsPrinterTest, ListsTheDefaultFirstThenTheOthersInCupsOrderAndKeepsTheListForTheRun) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}, {"zeta"}}, "beta");
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  // "beta" is the default, so it leads, and the others follow as CUPS gives them: beta, alpha,
  // zeta.
  EXPECT_EQ(LoadInFreshThread(printer), (Names{"beta", "alpha", "zeta"}));

  // The new queue would sort first, but the object read its list once already, so the second read
  // still yields the same three names.
  cupsd.Lpadmin({"-p", "aardvark", "-E", "-v", "socket://127.0.0.1:9", "-m", "raw"});
  EXPECT_EQ(LoadInFreshThread(printer), (Names{"beta", "alpha", "zeta"}));
}

TEST_F(CupsPrinterTest, ListsEachQueueOnceAndPutsTheQueueOfADefaultInstanceFirst) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}, {"zeta"}}, "beta");
  ScopedCupsServer server(cupsd.Server());
  std::filesystem::create_directory(home_ / ".cups");
  // The instance "zeta/draft" is the default, so its queue "zeta" comes first. The instance
  // "alpha/twice" adds no second "alpha" entry.
  WriteFile(home_ / ".cups/lpoptions", "Dest alpha/twice copies=2\nDefault zeta/draft\n");
  CupsPrinter printer;
  EXPECT_EQ(LoadInFreshThread(printer), (Names{"zeta", "alpha", "beta"}));
}

TEST_F(CupsPrinterTest, WithoutPrintersTheListAndTheNameAreEmpty) {
  IsolatedCupsd cupsd;
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  EXPECT_EQ(LoadInFreshThread(printer), Names{});
  EXPECT_EQ(printer.PrinterName(), "");
  // -1 means the default and is accepted on an empty list, while 0 is already past the end.
  EXPECT_NO_THROW(printer.SetPrinterIndex(-1));
  EXPECT_THROW(printer.SetPrinterIndex(0), EPrinter);
}

TEST_F(CupsPrinterTest, SelectsByPositionWithMinusOneStandingForTheDefault) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}, {"zeta"}}, "beta");
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  LoadInFreshThread(printer);
  // Before any selection the position is -1 and the name is the default's.
  EXPECT_EQ(printer.PrinterIndex(), -1);
  EXPECT_EQ(printer.PrinterName(), "beta");

  printer.SetPrinterIndex(2);
  EXPECT_EQ(printer.PrinterName(), "zeta");
  EXPECT_NO_THROW(printer.SetPrinterIndex(2));
  EXPECT_EQ(printer.PrinterIndex(), 2);

  printer.SetPrinterIndex(-1);
  EXPECT_EQ(printer.PrinterIndex(), -1);
  EXPECT_EQ(printer.PrinterName(), "beta");
}

TEST_F(CupsPrinterTest, APositionOutsideTheListRaisesAndKeepsTheSelection) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  LoadInFreshThread(printer);
  printer.SetPrinterIndex(1);
  // With two queues, 2 is one past the end, -2 is below the -1 that means default, and 1000 is far
  // out. Each must raise an error naming the position, and position 1 ("beta") must stay selected.
  for (int index : {2, -2, 1000}) {
    try {
      printer.SetPrinterIndex(index);
      ADD_FAILURE() << "position " << index << " was accepted";
    } catch (const EPrinter& error) {
      EXPECT_NE(std::string(error.what()).find(std::to_string(index)), std::string::npos) << error.what();
    }
    EXPECT_EQ(printer.PrinterIndex(), 1);
    EXPECT_EQ(printer.PrinterName(), "beta");
  }
}

TEST_F(CupsPrinterTest, SelectingAQueueByNameAddsOneInstalledAfterTheListWasRead) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  LoadInFreshThread(printer);

  // A known name selects its position. An unknown name such as "late" is appended to the kept list
  // and selected, here at position 2.
  printer.SelectQueue("beta");
  EXPECT_EQ(printer.PrinterIndex(), 1);
  printer.SelectQueue("late");
  EXPECT_EQ(printer.Printers(), (Names{"alpha", "beta", "late"}));
  EXPECT_EQ(printer.PrinterIndex(), 2);
  EXPECT_EQ(printer.PrinterName(), "late");
}

// A loopback port where no CUPS answers: closed, dropping connection attempts
// (a full accept queue), or accepting and then silent.
class DeadServer {
 public:
  // Each kind fails in its own way. kClosed refuses the connection, kDropping never completes the
  // handshake, and kSilent completes it and then never answers.
  enum Kind { kClosed, kDropping, kSilent };
  explicit DeadServer(Kind kind) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zero-filled, so the port is 0 and the kernel picks a free loopback port,
    // which getsockname then reads back.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (kind == kClosed) return;  // bound, never listening: refused, and no one else's
    // A backlog of 0 lets very few connections queue. With 16, kSilent completes handshakes that
    // nothing ever accepts or answers.
    listen(listener_, kind == kDropping ? 0 : 16);
    // Connections nobody accepts fill the queue; further attempts go unanswered.
    for (int i = 0; kind == kDropping && i < 3; ++i) {
      // Non-blocking, so each filler's connect returns at once instead of waiting on the queue it
      // fills.
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~DeadServer() {
    for (int filler : fillers_) close(filler);
    if (listener_ >= 0) close(listener_);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(CupsPrinterUnreachableTest, WhenNoCupsAnswersTheListIsEmptySoon) {
  for (auto kind : {DeadServer::kClosed, DeadServer::kDropping, DeadServer::kSilent}) {
    DeadServer dead(kind);
    ScopedCupsServer server(dead.Server());
    CupsPrinter printer;
    const auto start = std::chrono::steady_clock::now();
    // The list is loaded on a fresh thread, so libcups uses this loop's server, and the thread is
    // joined before the time is taken. The 8 second bound then covers the whole failed lookup.
    std::thread([&] { printer.Printers(); }).join();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(printer.Printers(), Names{}) << "server kind " << kind;
    EXPECT_EQ(printer.PrinterName(), "") << "server kind " << kind;
    EXPECT_LT(waited, std::chrono::seconds(8)) << "server kind " << kind;
  }
}

}  // namespace
}  // namespace zelt::testing
