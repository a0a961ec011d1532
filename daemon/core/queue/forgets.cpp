/*
 * Tells receivers which transfers were cancelled, at least once each until they confirm.
 * Cancelling a send that was attempted records a notice in `state_` and spawns `tell_forgets` for
 * that device. That coroutine sends the waiting ids over a session of its own and removes them
 * only after the peer's clean close. Any other end leaves them in `state_`, which also keeps them
 * on disk, for a later try.
 */
#include "daemon/core/queue/forgets.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/queue/queue.h"
#include "daemon/platform/fsx.h"

namespace marn::queue {
namespace {

using namespace std::chrono_literals;

// How long the receiver gets to confirm a notice by closing the connection.
constexpr auto kToldWait = 5s;

}  // namespace

std::map<DeviceId, std::vector<std::string>> load_forgets(const std::filesystem::path& file) {
  std::map<DeviceId, std::vector<std::string>> out;
  constexpr std::uint64_t kMaxFileBytes = 16 << 20;  // ids of cancelled transfers not yet told
  auto text = fsx::read_file(file, kMaxFileBytes);
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc) return out;
  const json::Element root = doc->root();
  if (!root.is_object()) return out;
  for (std::size_t i = 0; i < root.size(); ++i) {
    const json::Element list = root.at(i);
    // One value of the wrong type discards the whole file, whereas a key that is no device id, or
    // an empty list, costs only its own entry.
    if (!list.is_array()) return {};
    std::vector<std::string> ids;
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (!list.at(j).is_string()) return {};
      ids.emplace_back(list.at(j).as_string());
    }
    auto id = DeviceId::from_str(root.key(i));
    if (id && !ids.empty()) out[*id] = std::move(ids);
  }
  return out;
}

// `claim` raises `attempts`, so a send cancelled before its first claim is filtered out here.
void Queue::note_forget(const transfer::TransferCtl& ctl) {
  const records::TransferInfo info = ctl.snapshot();
  // A transfer never offered left nothing behind on the receiver.
  if (info.direction != records::Direction::send || info.attempts == 0) return;
  state_.add_forget(info.device_id, info.transfer_id);
  start_telling(info.device_id);
}

std::vector<std::string> Queue::pending_forgets(const DeviceId& id) const { return state_.forgets(id); }

void Queue::forgets_told(const DeviceId& id, const std::vector<std::string>& told) { state_.forgets_told(id, told); }

std::vector<DeviceId> Queue::devices_with_notices() const { return state_.devices_with_forgets(); }

boost::asio::awaitable<void> Queue::tell_forgets(DeviceId id) {
  // A copy: ids noted while this coroutine waits are not in it, and so stay waiting when these are
  // struck off.
  const std::vector<std::string> ids = pending_forgets(id);
  if (ids.empty()) co_return;
  std::optional<identity::TrustedDevice> device = trusted_.find(id);
  if (!device) {
    // A device no longer trusted cannot be told, so its notices are dropped rather than kept for
    // good.
    forgets_told(id, ids);
    co_return;
  }
  std::optional<NoticeSession> session = co_await open_notice_session(*device);
  if (!session) co_return;
  quic::Connection connection = session->connection;
  const auto& caps = session->capabilities;
  if (std::find(caps.begin(), caps.end(), "forget") != caps.end()) {
    const wire::Msg forget = wire::Msg::Forget{ids};
    auto written = co_await peer::write_msg(session->stream, forget);
    if (written && session->stream.finish()) {
      auto closed = co_await async::within(clock_, kToldWait, connection.closed());
      // Writing the message proves nothing about its arrival. Only the peer closing with code 0
      // within `kToldWait` counts as told; a timeout or another close keeps the ids.
      if (closed && closed->kind == quic::CloseKind::peer_application && closed->code == 0) {
        forgets_told(id, ids);
      }
    }
  }
  connection.close(0, "");
}

void Queue::start_telling(const DeviceId& id) { spawn(tell_forgets(id)); }

}  // namespace marn::queue
