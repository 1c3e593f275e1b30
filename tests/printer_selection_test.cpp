// Choosing an installed printer by its name, as a job, a file group and the
// print dialog do.
#include <gtest/gtest.h>

#include "platform/printer.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

TEST(SelectPrinterByName, OnlyAnExactNameSelectsAndTheFirstOfTwoWins) {
  const struct {
    std::vector<std::string> installed;
    std::string name;
    bool found;
    testing::EventLog selections;  // what was asked of the printer object
  } cases[] = {
      {{"Office", "Label Printer", "Lab"}, "Label Printer", true, {"select:1"}},
      {{"Office", "Label Printer", "Lab"}, "Lab", true, {"select:2"}},
      {{"Office", "Lab", "Lab"}, "Lab", true, {"select:1"}},
      {{"Office", "Label Printer", "Lab"}, "office", false, {}},
      {{"Office", "Label Printer", "Lab"}, "Office ", false, {}},
      {{"Office", "Label Printer", "Lab"}, "Label", false, {}},
      {{"Office", "Label Printer", "Lab"}, "", false, {}},
      {{"Office", std::string("Lab\0x", 5)}, "Lab", false, {}},
      {{}, "Office", false, {}},
  };
  for (const auto& c : cases) {
    testing::EventLog log;
    testing::FakePrinter printer(log);
    printer.printers = c.installed;
    EXPECT_EQ(SelectPrinterByName(printer, c.name), c.found) << c.name;
    EXPECT_EQ(log, c.selections) << c.name;
  }
}

}  // namespace
}  // namespace zelt
