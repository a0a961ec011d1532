#pragma once
// The row "Save files from this device to" of a paired device: its own folder or the
// default one, Change… through the folder chooser, and Use Default Folder.
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "app/ui/main/device_part.h"

class QLabel;
class QPushButton;

namespace marn::ui {

class Context;

class ReceiveFolderRow : public DevicePart {
public:
  // The modal folder chooser: the chosen folder, or none when the user cancels.
  using ChooseFolder = std::function<std::optional<std::string>(const QString& prompt, const std::string& start)>;

  ReceiveFolderRow(Context& context, std::string deviceId, QWidget* parent = nullptr);

  // Replaces the system's chooser (tests answer without a dialog); none restores it.
  static void setFolderChooser(ChooseFolder chooser);
  // Where the chooser opens when neither the device nor the settings name a folder.
  static std::string defaultFolder();

private:
  void draw(const kit::TrustedDevice& device) override;
  void change();

  QLabel* folder_;
  QPushButton* useDefault_;
};

}  // namespace marn::ui
