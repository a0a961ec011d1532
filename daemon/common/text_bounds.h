#pragma once
// The longest texts the daemon's records hold: what its data files are read against, so that
// a file written by hand or damaged cannot make one member as large as the file itself.
#include <cstddef>

namespace marn::bounds {

inline constexpr std::size_t kNameChars = 64;       // a device's name, in characters
inline constexpr std::size_t kPathBytes = 4096;     // a path, whole
inline constexpr std::size_t kFileNameBytes = 255;  // one name of a path
// A saved name: a file name with what the collision rule adds to keep it apart.
inline constexpr std::size_t kSavedNameBytes = kFileNameBytes + 32;
inline constexpr std::size_t kOsBytes = 64;             // the system a device names itself with
inline constexpr std::size_t kAddressBytes = 128;       // an address with its port
inline constexpr std::size_t kIdBytes = 64;             // ids, hex roots and fingerprints
inline constexpr std::size_t kMessageBytes = 16 << 10;  // an error's text, which may name paths

}  // namespace marn::bounds
