#include "daemon/cored/serve.h"

#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "daemon/async/run_on.h"
#include "daemon/base/utf8.h"
#include "daemon/core/identity/start.h"
#include "daemon/core/node/core.h"
#include "daemon/core/ops/reset.h"
#include "daemon/cored/key_stores.h"
#include "daemon/cored/line_reader.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/request.h"

namespace marn::control {
namespace {

struct StopSignal {};
using Input = std::variant<InputLine, StopSignal>;

// Where the reader thread and the signal watch leave what the loop is to take next. The
// reader reads a line only when the loop asks for one, so nothing is read ahead of the
// answer to the line before.
class Inbox {
public:
  void put(Input input) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(input));
    changed_.notify_all();
  }
  Input take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !items_.empty(); });
    Input input = std::move(items_.front());
    items_.pop_front();
    return input;
  }
  void ask_line() {
    std::lock_guard lock(mu_);
    ++asked_;
    changed_.notify_all();
  }
  void wait_asked() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return asked_ > 0; });
    --asked_;
  }

private:
  // Shared by the standard input reader, the signal watch on the event loop and the main thread.
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Input> items_;
  std::size_t asked_ = 0;
};

// Replaces the device key, then cleans up after the old identity. The answer on failure
// leaves the daemon serving with its old node; true when the daemon is to stop.
bool reset_identity(const Handled& request, const OutputSender& out, const Args& args) {
  std::unique_ptr<keystore::KeyStore> store = primary_key_store(args);
  Result<identity::ResetReport> report = MarnError::make(ErrorCode::internal, "");
  try {
    report = std::async(std::launch::async, [&] { return identity::reset_key(args.data_dir, *store); }).get();
  } catch (const std::exception& e) {
    out.put(error_response(request.id, "internal", e.what()));
    return false;
  }
  if (!report) {
    out.put(failed_response(request.id, report.error()));
    return false;
  }
  json::Value cleanup_error;
  if (auto cleaned = ops::reset_node_data(args.data_dir, request.keep_devices); !cleaned) {
    cleanup_error = cleaned.error().message;
  }
  const DeviceId& id = report->device_id;
  json::Value result{
      {"cleanup_error", cleanup_error},
      {"device_id", id.fmt()},
      {"fingerprint", id.fingerprint()},
      {"kept_devices", request.keep_devices},
      {"key_store", report->key_store},
      {"old_device_id", report->old_device_id ? json::Value(report->old_device_id->fmt()) : json::Value()},
      {"restart_required", true}};
  out.put(ok_response(request.id, std::move(result)));
  return true;
}

}  // namespace

void serve(boost::asio::signal_set& signals, const node::Node& node, const OutputSender& out, const Args& args) {
  auto inbox = std::make_shared<Inbox>();
  // Not joined: it may sit in a read of standard input that nothing interrupts, and it holds
  // only the inbox.
  std::thread([inbox] {
    LineReader reader(STDIN_FILENO);
    for (;;) {
      inbox->wait_asked();
      InputLine line = reader.next();
      const bool more = line.kind == InputLine::Kind::line;
      inbox->put(std::move(line));
      if (!more) return;
    }
  }).detach();
  signals.async_wait([inbox](const boost::system::error_code& ec, int) {
    if (!ec) inbox->put(StopSignal{});
  });

  for (;;) {
    inbox->ask_line();
    Input input = inbox->take();
    if (std::holds_alternative<StopSignal>(input)) return;
    const InputLine& line = std::get<InputLine>(input);
    if (line.kind == InputLine::Kind::end) return;
    if (line.kind == InputLine::Kind::too_long) {
      out.put(error_response(nullptr, "invalid_request", "request line too long"));
      return;
    }
    const std::string text = utf8::replace_invalid(line.bytes);
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) continue;
    // The node's state belongs to the event loop: the request runs there between the node's
    // own tasks, and the answer is awaited here, so that answers keep the order of their lines
    // even when a request waits for the blocking pool.
    Handled handled = async::run_on(node.core().endpoint.executor(), [&] { return handle_line(node, trimmed); });
    switch (handled.outcome) {
      case Handled::Outcome::reply: out.put(std::move(handled.response)); break;
      case Handled::Outcome::reply_then_stop: out.put(std::move(handled.response)); return;
      case Handled::Outcome::reset_identity:
        if (reset_identity(handled, out, args)) return;
        break;
    }
  }
}

}  // namespace marn::control
