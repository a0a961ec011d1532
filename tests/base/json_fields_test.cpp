/*
 * Drives table-based JSON codecs over small sample records, in both directions. A table lists the
 * fields of a record, a Codec specialization binds the table to its type, and parsed text runs
 * through that codec's read, while to_value builds the tree that the write functions turn back
 * into text. Faults are compared as whole texts, so wording and position are both pinned. The read
 * context decides whether a position is appended: the default one adds it and kMessageMembers
 * leaves it out.
 */
#include "daemon/base/json_fields.h"

#include <gtest/gtest.h>

#include <array>

namespace marn::json {
namespace {

// Small records in the shapes the daemon's records take.

enum class EntryKind { file, dir };
// Names are tied to enumerators by position alone, file at 0 and dir at 1, so reordering one side
// without the other would swap the texts.
inline constexpr std::array<std::string_view, 2> kEntryKindNames = {"file", "dir"};

enum class Entry3 { lan, invitation, code };
inline constexpr std::array<std::string_view, 3> kEntry3Names = {"lan", "invitation", "code"};

struct Entry {
  std::string path;
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;
  // Memberwise equality lets the tests compare whole records, and a member added later is compared
  // without further changes.
  bool operator==(const Entry&) const = default;
};

// One member for each numeric type under test. The table makes all of them optional, so a case can
// name just the one it exercises.
struct Numbers {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

// An application record: absent optionals are written as null, except "path".
struct Report {
  std::string name = "none";
  // Starts at 5 instead of empty, so that a read that leaves the member alone can be told apart
  // from one that clears it with null.
  std::optional<std::uint64_t> limit = 5;
  std::optional<std::string> path;
  std::optional<Entry3> entry;
  std::vector<Entry> entries;
  bool complete = false;
};

// Described by two tables. kStrictTable, the one Codec<Strict> uses, refuses unknown members;
// kUniqueTable skips them unless they repeat and is reached by calling read_members directly.
struct Strict {
  std::uint32_t a = 0;
};

struct Empty {};

struct Request {
  std::string method;
  // The default is an empty object, not null, so a request read without params is written back
  // with "params":{}.
  Value params = Value::object();
};

// The enumeration sits in an optional member so that null can be tried on it along with the string
// and object forms.
struct Choice {
  std::optional<Entry3> entry;
};

// A record that keeps an invariant: the name is stored trimmed of a leading "@".
class Handle {
public:
  std::string name() const { return name_; }
  // Strips a single "@" at most: "@@x" is stored as "@x".
  void set_name(std::string n) { name_ = n.starts_with('@') ? n.substr(1) : std::move(n); }

private:
  std::string name_;
};
// The accessor field takes these two functions in place of a member pointer, so a read cannot
// store a name without the trimming in set_name.
std::string handle_name(const Handle& h) { return h.name(); }
void set_handle_name(Handle& h, std::string n) { h.set_name(std::move(n)); }

}  // namespace

// A specialization has to be declared in an enclosing namespace of the template, so the unnamed
// namespace is closed around each one. It must also come before the first use that would
// instantiate the general template for that type.
template <>
struct Codec<EntryKind> : EnumCodec<EntryKind, kEntryKindNames> {};
template <>
struct Codec<Entry3> : EnumCodec<Entry3, kEntry3Names> {};

namespace {

// The order of the fields is also the order of the array form, so moving one changes which arrays
// are accepted. An array that is too short is faulted with "struct Entry", one that is too long
// with the number of fields, 4.
inline constexpr auto kEntryTable = table<Entry>(
    {.expecting = "struct Entry", .short_length = "struct Entry"}, field("path", &Entry::path),
    field("kind", &Entry::kind), field("size", &Entry::size), field("mtime_ms", &Entry::mtime_ms, Presence::optional));

inline constexpr auto kNumbersTable =
    table<Numbers>({.expecting = "struct Numbers"}, field("u8", &Numbers::u8, Presence::optional),
                   field("u16", &Numbers::u16, Presence::optional), field("u32", &Numbers::u32, Presence::optional),
                   field("u64", &Numbers::u64, Presence::optional), field("i32", &Numbers::i32, Presence::optional),
                   field("i64", &Numbers::i64, Presence::optional), field("f64", &Numbers::f64, Presence::optional));

inline constexpr auto kStrictTable =
    table<Strict>({.expecting = "struct Strict", .deny_unknown = true}, field("a", &Strict::a, Presence::optional));

inline constexpr auto kHandleTable = table<Handle>(
    {.expecting = "struct Handle"}, accessor<Handle, std::string>("name", &handle_name, &set_handle_name));

// unique_keys extends the duplicate check to unknown members. Without it a repeated "note" passes
// in an Entry, while a repeated "path" is a fault either way.
inline constexpr auto kUniqueTable =
    table<Strict>({.expecting = "struct Strict", .unique_keys = true}, field("a", &Strict::a, Presence::optional));

inline constexpr auto kRequestTable = table<Request>({.expecting = "struct Request"}, field("method", &Request::method),
                                                     field("params", &Request::params, Presence::optional));

// With no fields, every member of an object counts as unknown and is skipped, but the array form
// accepts no elements at all.
inline constexpr auto kEmptyTable = table<Empty>({.expecting = "struct variant Msg::OfferEnd"});

inline constexpr auto kChoiceTable =
    table<Choice>({.expecting = "struct Choice"}, field("entry", &Choice::entry, Presence::optional));

}  // namespace

template <>
struct Codec<Entry> : RecordCodec<kEntryTable> {};
template <>
struct Codec<Choice> : RecordCodec<kChoiceTable> {};
template <>
struct Codec<Handle> : RecordCodec<kHandleTable> {};
template <>
struct Codec<Request> : RecordCodec<kRequestTable> {};
template <>
struct Codec<Numbers> : RecordCodec<kNumbersTable> {};
template <>
struct Codec<Strict> : RecordCodec<kStrictTable> {};

namespace {

// Reading requires name alone. On writing, complete disappears while it is false, whereas entries
// is not an optional and stays as [] when empty. The table comes after Codec<Entry> because its
// entries member is read and written through that codec.
inline constexpr auto kReportTable = table<Report>(
    {.expecting = "struct Report"}, field("name", &Report::name), field("limit", &Report::limit, Presence::optional),
    field("path", &Report::path, Presence::optional, WriteRule::omit_absent),
    field("entry", &Report::entry, Presence::optional), field("entries", &Report::entries, Presence::optional),
    field_unless_default("complete", &Report::complete));

}  // namespace

template <>
struct Codec<Report> : RecordCodec<kReportTable> {};

namespace {

// Gives the fault as text, or "(no fault)" after a successful read, so one comparison covers
// accepted and refused input. The cases are meant to be well-formed JSON with wrong contents,
// hence a parse error also fails the test.
template <typename T>
std::string fault_text(std::string_view text, const ReadContext& ctx = {}) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  // EXPECT_TRUE does not leave the function, so this return keeps a failed parse from reaching
  // root().
  if (!doc.ok()) return doc.error().text();
  T out{};
  auto f = Codec<T>::read(doc->root(), ctx, out);
  return f ? std::string("(no fault)") : f.error().text();
}

// Failures are recorded but do not stop the caller, which gets a default-built T after a failed
// parse and whatever the read left in out after a fault.
template <typename T>
T read_ok(std::string_view text, const ReadContext& ctx = {}) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  T out{};
  if (doc.ok()) {
    auto f = Codec<T>::read(doc->root(), ctx, out);
    // The streamed operands are evaluated only when the check fails, so error() is not asked of a
    // successful outcome.
    EXPECT_TRUE(f) << text << ": " << f.error().text();
  }
  return out;
}

TEST(JsonFields, IntegerWidthsAtTheirBounds) {
  struct Case {
    const char* text;
    const char* fault;  // nullptr: accepted
  };
  // The column is that of the value's last character: in {"u8":256} the digits fill columns 7 to
  // 9, so the fault is at 9. 18446744073709551616 is one more than a u64 holds and is reported as
  // a floating point number, while 9223372036854775808 still fits a u64 and is refused for i64 as
  // an integer. A fraction or exponent makes a number floating point even when its value is whole,
  // as with 60.0 and 1e2.
  const Case cases[] = {
      {R"({"u8":255})", nullptr},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {R"({"u16":65535})", nullptr},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {R"({"u32":4294967295})", nullptr},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"u32":0})", nullptr},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"({"u64":18446744073709551615})", nullptr},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"i32":2147483647})", nullptr},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"i32":-2147483648})", nullptr},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {R"({"i64":9223372036854775807})", nullptr},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"i64":-9223372036854775808})", nullptr},
      {R"({"u32":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {R"({"u32":60.0})", "invalid type: floating point `60.0`, expected u32 at line 1 column 11"},
      {R"({"u32":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 10"},
      {R"({"u32":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 10"},
      {R"({"u32":null})", "invalid type: null, expected u32 at line 1 column 11"},
      {R"({"u32":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
      {R"({"f64":1})", nullptr},
      {R"({"f64":-2.5e3})", nullptr},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_text<Numbers>(c.text), c.fault ? c.fault : "(no fault)") << c.text;
  }
  // Acceptance alone would not reveal a value cut short or a lost sign on the way into the member,
  // so the bounds are read back as well.
  const auto n = read_ok<Numbers>(
      R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,"i64":-9223372036854775808,"f64":-2.5e3})");
  EXPECT_EQ(n.u8, 255);
  EXPECT_EQ(n.u16, 65535);
  EXPECT_EQ(n.u32, 4294967295u);
  EXPECT_EQ(n.u64, 18446744073709551615ull);
  EXPECT_EQ(n.i32, INT32_MIN);
  EXPECT_EQ(n.i64, INT64_MIN);
  EXPECT_EQ(n.f64, -2500.0);
}

