#pragma once
// The sheet with this computer's and a paired device's fingerprints, for the user to compare
// with what the other computer shows. It records nothing and changes no trust.
#include <functional>
#include <string>

#include "app/ui/base/redraw.h"
#include "app/ui/base/sheet.h"

namespace marn::ui {

class Context;
class FingerprintLine;

class VerifySheet : public Sheet {
public:
  // `done` runs when the user closes the sheet with Done (or Return).
  VerifySheet(Context& context, std::string deviceId, std::function<void()> done);

private:
  void refresh();

  Context& context_;
  std::string deviceId_;
  FingerprintLine* mine_;
  FingerprintLine* theirs_;
  Redraw redraw_;
};

}  // namespace marn::ui
