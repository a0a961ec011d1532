#include "daemon/core/queue/forgets.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "daemon/async/task.h"
#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/async/within.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/job_queue.h"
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

void note_forget(const node::Node& node, const transfer::TransferCtl& ctl) {
  const records::TransferInfo info = ctl.snapshot();
  // A transfer never offered left nothing behind on the receiver.
  if (info.direction != records::Direction::send || info.attempts == 0) return;
  queue::job_queue(node).add_forget(info.device_id, info.transfer_id);
  start_telling(node, info.device_id);
}

std::vector<std::string> pending_forgets(const node::Node& node, const DeviceId& id) {
  return queue::job_queue(node).forgets(id);
}

void forgets_told(const node::Node& node, const DeviceId& id, const std::vector<std::string>& told) {
  queue::job_queue(node).forgets_told(id, told);
}

std::vector<DeviceId> devices_with_notices(const node::Node& node) { return queue::job_queue(node).devices_with_forgets(); }

boost::asio::awaitable<void> tell_forgets(node::Node node, DeviceId id) {
  const std::vector<std::string> ids = pending_forgets(node, id);
  if (ids.empty()) co_return;
  auto device = node.device(id);
  if (!device) {
    forgets_told(node, id, ids);
    co_return;
  }
  std::optional<NoticeSession> session = co_await open_notice_session(node, *device);
  if (!session) co_return;
  quic::Connection connection = session->connection;
  const auto& caps = session->capabilities;
  if (std::find(caps.begin(), caps.end(), "forget") != caps.end()) {
    const wire::Msg forget = wire::Msg::Forget{ids};
    auto written = co_await peer::write_msg(session->stream, forget);
    if (written && session->stream.finish()) {
      auto closed = co_await async::within(node.clock(), kToldWait, connection.closed());
      if (closed && closed->kind == quic::CloseKind::peer_application && closed->code == 0) {
        forgets_told(node, id, ids);
      }
    }
  }
  connection.close(0, "");
}

void start_telling(const node::Node& node, const DeviceId& id) {
  node.core().tasks.spawn(node.core().runtime.executor, tell_forgets(node, id));
}

}  // namespace marn::queue
