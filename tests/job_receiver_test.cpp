// A job's body cut into its sections while it arrives.
#include "mainform/job_receiver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Printer data that shows any loss, repetition or reordering.
std::string Pattern(size_t size) {
  // Each byte depends on its position: byte 0 is 0, byte 1 is 131, and byte 2 is 262 & 0xFF = 6.
  // The i / 251 term makes bytes 256 apart differ by 1 or 2, so a dropped, doubled or swapped
  // piece changes the string that is compared.
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

bool IsEmptyFolder(const std::string& path) { return fs::is_empty(path); }

// Hands the body over in pieces of `chunk` bytes and completes it, as a
// download does.
bool Deliver(JobReceiver& receiver, const std::string& body, size_t chunk) {
  // The last piece is shorter when the body size is not a multiple of chunk. The first refused
  // Write stops the delivery, and then Complete is never called.
  for (size_t at = 0; at < body.size(); at += chunk)
    if (!receiver.Write(body.data() + at, std::min(chunk, body.size() - at))) return false;
  return receiver.Complete();
}

TEST(JobReceiverTest, DataSectionGoesToAnUnnamedFileWhateverPiecesTheBodyComesIn) {
  const std::string data = Pattern(300000);
  const std::string body = testing::JobContainer(data, "\x04|127.0.0.1|9100") + "after the printer section";
  // Pieces of 1 and 5 split every field. A piece of 12 ends exactly at the end of the 12-byte
  // header, 13 ends one byte past it, and body.size() hands over the whole body in one Write.
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{12}, size_t{13}, size_t{4096}, body.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(chunk));
    TempDir folder;
    JobReceiver receiver(kMaxJobSize, folder.path());
    ASSERT_TRUE(Deliver(receiver, body, chunk));
    // Spooled is true, yet the folder has no entry, so the spool file must never be linked under a
    // name in it.
    EXPECT_TRUE(IsEmptyFolder(folder.path())) << "the spool file has a name";

    EXPECT_TRUE(receiver.Spooled());
    // Size counts every byte written, including the text after the printer section, while the data
    // section read back holds only the printer data.
    EXPECT_EQ(receiver.Size(), body.size());
    EXPECT_EQ(receiver.Header(), body.substr(0, 12));
    const auto sections = receiver.Sections();
    ASSERT_TRUE(sections.has_value());
    ASSERT_NE(sections->data.file(), nullptr);
    EXPECT_TRUE(sections->data.Read(0, data.size()) == data) << "the spooled bytes differ";
    EXPECT_EQ(sections->printer, "\x04|127.0.0.1|9100");
  }
}

TEST(JobReceiverTest, SectionsAreCutAsFromTheWholeBody) {
  // The container cases that the cut of a whole body is tested with.
  const std::vector<std::string> bodies = {
      testing::ContainerWithHeader(5, 7, "ABCDE\x01P"),
      testing::ContainerWithHeader(4, 100, "DATA\x04xyz"),
      testing::ContainerWithHeader(4, 6, std::string("DATA\x00Q", 6) + "ignored-rest"),
      testing::ContainerWithHeader(0, 1, std::string(1, '\0')),
      testing::ContainerWithHeader(0, 1, ""),
      testing::ContainerWithHeader(-1, 5, "abcdef"),
      testing::ContainerWithHeader(3, 3, "abcdef"),
      testing::ContainerWithHeader(3, 9, "abc"),
      testing::ContainerWithHeader(0x7FFFFFF0, 0x7FFFFFFF, "abc"),
      testing::ContainerWithHeader(1, 0x7FFFFFFF, "D" + std::string(kMaxPrinterSectionSize, '\x07')),
      testing::JobContainer("D", std::string(kMaxPrinterSectionSize, '\x07')) + "after",
  };
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    const std::string& body = bodies[i];
    TempDir folder;
    JobReceiver receiver(kMaxJobSize, folder.path());
    // CutJobContainer on the whole body is the reference. Pieces of 3 bytes cut through the
    // fields, so the piecewise cut must agree with it on every case, including the cases where
    // both refuse the body.
    ASSERT_TRUE(Deliver(receiver, body, 3));
    const auto whole = CutJobContainer(body);
    const auto received = receiver.Sections();
    ASSERT_EQ(received.has_value(), whole.has_value());
    // When both refuse the body, there is nothing more to compare.
    if (!whole) continue;
    EXPECT_EQ(received->data.Read(0, received->data.size()), whole->data);
    EXPECT_EQ(received->data.size(), whole->data.size());
    EXPECT_EQ(received->printer, whole->printer);
  }
}

