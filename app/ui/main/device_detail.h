#pragma once
// The detail of one paired device: its name with an in-place rename, how it is reached, the
// send area, the details group (system, fingerprint and its verification, status, last
// connection, pairing date, waiting transfers, receive policy and folder), its addresses,
// the Internet box and the buttons to pair again and to remove trust. A changed identity
// puts the identity banner in place of what no longer applies.
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QScrollArea>

#include "app/kit/model/observable.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/redraw.h"
#include "app/ui/main/device_detail_rules.h"
#include "app/ui/main/verify_sheet.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marn::ui::base {
class Context;
class StatusMark;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class DetailGroup;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class DeviceDetail : public QScrollArea {
public:
  DeviceDetail(base::Context& context, std::string deviceId, QWidget* parent = nullptr);
  ~DeviceDetail() override;

  const std::string& deviceId() const { return deviceId_; }

  // The rename popover, filled with the device's name.
  void openRename();
  // Sends the typed name and closes the popover; the model trims it.
  void rename();
  void openVerify();
  VerifySheet* verifySheet() const { return verifying_; }
  base::Popover* renamePopover() const { return renaming_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  struct Values;
  void refresh();
  void build(const kit::protocol::TrustedDevice& device, const std::vector<DetailRowKind>& rows, bool policyFeature);
  QWidget* makeRow(DetailRowKind kind, bool policyFeature);
  void takeVerifyRequest();

  base::Context& context_;
  std::string deviceId_;
  QWidget* page_;
  QVBoxLayout* column_;
  // What the page was built for; a change of it builds the page again.
  std::optional<bool> builtChanged_;
  std::vector<DetailRowKind> builtRows_;
  bool builtPolicyFeature_ = false;
  std::unique_ptr<Values> values_;
  std::string newName_;
  QPointer<base::Popover> renaming_;
  QPointer<VerifySheet> verifying_;
  kit::model::Subscription verifyWatch_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main

namespace marn::ui::main {

QWidget* makeDeviceDetail(base::Context& context, const std::string& deviceId, QWidget* parent);

}  // namespace marn::ui::main
