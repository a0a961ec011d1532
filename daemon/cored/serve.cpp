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

// Replaces the device key while the node still serves with the old one. The answer on failure
// leaves the daemon serving with its old node; the rest of a reset that went through waits
// until the node has stopped.
std::optional<KeyReset> reset_key(const Handled& request, const OutputSender& out, const Args& args) {
  std::unique_ptr<keystore::KeyStore> store = primary_key_store(args);
  Result<identity::ResetReport> report = MarnError::make(ErrorCode::internal, "");
  try {
    report = std::async(std::launch::async, [&] { return identity::reset_key(args.data_dir, *store); }).get();
  } catch (const std::exception& e) {
    out.put(error_response(request.id, "internal", e.what()));
    return std::nullopt;
  }
  if (!report) {
    out.put(failed_response(request.id, report.error()));
    return std::nullopt;
  }
  return KeyReset{.id = request.id, .keep_devices = request.keep_devices, .report = std::move(*report)};
}

}  // namespace

void finish_reset(const KeyReset& reset, const OutputSender& out, const Args& args) {
  json::Value cleanup_error;
  if (auto cleaned = ops::reset_node_data(args.data_dir, reset.keep_devices); !cleaned) {
    cleanup_error = cleaned.error().message;
  }
  const DeviceId& id = reset.report.device_id;
  const std::optional<DeviceId>& old_id = reset.report.old_device_id;
  json::Value result{{"cleanup_error", cleanup_error},
                     {"device_id", id.fmt()},
                     {"fingerprint", id.fingerprint()},
                     {"kept_devices", reset.keep_devices},
                     {"key_store", reset.report.key_store},
                     {"old_device_id", old_id ? json::Value(old_id->fmt()) : json::Value()},
                     {"restart_required", true}};
  out.put(ok_response(reset.id, std::move(result)));
}

std::optional<KeyReset> serve(boost::asio::signal_set& signals, const node::Node& node, const OutputSender& out,
                              const Args& args) {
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
    if (std::holds_alternative<StopSignal>(input)) return std::nullopt;
    const InputLine& line = std::get<InputLine>(input);
    if (line.kind == InputLine::Kind::end) return std::nullopt;
    if (line.kind == InputLine::Kind::too_long) {
      out.put(error_response(nullptr, "invalid_request", "request line too long"));
      return std::nullopt;
    }
    const std::string text = utf8::replace_invalid(line.bytes);
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) continue;
    // The node's state belongs to the event loop: the request runs there between the node's
    // own tasks, and the answer is awaited here, so that answers keep the order of their lines
    // even when a request waits for the blocking pool.
    Handled handled = async::run_on(node.core().endpoint().executor(), [&] { return handle_line(node, trimmed); });
    switch (handled.outcome) {
      case Handled::Outcome::reply: out.put(std::move(handled.response)); break;
      case Handled::Outcome::reply_then_stop: out.put(std::move(handled.response)); return std::nullopt;
      case Handled::Outcome::reset_identity:
        if (auto reset = reset_key(handled, out, args)) return reset;
        break;
    }
  }
}

}  // namespace marn::control
