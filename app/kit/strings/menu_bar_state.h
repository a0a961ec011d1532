#pragma once
// What the status item shows: a picture, the attention mark and the tooltip.
#include <cstdint>
#include <string>

#include "app/kit/protocol/status.h"

namespace marn::kit::strings {

struct MenuBarState {
  enum class Picture { idle, sending, receiving, waiting };

  // `queued` counts the model's transfers in the queued list, `offers` its waiting offers.
  MenuBarState(const protocol::Activity& activity, std::int64_t queued, std::int64_t offers);

  Picture picture = Picture::idle;
  bool attention = false;
  std::string tooltip;

  bool isMoving() const { return picture == Picture::sending || picture == Picture::receiving; }
  bool operator==(const MenuBarState&) const = default;
};

}  // namespace marn::kit::strings
