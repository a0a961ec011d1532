#pragma once
// One application per user and data folder: the first claims a local socket in
// $XDG_RUNTIME_DIR named after the data folder; a second launch finds it, asks the first to
// bring its window forward (passing on its Wayland activation token) and ends, instead of
// starting a second daemon that would fail "already_running".
#include <functional>
#include <memory>
#include <string>

#include <QString>

class QLocalServer;

namespace marn::ui::shell {

class SingleInstance {
public:
  explicit SingleInstance(const std::string& dataFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is now the one instance; false when another one answered and
  // was asked to come forward.
  bool claim(const QString& activationToken);
  // Called with the other launch's activation token (empty when it had none).
  void onActivate(std::function<void(const QString& token)> activate) { activate_ = std::move(activate); }
  const QString& name() const { return name_; }

private:
  QString name_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void(const QString&)> activate_;
};

}  // namespace marn::ui::shell
