#pragma once
// The node's guest block: the guest sessions table with locks of its own.
namespace marn::guest {

struct GuestState {};

}  // namespace marn::guest
