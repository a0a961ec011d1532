#pragma once
// The open panels that pick what to send and a folder.
#include <functional>
#include <optional>
#include <string>

#include "app/ui/base/context.h"

namespace marn::ui::widgets {

struct SendPanel {
  // Files (or, with `folders`, folders), several at once, confirmed with "Send". Without a
  // device the chosen paths become the model's send request of that origin (its chooser
  // opens); with one they are sent to it at once. Nothing happens when the user cancels. The
  // panel starts at home, later in the folder that held the last choice.
  static void choose(base::Context& context, bool folders, kit::model::SendRequest::Origin origin,
                     std::optional<kit::protocol::TrustedDevice> device);
  // One folder (new ones can be made), the prompt on the confirm button. `chosen` runs once
  // the user confirms; never when they cancel or `parent` is gone by then.
  static void chooseFolder(QWidget* parent, const std::string& prompt, const std::optional<std::string>& start,
                           std::function<void(const std::string&)> chosen);
  using ChooseFolder =
      std::function<std::optional<std::string>(const std::string& prompt, const std::optional<std::string>& start)>;
  // Replaces the folder panel (tests answer without a dialog); none restores it.
  static void setFolderChooser(ChooseFolder chooser);
};

}  // namespace marn::ui::widgets