TEST(JsonFields, EnumerationForms) {
  struct Case {
    const char* text;
    const char* fault;  // nullptr: reads as "invitation"
  };
  // Names match by exact case, so "Invitation" is unknown. The object form needs exactly one
  // member, whose key is the name and whose value is null; an empty object and one with two
  // members get the same fault, placed at the closing brace.
  const Case cases[] = {
      {R"({"entry":"invitation"})", nullptr},
      {R"({"entry":{"invitation":null}})", nullptr},
      {R"({"entry":null})", "(absent)"},
      {R"({"entry":"Invitation"})",
       "unknown variant `Invitation`, expected one of `lan`, `invitation`, `code` at line 1 column 21"},
      {R"({"entry":"zoom"})",
       "unknown variant `zoom`, expected one of `lan`, `invitation`, `code` at line 1 column 15"},
      {R"({"entry":1})", "invalid type: integer `1`, expected string or map at line 1 column 10"},
      {R"({"entry":["lan"]})", "invalid type: sequence, expected string or map at line 1 column 16"},
      {R"({"entry":{}})", "invalid value: map, expected map with a single key at line 1 column 11"},
      {R"({"entry":{"lan":null,"code":null}})",
       "invalid value: map, expected map with a single key at line 1 column 33"},
      {R"({"entry":{"LAN":null}})",
       "unknown variant `LAN`, expected one of `lan`, `invitation`, `code` at line 1 column 15"},
      {R"({"entry":{"lan":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 17"},
      {R"({"entry":{"lan":{}}})", "invalid type: map, expected unit variant at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc.ok());
    // A fresh record for each case, so that a value read earlier cannot satisfy a later check.
    Choice r;
    auto f = Codec<Choice>::read(doc->root(), ReadContext{}, r);
    // The fault column has three meanings: nullptr for a read that gives invitation, the marker
    // "(absent)" for a read that succeeds without a value, and otherwise the exact fault text.
    if (!c.fault) {
      EXPECT_TRUE(f) << c.text << ": " << f.error().text();
      EXPECT_EQ(r.entry, std::optional<Entry3>(Entry3::invitation)) << c.text;
    } else if (std::string_view(c.fault) == "(absent)") {
      EXPECT_TRUE(f) << c.text;
      EXPECT_FALSE(r.entry.has_value());
    } else {
      ASSERT_FALSE(f) << c.text;
      EXPECT_EQ(f.error().text(), c.fault);
    }
  }
  // Two names are joined by "or".
  EXPECT_EQ(fault_text<Entry>(R"({"path":"x","kind":"folder","size":0})"),
            "unknown variant `folder`, expected `file` or `dir` at line 1 column 27");
  // Peer messages also take {} as the value of the one-member form.
  EXPECT_EQ(read_ok<Choice>(R"({"entry":{"code":{}}})", kMessageMembers).entry, std::optional<Entry3>(Entry3::code));
  // The object must be empty: a member inside it is refused even when its value is null.
  EXPECT_EQ(fault_text<Choice>(R"({"entry":{"code":{"a":null}}})", kMessageMembers),
            "invalid type: map, expected unit variant");
}

TEST(JsonFields, RecordFaults) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // A missing field is reported at the closing brace, a duplicate at the closing quote of the
  // second key. When several required fields are missing, the first in table order is named:
  // {"size":1} lacks both path and kind, and the fault names path at column 10, where the brace
  // is.
  const Case cases[] = {
      {R"({"kind":"file","size":1})", "missing field `path` at line 1 column 24"},
      {R"({"size":1})", "missing field `path` at line 1 column 10"},
      {R"({"path":"x","size":1})", "missing field `kind` at line 1 column 21"},
      {R"({"path":"x","kind":"dir","size":0,"path":"y"})", "duplicate field `path` at line 1 column 40"},
      {R"({"path":"x","kind":"dir","size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Entry at line 1 column 1"},
      {R"(["x","dir"])", "invalid length 2, expected struct Entry at line 1 column 11"},
      {R"([])", "invalid length 0, expected struct Entry at line 1 column 2"},
      {R"(["x","dir",0,null,1])", "invalid length 5, expected 4 elements in sequence at line 1 column 20"},
      {R"(["x","folder",0])", "unknown variant `folder`, expected `file` or `dir` at line 1 column 13"},
      {"{\n  \"path\": \"x\",\n  \"kind\": \"file\",\n  \"size\": 1.5\n}",
       "invalid type: floating point `1.5`, expected u64 at line 4 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_text<Entry>(c.text), c.fault) << c.text;

  // Members of a peer message: the same texts without position.
  EXPECT_EQ(fault_text<Entry>(R"({"size":1})", kMessageMembers), "missing field `path`");
  EXPECT_EQ(fault_text<Entry>(R"({"path":"x","kind":"dir","size":0,"path":"y"})", kMessageMembers),
            "duplicate field `path`");

  // Unknown members are skipped, also when repeated; a table may refuse them instead.
  EXPECT_EQ(read_ok<Entry>(R"({"note":1,"path":"x","note":[2],"kind":"file","size":3,"mtime_ms":null})"),
            (Entry{"x", EntryKind::file, 3, std::nullopt}));
  EXPECT_EQ(fault_text<Strict>(R"({"a":1,"b":2})"), "unknown field `b`, expected `a` at line 1 column 10");
  EXPECT_EQ(read_ok<Strict>(R"({"a":1})").a, 1u);
  auto doc = parse(R"({"a":1,"b":2,"b":3})");
  ASSERT_TRUE(doc.ok());
  Strict s;
  // The first "b" is skipped as unknown and the second is the fault; column 16 is the closing
  // quote of that second key.
  auto f = read_members<kUniqueTable>(doc->root(), ReadContext{}, s);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "duplicate field `b` at line 1 column 16");
}

TEST(JsonFields, RawValuesPassThrough) {
  // params is kept as a raw Value, so the order of its members and the number -1.5 come back as
  // they were given.
  const auto r = read_ok<Request>(R"({"method":"send","params":{"paths":["/a"],"queue":false,"n":-1.5}})");
  EXPECT_EQ(write_compact(r.params).value(), R"({"paths":["/a"],"queue":false,"n":-1.5})");
  EXPECT_EQ(write_sorted(*to_value(read_ok<Request>(R"({"method":"x"})"))).value(), R"({"method":"x","params":{}})");
}

TEST(JsonFields, AccessorsGoThroughTheRecordsOwnSetter) {
  // The "@" is gone only because the read went through set_name; a direct store into the member
  // would have kept it.
  EXPECT_EQ(read_ok<Handle>(R"({"name":"@box"})").name(), "box");
  EXPECT_EQ(fault_text<Handle>(R"({})"), "missing field `name` at line 1 column 2");
  Handle h;
  h.set_name("@desk");
  EXPECT_EQ(write_compact(*to_value(h)).value(), R"({"name":"desk"})");
}

TEST(JsonFields, ArrayFormReadsMembersInOrder) {
  // Three elements are enough because mtime_ms, the last field, is optional. A fourth may be a
  // number or null, and null gives the same record as leaving it out.
  EXPECT_EQ(read_ok<Entry>(R"(["x","dir",0])"), (Entry{"x", EntryKind::dir, 0, std::nullopt}));
  EXPECT_EQ(read_ok<Entry>(R"(["x","file",3,-9223372036854775808])"), (Entry{"x", EntryKind::file, 3, INT64_MIN}));
  EXPECT_EQ(read_ok<Entry>(R"(["x","file",3,null])"), (Entry{"x", EntryKind::file, 3, std::nullopt}));
}

TEST(JsonFields, PeerFormLeavesAbsentOptionalsOut) {
  const Entry with_time{"Photos/beach.jpg", EntryKind::file, 1048576, 1718000000000};
  const Entry folder{"Photos", EntryKind::dir, 0, std::nullopt};
  EXPECT_EQ(write_compact(*to_value(with_time, kPeerMessage)).value(),
            R"({"path":"Photos/beach.jpg","kind":"file","size":1048576,"mtime_ms":1718000000000})");
  EXPECT_EQ(write_compact(*to_value(folder, kPeerMessage)).value(), R"({"path":"Photos","kind":"dir","size":0})");
  EXPECT_EQ(write_compact(*to_value(folder)).value(), R"({"path":"Photos","kind":"dir","size":0,"mtime_ms":null})");

  // One table serves both directions.
  for (const Entry& e : {with_time, folder}) {
    // Text written with kPeerMessage is read with kMessageMembers. For folder the time is missing
    // from the text and has to come back as absent.
    const auto text = write_compact(*to_value(e, kPeerMessage)).value();
    EXPECT_EQ(read_ok<Entry>(text, kMessageMembers), e) << text;
  }
}

TEST(JsonFields, ApplicationFormWritesNullExceptWhereTheFieldSaysOtherwise) {
  Report r;
  // limit defaults to 5, so it must be cleared before it can show how an absent optional is
  // written.
  r.limit.reset();
  EXPECT_EQ(write_compact(*to_value(r)).value(), R"({"name":"none","limit":null,"entry":null,"entries":[]})");
  EXPECT_EQ(write_sorted(*to_value(r)).value(), R"({"entries":[],"entry":null,"limit":null,"name":"none"})");

  r.path = "/tmp/x";
  r.entry = Entry3::code;
  r.complete = true;
  r.entries = {Entry{"a", EntryKind::file, 1, std::nullopt}};
  EXPECT_EQ(
      write_compact(*to_value(r)).value(),
      R"({"name":"none","limit":null,"path":"/tmp/x","entry":"code","entries":[{"path":"a","kind":"file","size":1,"mtime_ms":null}],"complete":true})");

  const auto pretty = write_pretty(*to_value(r)).value();
  const Report back = read_text<Report>(pretty).value();
  // Report has no equality operator, so members are compared one at a time, and a new member needs
  // a check of its own here.
  EXPECT_EQ(back.name, "none");
  // The null written for limit has to clear the default on the way back. If null were treated like
  // a missing member, limit would return as 5.
  EXPECT_FALSE(back.limit.has_value());
  EXPECT_EQ(back.path, r.path);
  EXPECT_EQ(back.entry, r.entry);
  EXPECT_EQ(back.entries, r.entries);
  EXPECT_TRUE(back.complete);
}

TEST(JsonFields, MissingOptionalMembersKeepTheirDefaults) {
  Report start;
  start.name = "kept";
  // start is the record the read begins from. The text replaces its name, while limit, which the
  // text does not mention, stays at 5.
  const auto r = read_text<Report>(R"({"name":"given"})", start);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "given");
  EXPECT_EQ(r->limit, std::optional<std::uint64_t>(5));
  EXPECT_FALSE(r->complete);
  // An explicit null differs from a missing member: it empties the optional instead of keeping the
  // 5.
  EXPECT_EQ(read_text<Report>(R"({"name":"n","limit":null})")->limit, std::nullopt);
  // The object ends at column 12 and a space follows, so the stray character is at 14. Trailing
  // spaces alone are not what is faulted here.
  EXPECT_EQ(read_text<Report>("{\"name\":\"n\"} x").error().text(), "trailing characters at line 1 column 14");
  EXPECT_EQ(read_text<Report>("{\n \"limit\": 1\n}").error().text(), "missing field `name` at line 3 column 1");
}

TEST(JsonFields, ListElementsFailTheList) {
  // One bad element fails the whole list. Column 71 is the closing brace of the second element,
  // which lacks kind and size; kind comes first in the table and is the one named.
  EXPECT_EQ(fault_text<Report>(R"({"name":"n","entries":[{"path":"a","kind":"file","size":1},{"path":"b"}]})"),
            "missing field `kind` at line 1 column 71");
  EXPECT_EQ(fault_text<Report>(R"({"name":"n","entries":{}})"),
            "invalid type: map, expected a sequence at line 1 column 24");
}

// A form of its own for a plain string: upper case only. The adapters must go through it,
// not through the string's own codec.
struct Upper {
  // The text that follows "expected" in both faults of this codec.
  static std::string expecting() { return "an upper-case name"; }
  // Anything but a string is an invalid type, and a string with a character outside A to Z is an
  // invalid value. out is assigned after the loop, so a refused string leaves it untouched. An
  // empty string passes, as the loop finds nothing to refuse.
  static Outcome read(const Element& e, const ReadContext& ctx, std::string& out) {
    if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    for (char c : e.as_string()) {
      if (c < 'A' || c > 'Z') return detail::fault(ctx, e, detail::invalid_value(e, expecting()));
    }
    out = std::string(e.as_string());
    return {};
  }
  // The added "+" shows which codec wrote the text, as the plain string codec would not add it.
  // The result does not read back, because read refuses "+".
  static Outcome write(const std::string& v, const WriteContext&, Value& out) {
    out = "+" + v;
    return {};
  }
};

struct Names {
  std::optional<std::string> lead;
  std::vector<std::string> rest;
};

// field_as names the codec to use where field would go by the member's type. Optional and List
// deal with null and the array, and hand each value inside to Upper.
inline constexpr auto kNamesTable =
    table<Names>({.expecting = "struct Names"}, field_as<Optional<Upper>>("lead", &Names::lead, Presence::optional),
                 field_as<List<Upper>>("rest", &Names::rest, Presence::optional));

}  // namespace

