#pragma once
// The jobs of a private cupsd's queue, read with ipptool. The private cupsd
// keeps no history, so jobs are read while they wait in a stopped queue.
#include <map>
#include <string>
#include <vector>

#include "tests/support/isolated_cupsd.h"

namespace zelt::testing {

using JobAttributes = std::map<std::string, std::string>;

// Jobs sent to a stopped queue wait there until it is started.
void StopQueue(const IsolatedCupsd& cupsd, const std::string& queue);
void StartQueue(const IsolatedCupsd& cupsd, const std::string& queue);

// The queue's jobs not yet printed, oldest first: job-id, job-name, copies,
// media, job-priority and document-format as ipptool shows them, where the
// job has them.
std::vector<JobAttributes> WaitingJobs(const IsolatedCupsd& cupsd, const std::string& queue);

}  // namespace zelt::testing
