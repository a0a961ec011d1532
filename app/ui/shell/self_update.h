#pragma once
// The update driver: starts the updater for an entry of the feed, shows one small progress
// window through the updater's phases, and when anything fails closes it and offers the
// feed's download link instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "app/kit/model/observable.h"
#include "app/ui/shell/self_update_phase.h"
#include "app/ui/shell/update_manifest.h"
#include "app/ui/shell/updater.h"

class QWidget;

namespace marn::ui::shell {

class SelfUpdateWindow;

class SelfUpdate final : public UpdaterDriver {
public:
  struct Parts {
    std::function<std::unique_ptr<Updater>()> makeUpdater;
    // The main window, parent of the failure alert.
    std::function<QWidget*()> window;
    // Opens an https link in the browser.
    std::function<void(const std::string& link)> open;
  };

  explicit SelfUpdate(Parts parts);
  ~SelfUpdate() override;

  void install(const UpdateManifest& entry);

  kit::model::Observable<SelfUpdatePhase> phase;
  // The progress window while it is shown.
  SelfUpdateWindow* panel() const;

  void permissionRequested(std::function<void(bool, bool)> reply) override;
  void checkStarted(std::function<void()> cancel) override;
  void updateFound(std::function<void(bool)> reply) override;
  void releaseNotesLoaded() override {}
  void releaseNotesFailed() override {}
  void updateNotFound(std::function<void()> acknowledge) override;
  void updaterFailed(std::function<void()> acknowledge) override;
  void downloadStarted(std::function<void()> cancel) override;
  void expectedLengthKnown(std::uint64_t length) override;
  void dataReceived(std::uint64_t length) override;
  void extractionStarted() override;
  void extractionProgressed(double fraction) override;
  void readyToInstall(std::function<void(bool)> reply) override;
  void installing(bool terminated, std::function<void()> retryQuitting) override;
  void installed(bool relaunched, std::function<void()> acknowledge) override;
  void focusRequested() override;
  void dismissed() override { close(); }

private:
  void show(SelfUpdatePhase next);
  void close();
  void failed();
  void cancel();
  void quit();

  Parts parts_;
  std::unique_ptr<Updater> updater_;
  QPointer<SelfUpdateWindow> panel_;
  std::optional<std::string> fallback_;
  std::function<void()> cancellation_;
  std::function<void()> retryQuitting_;
  std::uint64_t expectedLength_ = 0;
  std::uint64_t receivedLength_ = 0;
};

}  // namespace marn::ui::shell
