// The body of a downloaded print job. The cut must give two views that lie
// inside the body, the data section right after the header and the printer
// section, kind byte included, right after it; and it may refuse only a body
// whose header lengths do not fit it or whose printer section is past its
// bound. A body received piece by piece, as a download delivers it, must give
// the same sections, whatever the pieces.
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "fuzz/check.h"
#include "mainform/job_container.h"
#include "mainform/job_receiver.h"
#include "mainform/printing.h"

namespace zelt::fuzz {
namespace {

int64_t LittleEndianAt(const uint8_t* data, size_t at) {
  const uint32_t value = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  return static_cast<int32_t>(value);
}

void CheckNumbers(const uint8_t* data, std::string_view body) {
  for (size_t at = 0; at + 4 <= body.size() && at < 16; ++at)
    FUZZ_CHECK(BytesToInt32(body.substr(at, 4)) == LittleEndianAt(data, at));
  // Anything but four bytes is no number.
  FUZZ_CHECK(BytesToInt32(body.substr(0, 3)) == 0);
  if (body.size() > 4) FUZZ_CHECK(BytesToInt32(body.substr(0, 5)) == 0);
  FUZZ_CHECK(HasJobSignature(body) == (body.size() >= 4 && std::memcmp(data, "tvj\x02", 4) == 0));
}

// The printer section's length as far as the body holds it, for a header
// whose lengths fit the body; -1 otherwise.
int64_t PrinterSectionLength(const uint8_t* data, std::string_view body) {
  if (body.size() < kJobHeaderSize) return -1;
  const int64_t dataLength = LittleEndianAt(data, 4);
  const int64_t printerEnd = LittleEndianAt(data, 8);
  const int64_t available = static_cast<int64_t>(body.size() - kJobHeaderSize) - dataLength;
  if (dataLength < 0 || printerEnd <= dataLength || available <= 0) return -1;
  return std::min(printerEnd - dataLength, available);
}

void CheckCut(const uint8_t* data, std::string_view body) {
  const std::optional<JobSections> sections = CutJobContainer(body);
  if (body.size() < kJobHeaderSize) {
    FUZZ_CHECK(!sections);
    return;
  }
  const int64_t dataLength = LittleEndianAt(data, 4);
  const int64_t printerEnd = LittleEndianAt(data, 8);
  const int64_t printerLength = PrinterSectionLength(data, body);
  const bool fits = printerLength > 0 && printerLength <= static_cast<int64_t>(kMaxPrinterSectionSize);
  FUZZ_CHECK(sections.has_value() == fits);
  if (!sections) return;
  FUZZ_CHECK(LiesInside(sections->data, body));
  FUZZ_CHECK(LiesInside(sections->printer, body));
  FUZZ_CHECK(sections->data.data() == body.data() + kJobHeaderSize);
  FUZZ_CHECK(static_cast<int64_t>(sections->data.size()) == dataLength);
  FUZZ_CHECK(sections->printer.data() == sections->data.data() + sections->data.size());
  FUZZ_CHECK(!sections->printer.empty());
  FUZZ_CHECK(static_cast<int64_t>(sections->printer.size()) <= printerEnd - dataLength);
  // A body cut short loses the end of its printer section, never more.
  FUZZ_CHECK(static_cast<int64_t>(sections->printer.size()) == printerLength);
  FUZZ_CHECK(!(IsSingleFileSection(sections->data) && IsFileGroupSection(sections->data)));
}

// The last byte chooses the size of the pieces, so that every way of cutting
// a header or a section between two pieces is tried.
// A printer section past its bound is refused while it comes, and nothing
// else is.
void CheckReceived(const uint8_t* data, std::string_view body) {
  const size_t piece = body.empty() ? 1 : 1 + static_cast<uint8_t>(body.back()) % 32;
  const bool tooLong = HasJobSignature(body) &&
                       PrinterSectionLength(data, body) > static_cast<int64_t>(kMaxPrinterSectionSize);
  JobReceiver receiver(kMaxJobSize, TempFolder());
  bool taken = true;
  for (size_t at = 0; taken && at < body.size(); at += piece)
    taken = receiver.Write(body.data() + at, std::min(piece, body.size() - at));
  FUZZ_CHECK(taken == !tooLong);
  FUZZ_CHECK(receiver.Overflowed() == tooLong);
  if (tooLong) return;
  FUZZ_CHECK(receiver.Complete());
  FUZZ_CHECK(receiver.Size() == body.size());
  FUZZ_CHECK(receiver.Header() == body.substr(0, kJobHeaderSize));
  const std::optional<JobSections> whole = CutJobContainer(body);
  const std::optional<ReceivedSections> received = receiver.Sections();
  FUZZ_CHECK(received.has_value() == (whole.has_value() && HasJobSignature(body)));
  if (!received) return;
  FUZZ_CHECK(received->data.size() == whole->data.size());
  FUZZ_CHECK(received->data.Read(0, received->data.size()) == whole->data);
  FUZZ_CHECK(received->printer == whole->printer);
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = zelt::fuzz::AsText(data, size);
  zelt::fuzz::CheckNumbers(data, body);
  zelt::fuzz::CheckCut(data, body);
  zelt::fuzz::CheckReceived(data, body);
  return 0;
}
