// The engine JSON codec reading outside text (genesis files, key files, RPC
// input) into a record with every kind of field: any text is an error or a
// value whose encoding reads back to the same encoding (from the second pass
// on).
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "fuzz/fuzz_check.h"

namespace json = engine::libs::json;

namespace {

struct Slot {
  virtual ~Slot() = default;
};

struct KeyA final : Slot {
  std::array<uint8_t, 4> bytes{};
  static auto JSONFields() { return std::tuple{json::Field("bytes", &KeyA::bytes)}; }
};

struct Inner {
  int64_t h = 0;
  std::string s;
  static auto JSONFields() { return std::tuple{json::Field("h", &Inner::h), json::Field("s", &Inner::s, json::kOmitEmpty)}; }
};

struct Record {
  int64_t i64 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  uint16_t u16 = 0;
  bool b = false;
  double f = 0;
  std::string text;
  framework::core::Time t;
  std::vector<uint8_t> bytes;
  std::optional<std::vector<uint8_t>> opt_bytes;
  std::array<uint8_t, 20> addr{};
  std::vector<int64_t> list;
  std::optional<std::vector<Inner>> opt_list;
  std::array<int32_t, 2> pair{};
  std::map<std::string, Inner> m;
  std::shared_ptr<Inner> ref;
  std::optional<uint64_t> opt;
  std::shared_ptr<const Slot> slot;
  std::vector<std::shared_ptr<const Slot>> slots;
  engine::libs::bytes::HexBytes hex;
  std::string raw;
  std::vector<std::string> raws;
  int64_t omit = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("i64", &Record::i64),     json::Field("u64", &Record::u64),
                      json::Field("i32", &Record::i32),     json::Field("u16", &Record::u16),
                      json::Field("b", &Record::b),         json::Field("f", &Record::f),
                      json::Field("text", &Record::text),   json::Field("t", &Record::t),
                      json::Field("bytes", &Record::bytes), json::Field("opt_bytes", &Record::opt_bytes),
                      json::Field("addr", &Record::addr),   json::Field("list", &Record::list),
                      json::Field("opt_list", &Record::opt_list), json::Field("pair", &Record::pair),
                      json::Field("m", &Record::m),         json::Field("ref", &Record::ref),
                      json::Field("opt", &Record::opt),     json::Field("slot", &Record::slot),
                      json::Field("slots", &Record::slots), json::Field("hex", &Record::hex),
                      json::BytesField("raw", &Record::raw),
                      json::BytesField("raws", &Record::raws, json::kOmitEmpty),
                      json::Field("omit", &Record::omit, json::kOmitEmpty)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    json::RegisterType<KeyA>("olvenar/KeyA");
    return true;
  }();
  (void)registered;

  Record r;
  if (json::Unmarshal(fuzz::AsView(data, size), &r)) return 0;
  auto out = json::Marshal(r);
  FUZZ_CHECK(out.has_value());
  Record back;
  FUZZ_CHECK(!json::Unmarshal(*out, &back));
  auto again = json::Marshal(back);
  FUZZ_CHECK(again.has_value());
  // Invalid UTF-8 is written as \ufffd and reads back as U+FFFD, which is
  // then written as it is: the text is a fixed point from the second pass.
  Record back2;
  FUZZ_CHECK(!json::Unmarshal(*again, &back2));
  auto twice = json::Marshal(back2);
  FUZZ_CHECK(twice.has_value() && *twice == *again);
  auto indented = json::MarshalIndent(r, "", "  ");
  FUZZ_CHECK(indented.has_value());
  Record from_indented;
  FUZZ_CHECK(!json::Unmarshal(*indented, &from_indented));
  return 0;
}
