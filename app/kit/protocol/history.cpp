/*
 * Turns a history entry into a transfer record, and a history filter into the parameters of a
 * request.
 */
#include "app/kit/protocol/history.h"

#include <cmath>

#include "app/kit/protocol/parameters.h"

namespace marn::kit::protocol {

TransferInfo HistoryEntry::transfer() const {
  TransferInfo t;
  t.transferId = transferId;
  t.direction = direction;
  t.deviceId = deviceId;
  t.deviceName = deviceName;
  t.state = status;
  // A given entryCount wins, even 0. Otherwise an itemCount of 3 gives 3, while 0, 1 or none gives
  // 1.
  t.entryCount = entryCount.value_or(itemCount && *itemCount >= 2 ? *itemCount : 1);
  t.fileCount = fileCount.value_or(0);
  t.totalBytes = totalBytes.value_or(0);
  // Reads t.totalBytes, so it must follow the line above; any status but "completed" gives 0.
  t.bytesDone = status == "completed" ? t.totalBytes : 0;
  t.destination = destination;
  t.savedAs = savedAs;
  t.error = error;
  t.startedAt = startedAt;
  t.jobId = jobId;
  t.items = items;
  t.itemCount = itemCount;
  t.payload = payload;
  t.by = by;
  t.origin = origin;
  t.guest = guest;
  t.verified = verified;
  t.finishedAt = finishedAt;
  return t;
}

JSONValue::Object HistoryQuery::parameters() const {
  JSONValue::Object p;
  p.insert_or_assign("limit", limit);
  if (query && !query->empty()) p.insert_or_assign("query", *query);
  addIfSet(p, "direction", direction);
  addIfSet(p, "device_id", deviceId);
  addIfSet(p, "status", status);
  addIfSet(p, "category", category);
  // Floor rounds downwards: 12.9 gives 12 and -0.5 gives -1.
  if (since) p.insert_or_assign("since", JSONValue::number(std::floor(*since)));
  return p;
}

}  // namespace marn::kit::protocol