TEST(JobReceiverTest, BodyThatCanBeNoJobKeepsNothingButItsHeader) {
  const std::string data = Pattern(5000);
  // The first body is a valid job except for its first four bytes. The other two carry header
  // values under which the body can be no job.
  const std::vector<std::string> bodies = {
      std::string("tvj\x03", 4) + testing::JobContainer(data, testing::PrinterSection(0)).substr(4),
      testing::ContainerWithHeader(-4, 1, data),
      testing::ContainerWithHeader(100, 100, data),
  };
  for (const std::string& body : bodies) {
    TempDir folder;
    JobReceiver receiver(kMaxJobSize, folder.path());
    ASSERT_TRUE(Deliver(receiver, body, 1000));
    // Nothing is spooled, but Size still counts every byte and Header keeps the first 12, so what
    // arrived can still be reported.
    EXPECT_FALSE(receiver.Spooled());
    EXPECT_EQ(receiver.Size(), body.size());
    EXPECT_EQ(receiver.Header(), body.substr(0, 12));
    EXPECT_FALSE(receiver.Sections().has_value());
  }
}

TEST(JobReceiverTest, RefusesToGrowPastItsLimit) {
  TempDir folder;
  const std::string body = testing::JobContainer("RAWDATA", "\x06");
  // The limit is one byte below the body size. The first 10 bytes fit, and the second write would
  // bring Size to body.size(), so it is refused whole and Size stays at 10 instead of filling up
  // to the limit.
  JobReceiver receiver(body.size() - 1, folder.path());
  EXPECT_TRUE(receiver.Write(body.data(), 10));
  EXPECT_FALSE(receiver.Write(body.data() + 10, body.size() - 10));
  EXPECT_TRUE(receiver.Overflowed());
  EXPECT_FALSE(receiver.Write("", 0)) << "a refused body stays refused";
  EXPECT_EQ(receiver.Size(), 10u);
}

// It is refused with the byte that takes it past the bound, before the rest
// of it comes, and nothing more of it is kept.
TEST(JobReceiverTest, RefusesAPrinterSectionPastItsBound) {
  const std::string data = Pattern(5000);
  const std::string section = std::string(kMaxPrinterSectionSize + 1, '\x07');
  const std::string body = testing::JobContainer(data, section + std::string(1 << 20, '\x07'));
  // lastByte counts the header, the data and the kMaxPrinterSectionSize + 1 section bytes. Writing
  // lastByte - 1 bytes therefore brings the section exactly to its bound, and the next single byte
  // passes it.
  const size_t lastByte = kJobHeaderSize + data.size() + section.size();
  TempDir folder;
  JobReceiver receiver(kMaxJobSize, folder.path());
  EXPECT_TRUE(receiver.Write(body.data(), lastByte - 1));
  EXPECT_FALSE(receiver.Write(body.data() + lastByte - 1, 1));
  EXPECT_TRUE(receiver.Overflowed());
  EXPECT_EQ(receiver.Size(), lastByte - 1);
  EXPECT_FALSE(receiver.Write(body.data() + lastByte, 1)) << "a refused body stays refused";
}

TEST(JobReceiverTest, FolderThatCannotHoldTheSpoolLeavesTheDataInMemory) {
  TempDir folder;
  const std::string data = Pattern(70000);
  // This folder does not exist, so no spool file can be made in it, and the 70000 bytes stay in
  // memory with data.file() null.
  JobReceiver receiver(kMaxJobSize, folder / "missing");
  ASSERT_TRUE(Deliver(receiver, testing::JobContainer(data, testing::PrinterSection(0)), 4096));
  EXPECT_FALSE(receiver.Spooled());
  const auto sections = receiver.Sections();
  ASSERT_TRUE(sections.has_value());
  EXPECT_EQ(sections->data.file(), nullptr);
  EXPECT_TRUE(sections->data.memory() == data);
}

// A file size limit makes the spool stop taking bytes part-way, as a full
// disk does; what it took moves to memory and the rest follows it there.
TEST(JobReceiverTest, SpoolThatStopsTakingBytesMovesToMemory) {
  TempDir folder;
  const std::string data = Pattern(3 * 1024 * 1024 + 7);
  const std::string body = testing::JobContainer(data, testing::PrinterSection(0));
  // The receiver is made before the limit is lowered. The limit of 1 MiB + 100 bytes lies well
  // inside the 3 MiB data, so the spool stops part-way through the delivery.
  JobReceiver receiver(kMaxJobSize, folder.path());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1024 * 1024 + 100;
  // Past the limit a write fails with EFBIG rather than ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool taken = Deliver(receiver, body, 512 * 1024);
  // The limit and the handler are restored before any assertion, so a failing check cannot leave
  // the rest of the run limited.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(taken);
  EXPECT_FALSE(receiver.Spooled());
  const auto sections = receiver.Sections();
  ASSERT_TRUE(sections.has_value());
  EXPECT_TRUE(sections->data.memory() == data) << "bytes were lost or changed on the way to memory";
  // The abandoned spool leaves no file behind either.
  EXPECT_TRUE(IsEmptyFolder(folder.path()));
}

}  // namespace
}  // namespace zelt
