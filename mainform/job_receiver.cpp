/*
 * Takes in a job body chunk by chunk under a total byte limit. The first 12 bytes form the header,
 * and data section bytes go to a spool file, or to memory when no spool file can be made. Printer
 * section bytes are held in a string capped at kMaxPrinterSectionSize, and bytes past the printer
 * section are only counted. Write is called for each chunk, then Complete once, then Sections.
 * After any overflow every later Write fails.
 */
#include "mainform/job_receiver.h"

#include <algorithm>
#include <utility>

namespace zelt {
namespace {
constexpr size_t kMoveBlockSize = 1024 * 1024;
}  // namespace

JobReceiver::JobReceiver(size_t limit, std::string spoolFolder)
    : limit_(limit), spoolFolder_(std::move(spoolFolder)) {}

bool JobReceiver::Write(const char* data, size_t size) {
  // Comparing against limit_ - received_ cannot overflow, and keeps received_ at or below limit_.
  if (overflowed_ || size > limit_ - received_) {
    overflowed_ = true;
    return false;
  }
  while (size > 0) {
    size_t taken = size;
    // The header may arrive split over several chunks; PlanSections runs once, when its twelfth
    // byte arrives.
    if (received_ < kJobHeaderSize) {
      taken = std::min<size_t>(size, kJobHeaderSize - received_);
      header_.append(data, taken);
      if (header_.size() == kJobHeaderSize) PlanSections();
    } else if (received_ < dataEnd_) {
      taken = static_cast<size_t>(std::min<uint64_t>(size, dataEnd_ - received_));
      // A failed store returns false before these bytes are counted.
      if (!StoreData(data, taken)) return false;
    } else if (received_ < printerEnd_) {
      taken = static_cast<size_t>(std::min<uint64_t>(size, printerEnd_ - received_));
      // Refused as soon as it is known, without taking in the rest.
      if (taken > kMaxPrinterSectionSize - printer_.size()) {
        overflowed_ = true;
        return false;
      }
      printer_.append(data, taken);
    }
    received_ += taken;
    data += taken;
    size -= taken;
  }
  return true;
}

// A header with a wrong signature or with lengths that can never be cut is
// refused once the body is complete; nothing of such a body is kept.
void JobReceiver::PlanSections() {
  const int64_t dataLength = BytesToInt32(header_.substr(4, 4));
  const int64_t printerEnd = BytesToInt32(header_.substr(8, 4));
  // The same tests as CutJobSections; whether the body reaches the printer section is checked in
  // Sections.
  if (!HasJobSignature(header_) || dataLength < 0 || printerEnd <= dataLength) return;
  planned_ = true;
  dataEnd_ = kJobHeaderSize + static_cast<uint64_t>(dataLength);
  printerEnd_ = kJobHeaderSize + static_cast<uint64_t>(printerEnd);
}

bool JobReceiver::StoreData(const char* data, size_t size) {
  // Tried once only: if the spool file cannot be made, the whole data section goes to memory.
  if (!spoolTried_) {
    spoolTried_ = true;
    spool_ = SpoolFile::Create(spoolFolder_);
    if (spool_) writer_ = std::make_unique<SpoolWriter>(*spool_);
  }
  if (writer_) return writer_->Append(data, size);
  return memory_.Append(data, size);
}

bool JobReceiver::Complete() {
  if (!writer_) return true;
  const bool written = writer_->Finish();
  // writer_ must still exist here, because MoveSpoolToMemory takes the writer's unwritten bytes
  // from it.
  if (!written && !MoveSpoolToMemory()) return false;
  writer_.reset();
  // After a successful Finish the spool is kept and Sections reads the data from it.
  if (!written) spool_.reset();
  return true;
}

// What the file took, then what the writer kept when it stopped taking more.
bool JobReceiver::MoveSpoolToMemory() {
  ByteBuffer bytes;
  std::string block(kMoveBlockSize, '\0');
  for (uint64_t at = 0; at < spool_->Size();) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(kMoveBlockSize, spool_->Size() - at));
    if (!spool_->ReadAt(at, block.data(), length) || !bytes.Append(block.data(), length)) return false;
    at += length;
  }
  if (!writer_->MoveUnwrittenTo(bytes)) return false;
  memory_ = std::move(bytes);
  return true;
}

std::optional<ReceivedSections> JobReceiver::Sections() const {
  // A writer still present means Complete has not yet succeeded.
  if (!planned_ || writer_) return std::nullopt;
  // received_ counts every byte, so a body cut short before its printer section is refused here.
  const std::optional<SectionBounds> bounds = CutJobSections(header_, received_);
  if (!bounds) return std::nullopt;
  const ByteRange data = spool_ ? ByteRange(*spool_, 0, spool_->Size()) : ByteRange(memory_.view());
  return ReceivedSections{data.substr(0, bounds->dataLength),
                          std::string_view(printer_).substr(0, bounds->printerLength)};
}

}  // namespace zelt
