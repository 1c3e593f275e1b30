// A print link: download the job, check and cut its container, print it.
#include "mainform/job_container.h"
#include "mainform/mainform.h"
#include "mainform/printing.h"
#include "platform/exceptions.h"

namespace zelt {
namespace {
const char kJobNotValid[] = "The PrintJob content is not valid. The print job process was cancelled.";
}  // namespace

bool TfrmMain::DownloadJob(const std::string& url, JobReceiver& job) {
  std::unique_ptr<HttpClient> client = SetUpHttpClientPhase1();
  client->Output = &job;
  client->UseCompression = true;
  auto release = [&] {
    client->Close(true);
    client.reset();
  };
  try {
    SetUpHttpClientPhase2(*client);
    const int32_t status = client->Get(url);
    if (status != 200) {
      ShowError("The URL '" + url + "' is not valid (Status Code: " + std::to_string(status) +
                "). The print job process was cancelled.");
      Close();
      release();
      return false;
    }
    if (job.Size() < kJobHeaderSize) {
      ShowError(kJobNotValid);
      Close();
      release();
      return false;
    }
    if (!job.Complete())
      throw Exception("The print job could not be kept: neither the temporary folder nor memory could hold it");
  } catch (const std::exception& e) {
    const bool tooLarge = job.Overflowed();
    release();
    if (tooLarge) ShowError(kJobNotValid);
    else ShowError("The URL '" + url + "' is not valid. The print job process was cancelled.\r\nError Description: " +
                   ExceptionMessage(e));
    Close();
    return false;
  }
  release();
  return true;
}

void TfrmMain::ProcessPrintJob(const std::string& url) {
  // The job's data goes to disk as it arrives, in the temporary folder of the
  // moment; it has a name there only once a printing routine saves it.
  JobReceiver job(jobSizeLimit_, TempFolder());
  if (!DownloadJob(url, job)) return;
  if (!HasJobSignature(job.Header())) {
    ShowError(kJobNotValid);
    Close();
    return;
  }
  const std::optional<ReceivedSections> sections = job.Sections();
  if (!sections) {
    ShowError(kJobNotValid);
    Close();
    return;
  }
  PrintToTarget(sections->data, sections->printer);
}

}  // namespace zelt
