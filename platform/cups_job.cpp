#include "platform/cups_job.h"

#include <glib.h>

#include "platform/exceptions.h"

namespace zelt {

namespace {

// How long the server may keep the program waiting at any one step: for the
// answer to a request, or to take the next piece of the document.
constexpr std::chrono::seconds kPatience(15);

// IPP names are UTF-8; a title made of other bytes is shown as near to
// them as UTF-8 allows.
std::string JobName(const std::string& title) {
  gchar* valid = g_utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
  std::string name = valid;
  g_free(valid);
  return name;
}

std::string LastCupsError() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "The print server gave no reason.";
}

}  // namespace

CupsJob::CupsJob(std::string queue, std::string title, JobOptions options)
    : queue_(std::move(queue)), title_(JobName(title)), options_(std::move(options)) {}

CupsJob::~CupsJob() {
  if (sending_) Cancel();
  if (info_) cupsFreeDestInfo(info_);
  if (dest_) cupsFreeDests(1, dest_);
}

bool CupsJob::Fail(const std::string& reason) {
  failed_ = true;
  reason_ = reason;
  return false;
}

bool CupsJob::Start() {
  connection_ = std::make_unique<CupsConnection>(kPatience);
  http_t* http = connection_->Get();
  if (!http) return Fail("The print server " + std::string(cupsServer()) + " cannot be reached: " + LastCupsError());
  dest_ = cupsGetNamedDest(http, queue_.c_str(), nullptr);
  if (!dest_) return Fail(LastCupsError());
  connection_->Progress();
  info_ = cupsCopyDestInfo(http, dest_);
  if (!info_) return Fail(LastCupsError());

  // As lp does: the queue's defaults and the user's own choices for it
  // (lpoptions), under what this job asks for.
  int count = 0;
  cups_option_t* options = nullptr;
  for (const auto& [name, value] : options_) count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
  for (int i = 0; i < dest_->num_options; ++i)
    if (!cupsGetOption(dest_->options[i].name, count, options))
      count = cupsAddOption(dest_->options[i].name, dest_->options[i].value, count, &options);

  connection_->Progress();
  const ipp_status_t created = cupsCreateDestJob(http, dest_, info_, &jobId_, title_.c_str(), count, options);
  bool started = created <= IPP_STATUS_OK_EVENTS_COMPLETE;
  if (started) {
    connection_->Progress();
    started = cupsStartDestDocument(http, dest_, info_, jobId_, title_.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) ==
              HTTP_STATUS_CONTINUE;
  }
  cupsFreeOptions(count, options);
  if (!started) {
    const std::string reason = LastCupsError();
    if (jobId_ > 0) Cancel();
    return Fail(reason);
  }
  sending_ = true;
  return true;
}

bool CupsJob::Write(const unsigned char* data, size_t length) {
  if (failed_) return false;
  if (!sending_ && !Start()) return false;
  connection_->Progress();
  if (cupsWriteRequestData(connection_->Get(), reinterpret_cast<const char*>(data), length) == HTTP_STATUS_CONTINUE)
    return true;
  Fail(LastCupsError());
  Cancel();
  return false;
}

void CupsJob::Finish() {
  if (!failed_ && !sending_) Start();
  if (!failed_) {
    connection_->Progress();
    sending_ = false;
    if (cupsFinishDestDocument(connection_->Get(), dest_, info_) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      Fail(LastCupsError());
      Cancel();
    }
  }
  if (failed_) throw EPrinter("Unable to print \"" + title_ + "\" on the printer \"" + queue_ + "\"", reason_);
}

void CupsJob::Cancel() {
  sending_ = false;
  if (jobId_ <= 0 || !dest_) return;
  // The job's own connection may be stuck inside its document.
  CupsConnection fresh(kPatience);
  if (fresh.Get()) cupsCancelDestJob(fresh.Get(), dest_, jobId_);
  jobId_ = 0;
}

}  // namespace zelt
