// A print link: download the job, check and cut its container, print it.
#include "mainform/job_container.h"
#include "mainform/mainform.h"

namespace zelt {
namespace {
const char kJobNotValid[] = "The PrintJob content is not valid. The print job process was cancelled.";
}  // namespace

bool TfrmMain::DownloadJob(const std::string& url, ByteBuffer& body) {
  std::unique_ptr<HttpClient> client = SetUpHttpClientPhase1();
  auto stream = std::make_unique<MemoryStream>(jobSizeLimit_);
  client->Output = stream.get();
  client->UseCompression = true;
  auto release = [&] {
    client->Close(true);
    client.reset();
    stream.reset();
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
    if (stream->Size() < kJobHeaderSize) {
      ShowError(kJobNotValid);
      Close();
      release();
      return false;
    }
    body = stream->Take();
  } catch (const std::exception& e) {
    const bool tooLarge = stream->Overflowed();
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
  ByteBuffer body;
  if (!DownloadJob(url, body)) return;
  if (!HasJobSignature(body.view())) {
    ShowError(kJobNotValid);
    Close();
    return;
  }
  const std::optional<JobSections> sections = CutJobContainer(body.view());
  if (!sections) {
    ShowError(kJobNotValid);
    Close();
    return;
  }
  PrintToTarget(sections->data, sections->printer);
}

}  // namespace zelt
