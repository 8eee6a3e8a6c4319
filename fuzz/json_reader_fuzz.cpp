// Feeds arbitrary bytes to both text roads: the whole-text parse into a Value
// and the record list read straight from text. Neither may crash, hang or run
// out of stack; a value that parses must come back equal from its own
// compact and pretty text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace {

using namespace velnorix;

enum class Mode { follow, light, dark };
constexpr std::array<std::string_view, 3> kModes = {"follow-terminal", "light", "dark"};

struct Inner {
  std::int32_t x = 0;
  std::uint32_t width = 0;
};

// One field of each kind and presence, so every branch of the text record
// road is reachable.
struct Outer {
  std::string id;
  std::uint8_t small = 0;
  std::uint16_t port = 0;
  std::uint64_t created = 0;
  std::optional<std::string> group;
  std::optional<Inner> bounds;
  std::vector<Inner> list;
  std::vector<std::string> names;
  Mode mode = Mode::follow;
  bool flag = false;
  std::optional<json::Value> opaque;
};

const json::RecordTable<Inner>& inner_table() {
  using namespace json;
  static const RecordTable<Inner> table("Inner", {
                                                     field("x", &Inner::x, kind::i32()),
                                                     field("width", &Inner::width, kind::u32()),
                                                 });
  return table;
}

const json::RecordTable<Outer>& outer_table() {
  using namespace json;
  static const RecordTable<Outer> table(
      "Outer", {
                   field("id", &Outer::id, kind::text()),
                   default_field("small", &Outer::small, kind::u8(), 15),
                   default_field("port", &Outer::port, kind::u16(), 0),
                   field("created", &Outer::created, kind::u64()),
                   optional_field("group", &Outer::group, kind::text()),
                   optional_field("bounds", &Outer::bounds, kind::record(inner_table()), ArrayForm::may_end),
                   default_field("list", &Outer::list, kind::list_of(kind::record(inner_table())), std::vector<Inner>{}),
                   default_field("names", &Outer::names, kind::list_of(kind::text()), std::vector<std::string>{}),
                   default_field("mode", &Outer::mode, kind::enumeration<Mode>(kModes), Mode::follow),
                   default_field("flag", &Outer::flag, kind::boolean(), false),
                   optional_field("opaque", &Outer::opaque, kind::opaque(), ArrayForm::may_end),
               });
  return table;
}

void check_round_trip(const json::Value& v) {
  for (const std::string& text : {json::to_compact(v), json::to_pretty(v)}) {
    auto again = json::parse(text);
    if (!again || !(*again == v)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value) {
    check_round_trip(*value);
  } else if (value.err().text().empty()) {
    std::abort();
  }

  auto list = outer_table().read_array_text(text);
  if (!list && list.err().text().empty()) std::abort();
  return 0;
}
