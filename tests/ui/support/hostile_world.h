#pragma once
// A world whose peers choose their names to break a layout or to spoof a sentence: a
// right-to-left override, markup, 64 "W"s, line breaks and right-to-left letters, in the
// devices' and the nearby computers' names and in the names of the files they send.
#include <memory>
#include <string>
#include <vector>

#include "app/kit/simulated/fake_marn_service.h"

namespace marn::ui::test {

struct HostileText {
  // As the peer sent it.
  std::string raw;
  // A part of it that survives cleaning, by which a check finds it in what is shown.
  std::string mark;
};

const std::vector<HostileText>& hostileDeviceNames();
const std::vector<HostileText>& hostileFileNames();

// The simulated service with paired devices, nearby computers and transfers of every list,
// all named as above.
std::shared_ptr<kit::simulated::FakeMarnService> hostileService(const kit::simulated::FakeMarnService::Timing& timing, bool autoplay);

}  // namespace marn::ui::test
