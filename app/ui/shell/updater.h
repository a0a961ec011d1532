#pragma once
// The seam between the update driver and whatever installs updates: the updater calls the
// driver at each step, on the main thread, and the driver answers every question itself.
#include <cstdint>
#include <functional>

namespace marn::ui::shell {

class UpdaterDriver {
public:
  virtual ~UpdaterDriver() = default;
  virtual void permissionRequested(std::function<void(bool automaticChecks, bool sendProfile)> reply) = 0;
  virtual void checkStarted(std::function<void()> cancel) = 0;
  virtual void updateFound(std::function<void(bool install)> reply) = 0;
  virtual void releaseNotesLoaded() = 0;
  virtual void releaseNotesFailed() = 0;
  virtual void updateNotFound(std::function<void()> acknowledge) = 0;
  virtual void updaterFailed(std::function<void()> acknowledge) = 0;
  virtual void downloadStarted(std::function<void()> cancel) = 0;
  virtual void expectedLengthKnown(std::uint64_t length) = 0;
  virtual void dataReceived(std::uint64_t length) = 0;
  virtual void extractionStarted() = 0;
  virtual void extractionProgressed(double fraction) = 0;
  virtual void readyToInstall(std::function<void(bool installAndRelaunch)> reply) = 0;
  virtual void installing(bool terminated, std::function<void()> retryQuitting) = 0;
  virtual void installed(bool relaunched, std::function<void()> acknowledge) = 0;
  virtual void focusRequested() = 0;
  virtual void dismissed() = 0;
};

class Updater {
public:
  virtual ~Updater() = default;
  // False when the updater cannot run at all.
  virtual bool start(UpdaterDriver& driver) = 0;
  virtual void checkForUpdates() = 0;
};

// Linux has no framework that replaces a running application, and packages are updated by
// their package manager: this updater never starts, so the driver offers the download link
// from the feed instead. Nothing downloaded is ever run.
class DownloadOfferUpdater final : public Updater {
public:
  bool start(UpdaterDriver&) override { return false; }
  void checkForUpdates() override {}
};

}  // namespace marn::ui::shell
