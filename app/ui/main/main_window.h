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

namespace marn::ui {

class SendToPopover;
class SheetHost;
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

  MainWindow(Context& context, Hooks hooks);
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

  Context& context_;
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
  QPointer<Popover> composer_;
  QPointer<Popover> clipboard_;
  QPointer<Sheet> diagnostics_;
  QPointer<QMessageBox> identityAlert_;
  QPointer<QMessageBox> problemAlert_;
  QPointer<QWidget> settingsPanel_;
  bool pairingOpen_ = false;
  bool shownOnce_ = false;
  std::unique_ptr<SheetHost> sheets_;
  std::unique_ptr<SendToPopover> sendTo_;
  Redraw detailRedraw_;
  Redraw toolbarRedraw_;
  Redraw alertRedraw_;
  Redraw settingsRedraw_;
  Redraw welcomeRedraw_;
  Redraw pairingRedraw_;
};

}  // namespace marn::ui
