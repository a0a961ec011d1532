#pragma once
// The device list of the devices section: this computer, the devices that need attention,
// the trusted devices and the computers nearby, each section left out while it has nothing
// to show. Its selection is the model's selected device; rows change in place.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QListWidget>

#include "app/kit/protocol/devices.h"
#include "app/kit/strings/connection.h"
#include "app/ui/base/redraw.h"

class QMenu;

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::main {

class DeviceList : public QListWidget {
public:
  static constexpr const char* thisComputer = "this-computer";

  explicit DeviceList(base::Context& context, QWidget* parent = nullptr);

  // The context menu of a trusted device's row, or none for any other row.
  QMenu* menuFor(const std::string& deviceId);
  QListWidgetItem* itemFor(const std::string& id) const;

  // One row of the list, as drawn; rows with equal entries are left alone.
  struct Entry {
    enum class Kind { header, thisComputer, changed, trusted, nearbyNote, nearby };
    Kind kind = Kind::header;
    std::string id{};
    std::string text{};
    kit::protocol::TrustedDevice device{};
    kit::protocol::NearbyDevice nearby{};
    std::optional<kit::strings::Connection> connection{};
    // The other answered that it no longer trusts this computer.
    bool refused = false;
    std::int64_t waiting = 0;
    bool operator==(const Entry&) const = default;
  };

protected:
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void refresh();
  std::vector<Entry> entries() const;
  void place(QListWidgetItem* item, const Entry& entry);
  void fitNote(QListWidgetItem* item);
  void followSelection();
  void chosen();
  void recolour();

  base::Context& context_;
  std::vector<Entry> shown_;
  bool selecting_ = false;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main
