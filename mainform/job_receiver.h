#pragma once
// A print job's body as the download delivers it, cut into its sections on
// the way in, so that memory does not grow with the size of the job.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mainform/job_container.h"
#include "platform/byte_buffer.h"
#include "platform/byte_range.h"
#include "platform/http_client.h"
#include "platform/spool_file.h"
#include "platform/spool_writer.h"

namespace zelt {

// The two sections of a received job.
struct ReceivedSections {
  ByteRange data;            // the JobDataSection, on disk or in memory
  std::string_view printer;  // the PrinterSection: kind byte and its text
};

// Once the header has come, the data section goes to an unnamed spool file in
// the given folder, written while the rest arrives, and to memory where that
// folder cannot hold one or stops taking bytes part-way (what it took then
// moves to memory too). The header and the printer section are kept in
// memory; bytes past the printer section, and every byte of a body whose
// header promises no usable container, are only counted. The body is refused
// as soon as it grows past `limit` bytes, or its printer section past
// kMaxPrinterSectionSize.
class JobReceiver : public OutputStream {
 public:
  JobReceiver(size_t limit, std::string spoolFolder);
  bool Write(const char* data, size_t size) override;

  // Once the whole body has come: waits until the data section is on disk, or
  // in memory where the disk would not take all of it. False when memory
  // runs out on the way.
  bool Complete();

  uint64_t Size() const { return received_; }
  // Whether the body was refused while it came, for its size or for the
  // size of its printer section.
  bool Overflowed() const { return overflowed_; }
  // The body's first bytes, the whole header once it has come.
  std::string_view Header() const { return header_; }
  // Whether the data section is on disk rather than in memory.
  bool Spooled() const { return spool_ != nullptr; }
  // The sections of a completed body; empty when it is no well-formed
  // container with a valid signature.
  std::optional<ReceivedSections> Sections() const;

 private:
  void PlanSections();
  bool StoreData(const char* data, size_t size);
  bool MoveSpoolToMemory();

  size_t limit_;
  std::string spoolFolder_;
  uint64_t received_ = 0;
  bool overflowed_ = false;
  std::string header_;
  // Where the data and the printer section end in the body, once the header
  // has promised a container that can be cut.
  bool planned_ = false;
  uint64_t dataEnd_ = kJobHeaderSize;
  uint64_t printerEnd_ = kJobHeaderSize;
  bool spoolTried_ = false;
  std::unique_ptr<SpoolFile> spool_;
  std::unique_ptr<SpoolWriter> writer_;  // gone before the file it writes
  ByteBuffer memory_;
  std::string printer_;
};

}  // namespace zelt
