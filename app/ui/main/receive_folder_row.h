#pragma once
// The row "Save files from this device to" of a paired device: its own folder or the
// default one, Change… through the folder chooser, and Use Default Folder.
#include <string>

#include "app/ui/main/device_part.h"

class QPushButton;

namespace marn::ui::base {
class Context;
class PlainLabel;
}  // namespace marn::ui::base

namespace marn::ui::main {

class ReceiveFolderRow : public DevicePart {
public:
  ReceiveFolderRow(base::Context& context, std::string deviceId, QWidget* parent = nullptr);

  // Where the chooser opens when neither the device nor the settings name a folder.
  static std::string defaultFolder();

private:
  void draw(const kit::protocol::TrustedDevice& device) override;
  void change();

  base::PlainLabel* folder_;
  QPushButton* useDefault_;
};

}  // namespace marn::ui::main
