#include "daemon/core/identity/trust_store.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "daemon/core/store/data_file.h"
#include "daemon/core/common/ids_json.h"
#include "daemon/core/common/path_json.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/platform/fsx.h"

namespace marn::identity {
namespace {

std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<AddrPort> parse_socket_addr(std::string_view text) {
  std::size_t colon;
  if (text.starts_with("[")) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    colon = close + 1;
    std::string_view inner = text.substr(1, close - 1);
    std::uint32_t scope = 0;
    if (auto pct = inner.find('%'); pct != std::string_view::npos) {
      auto s = parse_decimal(inner.substr(pct + 1), UINT32_MAX);
      if (!s) return std::nullopt;
      scope = *s;
      inner = inner.substr(0, pct);
    }
    std::array<std::uint8_t, 16> ip;
    if (::inet_pton(AF_INET6, std::string(inner).c_str(), ip.data()) != 1) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    return AddrPort::v6(ip, static_cast<std::uint16_t>(*port), scope);
  }
  colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::array<std::uint8_t, 4> ip;
  if (::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), ip.data()) != 1) return std::nullopt;
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  return AddrPort::v4(ip, static_cast<std::uint16_t>(*port));
}

using json::field;
constexpr auto O = json::Presence::optional;

constexpr auto kSeenTable = json::table<SeenIdentity>(
    {.expecting = "struct SeenIdentity", .short_length = {}},
    field("device_id", &SeenIdentity::device_id), field("fingerprint", &SeenIdentity::fingerprint),
    field("address", &SeenIdentity::address), field("seen_at", &SeenIdentity::seen_at),
    field("known_device", &SeenIdentity::known_device, O));

constexpr auto kDeviceTable = json::table<TrustedDevice>(
    {.expecting = "struct TrustedDevice", .short_length = {}},
    field("device_id", &TrustedDevice::device_id), field("peer_name", &TrustedDevice::peer_name),
    field("local_name", &TrustedDevice::local_name, O), field("os", &TrustedDevice::os, O),
    field("fingerprint", &TrustedDevice::fingerprint), field("paired_at", &TrustedDevice::paired_at),
    field("last_connected_at", &TrustedDevice::last_connected_at, O),
    field("last_status", &TrustedDevice::last_status, O),
    field("require_approval", &TrustedDevice::require_approval, O),
    field("addresses", &TrustedDevice::addresses, O),
    field("user_addresses", &TrustedDevice::user_addresses, O),
    field("mismatch", &TrustedDevice::mismatch, O), field("receive_dir", &TrustedDevice::receive_dir, O),
    field("approval_explicit", &TrustedDevice::approval_explicit, O));

struct FileFormat {
  std::uint32_t format = 1;
  std::vector<TrustedDevice> devices;
};

constexpr auto kFileTable = json::table<FileFormat>({.expecting = "struct FileFormat", .short_length = {}},
                                                     field("format", &FileFormat::format),
                                                     field("devices", &FileFormat::devices));

}  // namespace
}  // namespace marn::identity

namespace marn::json {

Fault Codec<AddrPort>::read(const Element& e, const ReadContext& ctx, AddrPort& out) {
  if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, "a string"));
  auto addr = identity::parse_socket_addr(e.as_string());
  if (!addr) return detail::fault(ctx, e, "invalid socket address syntax");
  out = *addr;
  return std::nullopt;
}

Fault Codec<AddrPort>::write(const AddrPort& v, const WriteContext&, Value& out) {
  out = v.to_string();
  return std::nullopt;
}

Fault Codec<identity::SeenIdentity>::read(const Element& e, const ReadContext& ctx, identity::SeenIdentity& out) {
  return read_members<identity::kSeenTable>(e, ctx, out);
}
Fault Codec<identity::SeenIdentity>::write(const identity::SeenIdentity& v, const WriteContext& ctx, Value& out) {
  out = Value::object();
  return write_members<identity::kSeenTable>(v, ctx, out);
}

Fault Codec<identity::TrustedDevice>::read(const Element& e, const ReadContext& ctx, identity::TrustedDevice& out) {
  return read_members<identity::kDeviceTable>(e, ctx, out);
}
Fault Codec<identity::TrustedDevice>::write(const identity::TrustedDevice& v, const WriteContext& ctx, Value& out) {
  out = Value::object();
  return write_members<identity::kDeviceTable>(v, ctx, out);
}

}  // namespace marn::json

namespace marn::identity {

TrustedDevice TrustedDevice::transient(const DeviceId& id, std::string peer_name, std::string os) {
  TrustedDevice d;
  d.device_id = id;
  d.peer_name = std::move(peer_name);
  d.os = std::move(os);
  d.fingerprint = id.fingerprint();
  d.require_approval = true;
  d.approval_explicit = true;
  return d;
}

Result<TrustStore> TrustStore::load(const std::filesystem::path& data_dir) {
  TrustStore store;
  store.path_ = data_dir / "devices.json";
  FileFormat file;
  auto found = store::data_file::load(store.path_, [&file](const json::Element& root) {
    return json::read_members<kFileTable>(root, json::ReadContext{}, file);
  });
  if (!found) return std::move(found).error();
  store.devices_ = std::move(file.devices);
  return store;
}

Result<void> TrustStore::save() const {
  FileFormat file{1, devices_};
  json::Value value = json::Value::object();
  if (auto f = json::write_members<kFileTable>(file, json::WriteContext{}, value))
    return MarnError::make(ErrorCode::internal, f->text());
  auto text = json::write_pretty(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  if (auto ec = fsx::write_atomic(path_, *text, true)) return MarnError::io("writing devices.json", ec);
  return {};
}

}  // namespace marn::identity
