/*
 * Builds the parameter object of a settings change by offering its members to addIfSet under their
 * snake_case keys. Members that were left alone add nothing, so an untouched change gives an empty
 * object. The keys are spelled out here and are separate from the lowerCamelCase names in the
 * table of Settings, so a new setting needs an entry in both places.
 */
#include "app/kit/protocol/settings.h"

#include "app/kit/protocol/parameters.h"

namespace marn::kit::protocol {
namespace {

// Takes the Clearable members; template deduction does not convert a std::optional, so those
// members need another overload. The test on change() asks whether a value is present, not whether
// it is true: lanBrowse set to false is sent as false, a cleared one as null, and an unchanged one
// not at all.
template <typename T>
void addIfSet(JSONValue::Object& params, const char* key, const Clearable<T>& value) {
  if (value.isUnchanged()) return;
  params.insert_or_assign(key, value.change() ? JSONValue(*value.change()) : JSONValue(nullptr));
}

}  // namespace

JSONValue::Object SettingsChange::parameters() const {
  JSONValue::Object p;
  addIfSet(p, "device_name", deviceName);
  addIfSet(p, "lan_visible", lanVisible);
  addIfSet(p, "listen_port", listenPort);
  addIfSet(p, "approval_window_secs", approvalWindowSecs);
  addIfSet(p, "download_dir", downloadDir);
  addIfSet(p, "queue_retention", queueRetention);
  addIfSet(p, "check_interval", checkInterval);
  addIfSet(p, "pairing_service_enabled", pairingServiceEnabled);
  addIfSet(p, "pairing_service_url", pairingServiceUrl);
  addIfSet(p, "internet_reachable", internetReachable);
  addIfSet(p, "lan_browse", lanBrowse);
  addIfSet(p, "collision_rule", collisionRule);
  addIfSet(p, "preserve_mtime", preserveMtime);
  addIfSet(p, "send_limit_bps", sendLimitBps);
  addIfSet(p, "receive_limit_bps", receiveLimitBps);
  addIfSet(p, "max_parallel_transfers", maxParallelTransfers);
  addIfSet(p, "keep_partial_on_cancel", keepPartialOnCancel);
  addIfSet(p, "port_mapping_enabled", portMappingEnabled);
  addIfSet(p, "history_retention", historyRetention);
  // A plain bool has no unchanged state, so false is expressed by leaving the key out.
  if (historyClearConfirmed) p.insert_or_assign("history_clear_confirmed", true);
  addIfSet(p, "ask_before_receiving", askBeforeReceiving);
  addIfSet(p, "auto_accept_trusted", autoAcceptTrusted);
  addIfSet(p, "auto_accept_text", autoAcceptText);
  addIfSet(p, "open_folder_after_receive", openFolderAfterReceive);
  addIfSet(p, "auto_accept_max_bytes", autoAcceptMaxBytes);
  addIfSet(p, "auto_accept_budget_bytes", autoAcceptBudgetBytes);
  return p;
}

}  // namespace marn::kit::protocol
