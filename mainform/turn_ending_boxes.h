#pragma once
// Boxes that end a turn before they wait for the user.
#include <functional>
#include <string>
#include <utility>

#include "platform/gui.h"

namespace zelt {

// Other runs wait for a turn that this run holds (on a saved file's name, on
// the converter): a box waits for the user, who may be away for hours, so the
// turn ends before the box is shown. Ending it twice does no harm.
class TurnEndingBoxes : public MessageBoxes {
 public:
  TurnEndingBoxes(std::function<void()> endTurn, MessageBoxes& boxes) : endTurn_(std::move(endTurn)), boxes_(boxes) {}
  void MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) override {
    endTurn_();
    boxes_.MessageDlg(caption, text, type);
  }

 private:
  std::function<void()> endTurn_;
  MessageBoxes& boxes_;
};

}  // namespace zelt
