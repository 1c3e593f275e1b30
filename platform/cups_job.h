#pragma once
// One print job on a CUPS queue: a single PDF document, sent while it is
// being made, so that no second copy of it is kept in memory or on disk.
#include <cups/cups.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cups_connection.h"

namespace zelt {

using JobOptions = std::vector<std::pair<std::string, std::string>>;

class CupsJob {
 public:
  // `options` go with the job and win over the queue's own defaults.
  CupsJob(std::string queue, std::string title, JobOptions options);
  ~CupsJob();
  CupsJob(const CupsJob&) = delete;
  CupsJob& operator=(const CupsJob&) = delete;

  // Sends the next bytes of the document; the first call creates the job.
  // False once anything has failed: Finish then tells what.
  bool Write(const unsigned char* data, size_t length);
  // Ends the document and so hands the job to CUPS. Raises EPrinter, with
  // CUPS's own words, when the job could not be created or sent.
  void Finish();
  // Withdraws the job, for a document that could not be made whole.
  void Cancel();
  // True once creating or sending the job has failed.
  bool Failed() const { return failed_; }

 private:
  bool Start();
  bool Fail(const std::string& reason);

  std::string queue_;
  std::string title_;
  JobOptions options_;
  std::unique_ptr<CupsConnection> connection_;
  cups_dest_t* dest_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
  int jobId_ = 0;
  bool sending_ = false;  // the document is open for writing
  bool failed_ = false;
  std::string reason_;
};

}  // namespace zelt
