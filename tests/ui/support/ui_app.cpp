#include "tests/ui/support/ui_app.h"

#include <QFont>
#include <QIcon>
#include <QTemporaryDir>

namespace marn::ui::test {

namespace {

// The offscreen platform says so for every window it sizes; nothing to see in a test.
QtMessageHandler standardHandler = nullptr;

void quietPlatform(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  if (standardHandler) standardHandler(type, context, message);
}

QApplication& made(bool offscreen) {
  // Made once and never destroyed: QApplication must not go in the exit handlers, after the
  // platform's libraries have begun to unload.
  static QApplication* app = nullptr;
  if (app) return *app;
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    static QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  // No desktop's theme or accessibility bridge reaches into a test.
  qputenv("QT_QPA_PLATFORMTHEME", "");
  qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  static int argc = 1;
  static char name[] = "marn-ui-tests";
  static char* argv[] = {name, nullptr};
  standardHandler = qInstallMessageHandler(quietPlatform);
  app = new QApplication(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  // Our own icons only, the same on every machine.
  QIcon::setThemeName(QString());
  QApplication::setQuitOnLastWindowClosed(false);
  return *app;
}

}  // namespace

QApplication& uiApplication() { return made(true); }

QApplication& uiApplicationOnDisplay() { return made(false); }

}  // namespace marn::ui::test
