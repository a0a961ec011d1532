#pragma once
// The warning a paired device's detail shows when the device answered with another key than
// the one paired with: both fingerprints, advice, Pair Again… and Remove Trust….
#include <string>

#include <QWidget>

#include "app/ui/base/redraw.h"

class QLabel;

namespace marn::ui {

class Context;
class FingerprintLine;

class IdentityChangedBanner : public QWidget {
public:
  IdentityChangedBanner(Context& context, std::string deviceId, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void refresh();

  Context& context_;
  std::string deviceId_;
  QLabel* title_;
  FingerprintLine* saved_;
  FingerprintLine* seen_;
  QLabel* advice_;
  Redraw redraw_;
};

}  // namespace marn::ui
