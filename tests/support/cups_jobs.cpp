/*
 * Drives a private cupsd through its command-line tools: stopping and starting a queue, and
 * listing the jobs waiting in it by running ipptool with a Get-Jobs request and parsing its
 * verbose output into one attribute map per job, sorted by job-id. Every command goes through
 * Output, which merges stderr into the captured text and records a gtest failure on a nonzero exit
 * status, so a failing tool fails the test that called it.
 */
#include "tests/support/cups_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "platform/shell.h"
#include "tests/support/doubles.h"

namespace zelt::testing {

namespace {

// The ipptool test asks only for jobs not yet completed and only for the six attributes
// WaitingJobs returns; ipptool fills $uri from the printer URI on its command line and $user with
// the current user.
constexpr char kGetJobs[] = R"({
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword which-jobs not-completed
  ATTR keyword requested-attributes job-id,job-name,copies,media,job-priority,document-format
  STATUS successful-ok
})";

std::string Output(const std::string& command) {
  std::string output;
  // Appending 2>&1 puts the tool's error text into the output, so the failure message below shows
  // why a command failed.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose gives the wait status, so any nonzero value covers both a tool that failed and a
    // command the shell could not run.
    EXPECT_EQ(pclose(pipe), 0) << command << ":\n" << output;
  }
  return output;
}

}  // namespace

void StopQueue(const IsolatedCupsd& cupsd, const std::string& queue) {
  Output("cupsdisable -h " + ShellArg(cupsd.Server()) + " " + ShellArg(queue));
}

void StartQueue(const IsolatedCupsd& cupsd, const std::string& queue) {
  Output("cupsenable -h " + ShellArg(cupsd.Server()) + " " + ShellArg(queue));
}

std::vector<JobAttributes> WaitingJobs(const IsolatedCupsd& cupsd, const std::string& queue) {
  TempDir dir;
  WriteFile(dir / "get-jobs.test", kGetJobs);
  const std::string output =
      Output("ipptool -tv " + ShellArg("ipp://" + cupsd.Server() + "/printers/" + queue) + " " + ShellArg(dir / "get-jobs.test"));
  // After the status, one group of attributes a job, "-- separator --" between them.
  std::vector<JobAttributes> jobs;
  // The echoed request comes before "status-code" and is skipped; if that text is absent, find
  // gives npos, min clamps it to the size, and the stream is empty, giving no jobs.
  std::istringstream lines(output.substr(std::min(output.size(), output.find("status-code"))));
  std::string line;
  // Matches lines such as "job-id (integer) = 3", capturing the attribute name and its value text.
  static const std::regex kAttribute("\\s*([a-z-]+) \\([^)]*\\) = (.*)");
  while (std::getline(lines, line)) {
    std::smatch m;
    // Each separator opens the next job; the first job has none before it, so an attribute that
    // arrives with no job yet opens one.
    if (line.find("-- separator --") != std::string::npos) jobs.emplace_back();
    // The response's own attributes-charset and attributes-natural-language are not job attributes
    // and are left out.
    if (!std::regex_match(line, m, kAttribute) || m.str(1).rfind("attributes-", 0) == 0) continue;
    if (jobs.empty()) jobs.emplace_back();
    jobs.back()[m[1]] = m[2];
  }
  // at() throws std::out_of_range if a group lacks job-id, and stoi throws if its value is not a
  // number.
  std::sort(jobs.begin(), jobs.end(), [](const JobAttributes& a, const JobAttributes& b) {
    return std::stoi(a.at("job-id")) < std::stoi(b.at("job-id"));
  });
  return jobs;
}

}  // namespace zelt::testing
