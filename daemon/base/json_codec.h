#pragma once
// What a codec is, without the engine that reads and writes records by their field tables
// (json_fields.h): enough for a header to declare the codec of its own type.
#include <string>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"

namespace marn::json {

struct ReadContext {
  // Faults about members carry the position of the value concerned. On for texts read
  // straight into a record (files); off for the members of a peer message, whose texts
  // carry no position.
  bool positions = true;
  // The one-member object form of an enumeration also takes {} as its value, not only null
  // (peer messages).
  bool enum_empty_object = false;
};

// The reading context of a peer message's members.
inline constexpr ReadContext kMessageMembers{.positions = false, .enum_empty_object = true};

enum class Absent {
  null,  // written as null (records and payloads for the application, stored files)
  omit,  // left out (peer messages, manifest entries)
};

struct WriteContext {
  Absent absent = Absent::null;
};

inline constexpr WriteContext kPeerMessage{.absent = Absent::omit};

// Reads and writes one C++ type. Specialise it for enumerations (EnumCodec), records
// (RecordCodec) and types with a form of their own (a device id, a hex value):
//   static std::string expecting();                        // "u32", "a string", "struct Entry"
//   static Outcome read(const Element&, const ReadContext&, T& out);
//   static Outcome write(const T&, const WriteContext&, Value& out);
// A type only ever written (a record for the application) declares write alone. Success is
// `return {};`; a failure from a nested codec is passed on: if (auto r = ...; !r) return r;
template <typename T, typename = void>
struct Codec;

}  // namespace marn::json
