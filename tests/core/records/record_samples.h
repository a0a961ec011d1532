#pragma once
// Sample records and their exact written forms, shared by the record and event suites.
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/base/json_write.h"
#include "daemon/common/ids.h"
#include "daemon/core/records/transfer.h"

namespace marn::records::test {

// 32 zero bytes: the id text is 52 "a".
inline DeviceId zero_id() { return DeviceId(); }
inline const std::string kZeroIdText(52, 'a');

// A receive in progress, every optional member set where that is natural.
inline TransferInfo sample_transfer() {
  TransferInfo t;
  t.transfer_id = "00112233445566778899aabbccddeeff";
  t.direction = Direction::receive;
  t.device_id = zero_id();
  t.device_name = "Studio";
  t.state = TransferState::transferring;
  t.entry_count = 3;
  t.file_count = 2;
  t.total_bytes = 1000;
  t.bytes_done = 400;
  t.speed_bps = 200;
  t.eta_secs = 3;
  t.current_path = "photos/b.jpg";
  t.destination = "/home/u/Downloads/Ondrix Marn";
  t.saved_as = {"a.txt"};
  t.path = PathKind::lan;
  t.skipped = 1;
  t.started_at = 1700000000;
  t.resumable = true;
  t.resumed_bytes = 100;
  t.skipped_existing = 2;
  t.replaced = 4;
  t.answer_by = 1700000300;
  t.items = {"a.txt", "photos"};
  t.item_count = 2;
  t.ask_reason = AskReason::policy;
  t.open_folder = true;
  return t;
}

// sample_transfer() as written for the application: 37 members in byte order.
inline const std::string kSampleTransferJson =
    R"({"answer_by":1700000300,"ask_reason":"policy","attempts":0,"by":null,"bytes_done":400,)"
    R"("current_path":"photos/b.jpg","destination":"/home/u/Downloads/Ondrix Marn",)"
    R"("device_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","device_name":"Studio",)"
    R"("direction":"receive","entry_count":3,"error":null,"eta_secs":3,"file_count":2,"finished_at":null,)"
    R"("guest":false,"guest_session_id":null,"item_count":2,"items":["a.txt","photos"],"job_id":null,)"
    R"("kind":"files","next_attempt_at":null,"open_folder":true,"origin":null,"path":"lan","replaced":4,)"
    R"("resumable":true,"resumed_bytes":100,"saved_as":["a.txt"],"skipped":1,"skipped_existing":2,)"
    R"("speed_bps":200,"started_at":1700000000,"state":"transferring","total_bytes":1000,)"
    R"("transfer_id":"00112233445566778899aabbccddeeff","verified":false})";

// The application's form of any value: compact, keys sorted at every depth.
inline std::string sorted(const json::Value& v) {
  auto text = json::write_sorted(v);
  return text ? *text : "<" + text.error().message + ">";
}

}  // namespace marn::records::test
