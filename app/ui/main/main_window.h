#pragma once
// The main window: the sidebar on the left and, on the right, the section the user chose
// or, while the daemon is not ready, the core state view; the toolbar (add a device, the
// Send menu, the connection status) and every sheet, alert and popover the model asks for.
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QPointer>

#include "app/ui/base/context.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/sheet.h"

class QAction;
class QMenu;
class QMessageBox;
class QStackedLayout;
class QToolButton;

namespace marn::ui::sheets {
class SheetHost;
}  // namespace marn::ui::sheets

namespace marn::ui::main {

class SendToPopover;
class Sidebar;

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  struct Hooks {
    // The application's normal quit path (the core state view's Quit).
    std::function<void()> quit{};
    // Opens the welcome window.
    std::function<void()> showWelcome{};
    // Brings the application to the front.
    std::function<void()> activate{};
  };

  MainWindow(base::Context& context, Hooks hooks);
  ~MainWindow() override;

  // Which view the detail shows: "core", "devices", "transfers", "list:<list>", "history".
  const QString& detailKind() const { return detailKind_; }
  QWidget* detail() const { return detail_; }
  QToolButton* sendButton() const { return sendButton_; }
  Sidebar* sidebar() const { return sidebar_; }

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void buildToolbar();
  void fillSendMenu();
  void drawDetail();
  void drawToolbar();
  void followAlerts();
  void followSettings();
  void followWelcome();
  void followPairing();
  void openTextComposer();
  void openClipboardPreview();
  void openDiagnostics();

  base::Context& context_;
  Hooks hooks_;
  Sidebar* sidebar_;
  QWidget* detailArea_;
  QStackedLayout* detailStack_;
  QWidget* detail_ = nullptr;
  QString detailKind_;
  QAction* addDevice_ = nullptr;
  QToolButton* sendButton_ = nullptr;
  QMenu* sendMenu_ = nullptr;
  QToolButton* statusButton_ = nullptr;
  QPointer<base::Popover> composer_;
  QPointer<base::Popover> clipboard_;
  QPointer<base::Sheet> diagnostics_;
  QPointer<QMessageBox> identityAlert_;
  QPointer<QMessageBox> problemAlert_;
  QPointer<QWidget> settingsPanel_;
  bool pairingOpen_ = false;
  bool shownOnce_ = false;
  std::unique_ptr<sheets::SheetHost> sheets_;
  std::unique_ptr<SendToPopover> sendTo_;
  base::Redraw detailRedraw_;
  base::Redraw toolbarRedraw_;
  base::Redraw alertRedraw_;
  base::Redraw settingsRedraw_;
  base::Redraw welcomeRedraw_;
  base::Redraw pairingRedraw_;
};

}  // namespace marn::ui::main