template <>
struct Codec<Names> : RecordCodec<kNamesTable> {};

namespace {

TEST(JsonFields, AdaptersUseTheInnerCodecOfTheMember) {
  const Names read = read_ok<Names>(R"({"lead":"AB","rest":["C","DE"]})");
  EXPECT_EQ(read.lead, std::optional<std::string>("AB"));
  EXPECT_EQ(read.rest, (std::vector<std::string>{"C", "DE"}));
  // Optional takes the null itself; Upper would refuse it as a value that is not a string.
  EXPECT_EQ(read_ok<Names>(R"({"lead":null,"rest":[]})").lead, std::nullopt);

  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"lead":"ab"})", "invalid value: string \"ab\", expected an upper-case name at line 1 column 12"},
      {R"({"rest":["A","b"]})", "invalid value: string \"b\", expected an upper-case name at line 1 column 16"},
      {R"({"rest":"A"})", "invalid type: string \"A\", expected a sequence at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_text<Names>(c.text), c.fault) << c.text;

  EXPECT_EQ(write_compact(*to_value(Names{"A", {"B", "C"}})).value(), R"({"lead":"+A","rest":["+B","+C"]})");
  EXPECT_EQ(write_compact(*to_value(Names{})).value(), R"({"lead":null,"rest":[]})");
  // The peer form drops the absent lead but keeps rest, since an empty list is a value and not an
  // absence.
  EXPECT_EQ(write_compact(*to_value(Names{}, kPeerMessage)).value(), R"({"rest":[]})");
}

