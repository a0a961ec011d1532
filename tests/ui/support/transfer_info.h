#pragma once
// A transfer record with only what the text and layout tables read; each case sets the rest.
#include "app/kit/protocol/transfers.h"

namespace marn::ui::test {

inline kit::protocol::TransferInfo transfer(const char* direction, const char* state) {
  kit::protocol::TransferInfo t;
  t.transferId = "t";
  t.direction = direction;
  t.deviceName = "Anna";
  t.state = state;
  return t;
}

}  // namespace marn::ui::test
