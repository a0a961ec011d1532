#pragma once
// The warning a paired device's detail shows when the device answered with another key than
// the one paired with: both fingerprints, advice, Pair Again… and Remove Trust….
#include <string>


#include "app/ui/main/device_part.h"

namespace marn::ui::base {
class Context;
class WrappingLabel;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class FingerprintLine;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class IdentityChangedBanner : public DevicePart {
public:
  IdentityChangedBanner(base::Context& context, std::string deviceId, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void draw(const kit::protocol::TrustedDevice& device) override;

  base::WrappingLabel* title_;
  widgets::FingerprintLine* saved_;
  widgets::FingerprintLine* seen_;
  base::WrappingLabel* advice_;
};

}  // namespace marn::ui::main
