#pragma once
// The sheet with this computer's and a paired device's fingerprints, for the user to compare
// with what the other computer shows. It records nothing and changes no trust.
#include <functional>
#include <string>

#include "app/ui/base/redraw.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class FingerprintLine;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class VerifySheet : public base::Sheet {
public:
  // `done` runs when the user closes the sheet with Done (or Return).
  VerifySheet(base::Context& context, std::string deviceId, std::function<void()> done);

private:
  void refresh();

  base::Context& context_;
  std::string deviceId_;
  widgets::FingerprintLine* mine_;
  widgets::FingerprintLine* theirs_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main