// A tagged union in the shape of the peer messages: the tag first, then the kind's members.
inline constexpr std::array<std::string_view, 3> kKinds = {"hello", "hello_ack", "offer_end"};

TEST(JsonFields, TaggedUnionEnvelope) {
  // Reduces each outcome to text, either the matched name or the fault. read_tag yields an index
  // into kKinds, so the name is looked up again from it.
  auto tag = [](std::string_view text) -> std::string {
    auto doc = parse(text);
    if (!doc) return doc.error().text();
    auto r = read_tag(doc->root(), "t", kKinds.data(), kKinds.size(), "internally tagged enum Msg");
    return r ? std::string(kKinds[*r]) : r.error().text();
  };
  // The tag need not be the first member of an object; in the array form below it is the first
  // element.
  EXPECT_EQ(tag(R"({"x":1,"t":"hello_ack"})"), "hello_ack");
  EXPECT_EQ(tag(R"(["offer_end"])"), "offer_end");
  EXPECT_EQ(tag(R"({"t":"offer_end","extra":[1,2]})"), "offer_end");
  EXPECT_EQ(tag(R"("hello")"),
            "invalid type: string \"hello\", expected internally tagged enum Msg at line 1 column 7");
  EXPECT_EQ(tag(R"({})"), "missing field `t` at line 1 column 2");
  EXPECT_EQ(tag(R"([])"), "missing field `t` at line 1 column 2");
  // The fault is at the second key, column 20, so it is raised before the value "error", which is
  // no known kind, comes into play.
  EXPECT_EQ(tag(R"({"t":"hello_ack","t":"error"})"), "duplicate field `t` at line 1 column 20");
  EXPECT_EQ(tag(R"({"t":5})"), "invalid type: integer `5`, expected variant identifier at line 1 column 6");
  EXPECT_EQ(tag(R"([5])"), "invalid type: integer `5`, expected variant identifier at line 1 column 2");
  EXPECT_EQ(tag(R"({"t":"bye"})"),
            "unknown variant `bye`, expected one of `hello`, `hello_ack`, `offer_end` at line 1 column 10");

  // The members follow, read without positions and with the tag left aside.
  auto doc = parse(R"({"size":1,"t":"hello","path":"x","kind":{"dir":{}}})");
  ASSERT_TRUE(doc.ok());
  Entry e;
  // The kind given as {"dir":{}} passes only because of kMessageMembers; the default context wants
  // null there.
  EXPECT_TRUE(read_members<kEntryTable>(doc->root(), kMessageMembers, e, {.skip_key = "t"}));
  EXPECT_EQ(e, (Entry{"x", EntryKind::dir, 1, std::nullopt}));

  // A kind without members ignores whatever members come with it, but not extra array values.
  auto extra = parse(R"({"t":"offer_end","extra":[1,2]})");
  ASSERT_TRUE(extra.ok());
  Empty empty;
  EXPECT_TRUE(read_members<kEmptyTable>(extra->root(), kMessageMembers, empty, {.skip_key = "t"}));
  auto long_arr = parse(R"(["offer_end",1])");
  ASSERT_TRUE(long_arr.ok());
  // array_offset steps over the tag, and the length counts only what follows it: ["offer_end",1]
  // has length 1 where 0 is expected.
  auto too_long = read_members<kEmptyTable>(long_arr->root(), kMessageMembers, empty, {.array_offset = 1});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "invalid length 1, expected 0 elements in sequence");
  // The caller puts the tag into the object first and write_members adds to that same object, so
  // the tag stays in front.
  Value written = Value::object({{"t", "offer_end"}});
  EXPECT_TRUE(write_members<kEmptyTable>(empty, kPeerMessage, written));
  EXPECT_EQ(write_compact(written).value(), R"({"t":"offer_end"})");

  auto arr = parse(R"(["hello","x","file"])");
  ASSERT_TRUE(arr.ok());
  // After the tag two elements remain, "x" and "file", and size is required, so the array is too
  // short. The length reported is 2, not 3.
  auto f = read_members<kEntryTable>(arr->root(), kMessageMembers, e, {.array_offset = 1});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "invalid length 2, expected struct Entry");
}

}  // namespace
}  // namespace marn::json
