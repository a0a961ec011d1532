/*
 * Fills a simulated service with devices, nearby computers and transfers named from two fixed
 * tables. The enumerators index those tables, so both orders must agree. hostileTransfer builds
 * what the transfers have in common, and hostileService then adds the speed, error or payload that
 * suits each state before passing everything to FakeMarnService::make.
 */
#include "tests/ui/support/hostile_world.h"

#include <chrono>

#include "app/kit/simulated/fake_rules.h"

namespace marn::ui::test {

namespace {

using kit::simulated::FakeMarnService;
using kit::protocol::TransferInfo;
using kit::protocol::TrustedDevice;

// Each value is a position in hostileDeviceNames(). An entry inserted or moved there needs the
// same change here, since hostileName indexes without a bounds check.
enum HostileDevice : std::size_t { wideName, overrideName, markupName, linesName, hebrewName };
// Positions in hostileFileNames(), under the same rule as the device names.
enum HostileFile : std::size_t { spoofedFile, longFile, markupFile, linesFile, hebrewFile };

std::string hostileName(HostileDevice n) { return hostileDeviceNames()[n].raw; }
std::string hostileFile(HostileFile f) { return hostileFileNames()[f].raw; }

TransferInfo hostileTransfer(std::string id, std::string direction, const TrustedDevice& d, std::string state,
                             HostileFile item, std::int64_t total, std::int64_t done) {
  TransferInfo t =
      FakeMarnService::transfer(std::move(id), std::move(direction), d, std::move(state), 1, total, done, 1795110000);
  // Replaces whatever items the factory gave with the single hostile name.
  t.items = std::vector<std::string>{hostileFile(item)};
  if (!t.isSend()) t.destination = "/home/me/Downloads/Ondrix Marn";
  return t;
}

}  // namespace

const std::vector<HostileText>& hostileDeviceNames() {
  // Each mark avoids the part of the name that cleaning or layout may alter. "Mallory" ends before
  // the override U+202E, which would make the following "fdp.exe" read as "exe.pdf"; twelve of the
  // 64 "W"s can still be found when the end is cut off; "Second line" has no break inside it.
  static const std::vector<HostileText> names{
      {std::string(64, 'W'), "WWWWWWWWWWWW"},
      {"Mallory \u202Efdp.exe", "Mallory"},
      {"<b>Boss</b> & <a href=\"x\">Co</a>", "<b>Boss</b>"},
      {"First line\nSecond line\r\nThird", "Second line"},
      {"\u05DE\u05D7\u05E9\u05D1 \u05E9\u05DC \u05D3\u05E0\u05D4 2026", "\u05DE\u05D7\u05E9\u05D1"},
  };
  return names;
}

const std::vector<HostileText>& hostileFileNames() {
  // The override makes the first name read as "invoiceexe.pdf" though it really ends in ".exe".
  // The second is 60 letters and a four-character extension, 64 in all.
  static const std::vector<HostileText> names{
      {"invoice\u202Efdp.exe", "invoice"},
      {std::string(60, 'Z') + ".jpg", "ZZZZZZZZZZZZ"},
      // A file's name has no slash: markup without one.
      {"<img src=x onerror=alert(1)>.txt", "<img src=x"},
      {"two\nlines.txt", "lines.txt"},
      {"\u05D3\u05D5\u05D7 \u05E9\u05E0\u05EA\u05D9.pdf", "\u05D3\u05D5\u05D7"},
  };
  return names;
}

std::shared_ptr<FakeMarnService> hostileService(const FakeMarnService::Timing& timing, bool autoplay) {
  // Seconds since the epoch by the world's clock, not the system's, so times derived from it stay
  // in step with a clock the test controls.
  const double now = std::chrono::duration<double>(timing.clock->wall_now().time_since_epoch()).count();
  TrustedDevice w =
      FakeMarnService::device(1, hostileName(wideName), "linux", "connected", "192.168.1.31:47470", {}, true);
  // Set by hand, not counted from the transfers built below.
  w.pendingTransfers = 2;
  TrustedDevice o =
      FakeMarnService::device(2, hostileName(overrideName), "windows", "unreachable", "192.168.1.32:47470", {}, true);
  o.pendingTransfers = 1;
  TrustedDevice m =
      FakeMarnService::device(3, hostileName(markupName), "macos", "connected", "[2001:db8::33]:47470", {}, false);
  // The one device with no connection state at all, where the others have a named one.
  TrustedDevice l =
      FakeMarnService::device(4, hostileName(linesName), "linux", std::nullopt, "192.168.1.34:47470", {}, true);
  TrustedDevice h =
      FakeMarnService::device(5, hostileName(hebrewName), "windows", "connected", "192.168.1.35:47470", {}, true);

  std::vector<kit::protocol::NearbyDevice> nearby(2);
  nearby[0].shortId = "w6wq2zka";
  nearby[0].name = hostileName(wideName);
  nearby[0].addresses = {"192.168.1.61:47470"};
  nearby[1].shortId = "m4lq7rya";
  nearby[1].name = hostileName(overrideName);
  nearby[1].addresses = {"192.168.1.62:47470"};

  // The figures agree with each other: 734003200 - 314572800 leaves 419430400 bytes, which at
  // 52428800 a second takes the 8 seconds given below.
  TransferInfo sending = hostileTransfer("h1", "send", w, "transferring", spoofedFile, 734003200, 314572800);
  sending.speedBps = 52428800;
  sending.etaSecs = 8;
  sending.path = "lan";
  // Here 1610612736 bytes are left, and at 31457280 a second that is 51.2 seconds, given as 51.
  TransferInfo receiving = hostileTransfer("h2", "receive", h, "transferring", longFile, 2147483648, 536870912);
  receiving.speedBps = 31457280;
  receiving.etaSecs = 51;
  receiving.path = "lan";
  TransferInfo waiting = hostileTransfer("h3", "send", o, "waiting_for_device", hebrewFile, 5242880, 0);
  waiting.error = kit::simulated::fake::error("timeout", "no answer");
  // Seven minutes ahead of the world's clock.
  waiting.nextAttemptAt = now + 420;
  TransferInfo asking = hostileTransfer("h4", "send", m, "awaiting_acceptance", markupFile, 18874368, 0);
  asking.path = "ipv6_direct";
  TransferInfo received = hostileTransfer("h5", "receive", o, "completed", spoofedFile, 1258291, 1258291);
  received.savedAs = std::vector<std::string>{hostileFile(spoofedFile)};
  TransferInfo changed = hostileTransfer("h6", "send", l, "needs_attention", markupFile, 31457280, 0);
  // The hostile name also reaches the error's detail, so a view that shows the detail has to clean
  // it as well.
  changed.error = kit::simulated::fake::error("source_changed", "changed: /home/me/" + hostileFile(markupFile));
  TransferInfo text = hostileTransfer("h7", "receive", w, "completed", spoofedFile, 64, 64);
  text.payload = "text";
  // hostileTransfer put a file name in; a text has no files, so the items are removed and the
  // hostile content goes in the text itself, with markup, an override and a line break.
  text.items.reset();
  text.text = "<b>Open me</b> \u202Eevil\nsecond line";
  TransferInfo failed = hostileTransfer("h8", "send", h, "failed", hebrewFile, 4194304, 0);
  failed.error = kit::simulated::fake::error("unreachable", "no address answered");
  // This transfer and the next share a job id, file and size but go to different devices and stand
  // in different states: one is complete, the other has 1 MiB of 92 done.
  TransferInfo groupDone = hostileTransfer("h9", "send", w, "completed", linesFile, 96468992, 96468992);
  groupDone.jobId = "job-group";
  TransferInfo groupPaused = hostileTransfer("h10", "send", m, "paused", linesFile, 96468992, 1048576);
  groupPaused.jobId = "job-group";
  TransferInfo damaged = hostileTransfer("h11", "receive", w, "failed", longFile, 4194304, 0);
  damaged.error = kit::simulated::fake::error("integrity", "checksum");

  return FakeMarnService::make(
      timing, {w, o, m, l, h}, nearby,
      {sending, receiving, waiting, asking, received, changed, text, failed, groupDone, groupPaused, damaged}, autoplay,
      false, true, true);
}

}  // namespace marn::ui::test
