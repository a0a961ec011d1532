#pragma once
// The devices section: the device list beside what is selected in it (this computer's page,
// a paired device's detail, or an empty state).
#include <memory>
#include <string>

#include <QWidget>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/main/send_to_popover.h"

namespace marn::ui::main {

class DeviceList;

class DevicesView : public QWidget {
public:
  DevicesView(base::Context& context, QWidget* parent = nullptr);

  DeviceList* list() const { return list_; }
  // What the detail pane shows now: "this-computer", a device id, "empty.selection" or
  // "empty.devices".
  const std::string& shownPane() const { return shownPane_; }
  QWidget* pane() const { return pane_; }

private:
  void refresh();

  base::Context& context_;
  DeviceList* list_;
  QWidget* paneHolder_;
  QWidget* pane_ = nullptr;
  std::string shownPane_;
  // Files dropped on the list ask here whom to send them to.
  std::unique_ptr<SendToPopover> sendTo_;
  base::Redraw redraw_;
};

QWidget* makeDevicesView(base::Context& context, QWidget* parent);

}  // namespace marn::ui::main
