/*
 * Turns Object values into Lodex binary or JSON and back by passing a Visitor to their
 * LodexFields, so one field listing serves two encoders and two decoders. The order of visits
 * gives the binary field numbers, while JSON goes by member name. Codec's entry points create a
 * visitor, put a registered type's prefix or type name in front, and return the first error the
 * visitor kept. Nested records each get a visitor of their own, with fresh numbering and, when
 * decoding, a depth limit. Any fields are not encoded here: their bytes or JSON pass through the
 * compatibility slot.
 */
#include "framework/codec/lodex/lodex.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "framework/codec/types/any.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"

namespace framework::codec::lodex {

namespace {

// These are the two wire types in use. They fill the low three bits of a key, with the field
// number above them: field 2 holding bytes has the key 2 * 8 + 2 = 0x12.
enum WireType : uint8_t { kVarint = 0, kBytes = 2 };

// Becomes 0 or 1 on first use or through SetCompatibilityDebug; after that the environment is not
// consulted again.
std::atomic<int> g_debug{-1};  // -1: not read from the environment yet

bool CompatDebug() {
  int d = g_debug.load(std::memory_order_relaxed);
  if (d < 0) {
    const char* e = std::getenv("QUORVANE_LODEX_DEBUG");
    d = (e != nullptr && std::strcmp(e, "1") == 0) ? 1 : 0;
    // Relaxed order is enough, as the flag guards no other data and threads racing here work out
    // the same answer from the environment.
    g_debug.store(d, std::memory_order_relaxed);
  }
  return d == 1;
}

std::string Demangle(const char* name) {
  int status = 0;
  // The returned buffer comes from malloc, so it is copied into a string and released with free. A
  // name that cannot be demangled is returned as it is.
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string s(out);
  std::free(out);
  return s;
}

std::string AnyText(const types::Any& a) {
  return fmt::format("&Any{{TypeUrl:{} Value:{}}}", a.TypeUrl, core::HexUpper(a.Value));
}

errors::Error CompatError(std::string_view op, const types::Any& a) {
  return errors::New(CompatibilityErrorText(op, AnyText(a)));
}

// Writes seven bits per byte, lowest group first, with the high bit set on each byte but the last.
// 300 gives AC 02: 300 & 0x7f is 0x2c, plus 0x80, then 300 >> 7 is 2.
void PutUvarint(core::Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutKey(core::Bytes& out, uint32_t field, WireType wt) { PutUvarint(out, (uint64_t{field} << 3) | wt); }

void PutLengthDelimited(core::Bytes& out, core::BytesView b) {
  PutUvarint(out, b.size());
  out.append(b);
}

// Reads an unsigned varint; false on a truncated or over-long one.
bool ReadUvarint(core::BytesView data, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    // pos moves on even when the read fails, so a caller that only wants to peek passes a copy of
    // its position.
    if (pos >= data.size()) return false;
    const auto b = static_cast<uint8_t>(data[pos++]);
    // At shift 63 only one bit of the 64 is left, so a tenth byte above 1 would overflow and is
    // refused.
    if (shift == 63 && b > 1) return false;
    v |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// ---- times ----

// 10000-01-01 in seconds from the Unix epoch: the first instant past the
// years both forms can carry.
constexpr int64_t kEndUnix = 253402300800;

// Half-open range: kEndUnix itself is already outside. Encoders and decoders share this test, so a
// time that can be written can also be read back.
bool TimeInRange(int64_t sec) { return sec >= core::Time::kZeroUnix && sec < kEndUnix; }

errors::Error TimeRangeError(std::string_view name, int64_t sec) {
  return errors::Newf("lodex: time of field {:?} ({} seconds from the epoch) is outside the years 1 to 9999", name, sec);
}

// The binary shape of an instant.
struct TimeRecord final : Object {
  int64_t seconds = 0;
  int32_t nanos = 0;
  // Visit order fixes the layout: seconds is field 1 and nanos field 2. Swapping the calls would
  // change the encoding of each time.
  void LodexFields(Visitor& v) override {
    v.Int64("seconds", seconds);
    v.Int32("nanos", nanos);
  }
};

// ---- binary encoding ----

class BinaryEncoder final : public Visitor {
 public:
  // Appends to a buffer owned by the caller. After a failure that buffer may hold a partial
  // encoding, so Failed must be checked before it is used.
  BinaryEncoder(const Codec& cdc, core::Bytes& out) : cdc_(cdc), out_(out) {}
  bool Decoding() const override { return false; }
  void Fail(errors::Error err) override {
    // The first error wins. Later ones are often only consequences of it, and the other methods
    // stop writing once Failed is true.
    if (!err_) err_ = std::move(err);
  }
  bool Failed() const override { return static_cast<bool>(err_); }
  const errors::Error& Err() const { return err_; }

  void Uint(std::string_view, uint64_t& v, uint64_t, bool) override {
    const uint32_t f = Next();
    // A zero is left out but has already used up its number. Inside a list it must be written, or
    // the element would vanish and the list would shrink.
    if (Failed() || (v == 0 && !in_element_)) return;
    PutKey(out_, f, kVarint);
    PutUvarint(out_, v);
  }
  void Bool(std::string_view name, bool& v, bool) override {
    uint64_t x = v ? 1 : 0;
    // Goes through Uint, which takes the field number. Calling Next here as well would skip a
    // number.
    Uint(name, x, 1, false);
  }
  void Int(std::string_view, int64_t& v, int64_t, int64_t, bool) override {
    const uint32_t f = Next();
    if (Failed() || (v == 0 && !in_element_)) return;
    PutKey(out_, f, kVarint);
    // A negative value is written as its 64-bit two's complement, so -1 takes ten bytes: nine FF
    // and then 01.
    PutUvarint(out_, static_cast<uint64_t>(v));
  }
  void Time(std::string_view name, core::Time& v) override {
    if (!TimeInRange(v.UnixSeconds())) {
      Next();
      return Fail(TimeRangeError(name, v.UnixSeconds()));
    }
    TimeRecord r;
    r.seconds = v.UnixSeconds();
    r.nanos = v.Nanosecond();
    // The epoch gives an empty record, which is left out outside a list; the decoder reads the
    // absent field back as the epoch.
    Record(name, r, false);
  }
  void HexBytes(std::string_view, core::Bytes& v) override { WriteBytes(Next(), v); }
  void Optional(std::string_view name, Object* v, const std::function<Object&()>&) override {
    if (v != nullptr) return Record(name, *v, false);
    const uint32_t f = Next();
    // A null element still takes an empty entry, so the elements after it keep their positions.
    if (in_element_) WriteBytes(f, {});
  }
  void String(std::string_view, std::string& v, bool) override { WriteBytes(Next(), v); }
  void Bytes(std::string_view, core::Bytes& v, bool) override { WriteBytes(Next(), v); }
  void Record(std::string_view, Object& v, bool) override {
    const uint32_t f = Next();
    if (Failed()) return;
    // The body is built apart because its length has to be written before it.
    core::Bytes body;
    EncodeBody(v, body);
    WriteBytes(f, body);
  }
  void Interface(std::string_view, InterfaceSlot slot) override {
    const uint32_t f = Next();
    if (Failed()) return;
    if (!slot.present) {
      if (in_element_) WriteBytes(f, {});
      return;
    }
    core::Bytes body;
    EncodeRegistered(slot.value, slot.value_type, body);
    WriteBytes(f, body);
  }
  void Any(std::string_view, types::Any& v) override {
    const uint32_t f = Next();
    if (Failed()) return;
    // The bytes must have been placed in the slot before encoding starts, as the Any's own TypeUrl
    // and Value are not used for output. An error kept in the slot is preferred to the general
    // compatibility message.
    const auto& c = v.GetCompat();
    if (!c || !c->LodexBinary) {
      if (c && c->Err) return Fail(c->Err);
      return Fail(CompatError("lodex binary marshal", v));
    }
    if (c->Err) return Fail(c->Err);
    WriteBytes(f, *c->LodexBinary);
  }
  void List(std::string_view, ListAccess& list) override {
    // The number is taken once, before the loop, so an empty list uses one up too. Each element
    // then repeats the same key: {0, 5} in field 3 gives 18 00 18 05.
    const uint32_t f = Next();
    const bool was = in_element_;
    const uint32_t saved = element_field_;
    for (size_t i = 0; i < list.Size() && !Failed(); ++i) {
      in_element_ = true;
      element_field_ = f;
      list.VisitElement(i, *this);
    }
    // Restoring the flag lets the field after the list drop its zero value and take a new number
    // again.
    in_element_ = was;
    element_field_ = saved;
  }

  // The fields of a record, or the bytes-form value.
  void EncodeBody(const Object& v, core::Bytes& out) {
    if (v.LodexBytesForm()) {
      // A bytes-form value carries its own length inside the body, next to the length of the
      // enclosing field. Payload AA BB in field 1 becomes 0A 03 02 AA BB.
      PutLengthDelimited(out, v.MarshalLodex());
      return;
    }
    // A separate encoder restarts the numbering at 1 and is outside any list, even when the record
    // itself is a list element.
    BinaryEncoder inner(cdc_, out);
    const_cast<Object&>(v).LodexFields(inner);  // encoders only read the fields
    if (inner.Failed()) Fail(inner.Err());
  }

  // Writes the four prefix bytes and then the body. When another registered name shares the
  // prefix, a zero byte and three disambiguation bytes come first. The type text serves only the
  // error message.
  void EncodeRegistered(const Object* v, const std::string& type, core::Bytes& out) {
    const Codec::ConcreteInfo* c = v != nullptr ? cdc_.FindByType(typeid(*v)) : nullptr;
    if (c == nullptr) return Fail(errors::Newf("cannot encode unregistered concrete type {}", Demangle(type.c_str())));
    if (cdc_.NeedsDisamb(*c)) {
      out.push_back('\0');
      out.append(c->prefix.disamb);
    }
    out.append(c->prefix.prefix);
    EncodeBody(*v, out);
  }

 private:
  // Each field takes a number whether or not it is written. With values 5, 0 and 7 the output is
  // 08 05 18 07: fields 1 and 3, with 2 skipped.
  uint32_t Next() { return in_element_ ? element_field_ : ++field_; }
  void WriteBytes(uint32_t f, core::BytesView b) {
    if (Failed() || (b.empty() && !in_element_)) return;
    PutKey(out_, f, kBytes);
    PutLengthDelimited(out_, b);
  }

  const Codec& cdc_;
  core::Bytes& out_;
  errors::Error err_;
  uint32_t field_ = 0;
  bool in_element_ = false;
  uint32_t element_field_ = 0;
};

// ---- binary decoding ----

class BinaryDecoder final : public Visitor {
 public:
  // Holds a view of the input, not a copy, so the bytes must outlive the decoder. depth is the
  // number of bodies already entered.
  BinaryDecoder(const Codec& cdc, core::BytesView data, int depth) : cdc_(cdc), data_(data), depth_(depth) {}
  bool Decoding() const override { return true; }
  void Fail(errors::Error err) override {
    if (!err_) err_ = std::move(err);
  }
  bool Failed() const override { return static_cast<bool>(err_); }
  const errors::Error& Err() const { return err_; }

  void Bool(std::string_view name, bool& v, bool) override {
    // Starts from the current value, so an absent field leaves v as it was.
    uint64_t x = v ? 1 : 0;
    Uint(name, x, 1, false);
    v = x != 0;
  }
  void Uint(std::string_view name, uint64_t& v, uint64_t max, bool) override {
    if (!Take(name, kVarint)) return;
    uint64_t x = 0;
    if (!ReadUvarint(data_, pos_, x)) return Fail(errors::Newf("lodex: malformed varint in field {:?}", name));
    // Checked before v is assigned, so a refused value does not reach the target. Bool passes a
    // max of 1 and so refuses 2.
    if (x > max) return Fail(errors::Newf("lodex: value {} of field {:?} overflows its type", x, name));
    v = x;
  }
  void Int(std::string_view name, int64_t& v, int64_t min, int64_t max, bool) override {
    if (!Take(name, kVarint)) return;
    uint64_t x = 0;
    if (!ReadUvarint(data_, pos_, x)) return Fail(errors::Newf("lodex: malformed varint in field {:?}", name));
    // Reinterprets the 64 bits as signed, undoing the cast in the encoder: nine FF and 01 become
    // -1 again.
    const auto s = static_cast<int64_t>(x);
    if (s < min || s > max) return Fail(errors::Newf("lodex: value {} of field {:?} overflows its type", s, name));
    v = s;
  }
  void Time(std::string_view name, core::Time& v) override {
    core::BytesView b;
    TimeRecord r;  // absent: the epoch, whose record is empty
    if (TakeBytes(name, b)) DecodeBody(b, r);
    if (Failed()) return;
    if (!TimeInRange(r.seconds)) return Fail(TimeRangeError(name, r.seconds));
    // Nanoseconds are not carried into seconds: 1 second with 1000000000 nanoseconds is refused,
    // not read as 2 seconds.
    if (r.nanos < 0 || r.nanos >= 1000000000) {
      return Fail(errors::Newf("lodex: nanoseconds {} of field {:?} are outside 0 to 999999999", r.nanos, name));
    }
    v = core::Time::Unix(r.seconds, r.nanos);
  }
  void HexBytes(std::string_view name, core::Bytes& v) override { Bytes(name, v, false); }
  void Optional(std::string_view name, Object*, const std::function<Object&()>& make) override {
    core::BytesView b;
    // make is called only when the field is present, so an absent one creates no object.
    if (TakeBytes(name, b)) DecodeBody(b, make());
  }
  void String(std::string_view name, std::string& v, bool) override {
    core::BytesView b;
    if (TakeBytes(name, b)) v.assign(b);
  }
  void Bytes(std::string_view name, core::Bytes& v, bool) override {
    core::BytesView b;
    if (TakeBytes(name, b)) v.assign(b);
  }
  void Record(std::string_view name, Object& v, bool) override {
    core::BytesView b;
    if (!TakeBytes(name, b)) return;
    DecodeBody(b, v);
  }
  void Interface(std::string_view name, InterfaceSlot slot) override {
    core::BytesView b;
    // An empty entry is what the encoder writes for an absent interface value in a list. The slot
    // is left as it is instead of failing on a missing prefix.
    if (!TakeBytes(name, b) || b.empty()) return;
    auto obj = DecodeRegistered(b);
    if (!obj) return Fail(obj.error());
    // The type was found by its prefix alone; set decides whether the field can hold it.
    if (auto e = slot.set(std::move(*obj))) Fail(errors::Wrapf(e, "field {:?}", name));
  }
  void Any(std::string_view name, types::Any& v) override {
    core::BytesView b;
    if (!TakeBytes(name, b)) return;
    auto c = std::make_shared<types::AnyCompat>();
    // Copied out of the input view, because the slot is read after decoding has finished.
    c->LodexBinary = core::Bytes(b);
    v.SetCompat(std::move(c));
  }
  void List(std::string_view name, ListAccess& list) override {
    const uint32_t f = ++field_;
    if (Failed()) return;
    // Old elements are dropped first, so decoding replaces a list and does not append to it. It
    // stays null until an element turns up, which means the binary form cannot tell an empty list
    // from a null one.
    list.Resize(0);
    list.SetNull(true);
    const bool was = in_element_;
    while (!Failed() && pos_ < data_.size()) {
      // The key is only peeked at through a copy of the position. The element's own Take reads it
      // again and checks its wire type.
      size_t p = pos_;
      uint64_t key = 0;
      if (!ReadUvarint(data_, p, key)) return Fail(errors::New("lodex: malformed field key"));
      // Another field's key ends the list. Whether it is valid is left to the next field visited,
      // or to Finish.
      if ((key >> 3) != f) break;
      const size_t before = pos_;
      const size_t n = list.Size();
      list.Resize(n + 1);
      list.SetNull(false);
      in_element_ = true;
      element_field_ = f;
      list.VisitElement(n, *this);
      in_element_ = was;
      // An element that consumed nothing would meet the same key again, and the loop would grow
      // the list without end.
      if (!Failed() && pos_ == before) return Fail(errors::Newf("lodex: list {:?} element read nothing", name));
    }
  }

  // The fields of a record up to the end of `b`, or the bytes-form value.
  void DecodeBody(core::BytesView b, Object& v) {
    if (Failed()) return;
    // Each nested record or registered value adds a level of recursion, so this bounds the stack
    // that an input can use up.
    if (depth_ + 1 > kMaxDepth) return Fail(errors::Newf("lodex: nesting deeper than {}", kMaxDepth));
    if (v.LodexBytesForm()) {
      size_t p = 0;
      uint64_t n = 0;
      // Comparing n with the bytes left, rather than p + n with the size, avoids overflow for a
      // huge n.
      if (!ReadUvarint(b, p, n) || n > b.size() - p) return Fail(errors::New("lodex: bytes length exceeds the input"));
      if (p + n != b.size()) return Fail(errors::New("lodex: trailing bytes after a bytes value"));
      if (auto e = v.UnmarshalLodex(b.substr(p, n))) Fail(e);
      return;
    }
    BinaryDecoder inner(cdc_, b, depth_ + 1);
    v.LodexFields(inner);
    // Finish has to come after all fields have been visited; only then does a leftover key show an
    // unknown or misplaced field.
    inner.Finish();
    if (inner.Failed()) Fail(inner.Err());
  }

  // The prefix picks the concrete type, its make gives a fresh object, and the bytes after the
  // prefix are its body. Nothing here reads data_ or pos_; this decoder lends only its depth and
  // its error.
  errors::Result<std::shared_ptr<Object>> DecodeRegistered(core::BytesView b) {
    size_t used = 0;
    auto c = cdc_.FindByPrefix(b, used);
    if (!c) return errors::Fail(c.error());
    auto obj = (*c)->type.make();
    DecodeBody(b.substr(used), *obj);
    if (Failed()) return errors::Fail(Err());
    return obj;
  }

  // Refuses bytes left after the last field.
  void Finish() {
    if (Failed() || pos_ >= data_.size()) return;
    size_t p = pos_;
    uint64_t key = 0;
    if (!ReadUvarint(data_, p, key)) return Fail(errors::New("lodex: malformed field key"));
    const uint64_t f = key >> 3;
    // Field numbers must rise, so one that was already passed is a repeat or out of order; a
    // higher one belongs to no visited field.
    if (f <= field_) return Fail(errors::Newf("lodex: field {} out of order or repeated", f));
    Fail(errors::Newf("lodex: unknown field {}", f));
  }

 private:
  // Reads the key of the next field when it is this field's; false (and the
  // value left as it is) when the field is absent or on an error.
  bool Take(std::string_view name, WireType wt) {
    // The number advances even when the field turns out to be absent, which keeps it in step with
    // the encoder.
    const uint32_t f = in_element_ ? element_field_ : ++field_;
    if (Failed() || pos_ >= data_.size()) return false;
    size_t p = pos_;
    uint64_t key = 0;
    if (!ReadUvarint(data_, p, key)) {
      Fail(errors::New("lodex: malformed field key"));
      return false;
    }
    const uint64_t kf = key >> 3;
    // A higher number means this field was left out, and the key stays for a later one. With input
    // 08 05 18 07, field 2 sees key 3 and is absent, then field 3 takes it.
    if (kf > f) return false;
    if (kf < f) {
      Fail(errors::Newf("lodex: field {} out of order or repeated", kf));
      return false;
    }
    if ((key & 7) != wt) {
      Fail(errors::Newf("lodex: field {:?} has wire type {}, expected {}", name, key & 7, static_cast<int>(wt)));
      return false;
    }
    // The position moves only once the key is accepted, so an absent field consumes nothing.
    pos_ = p;
    return true;
  }
  bool TakeBytes(std::string_view name, core::BytesView& out) {
    if (!Take(name, kBytes)) return false;
    uint64_t n = 0;
    if (!ReadUvarint(data_, pos_, n)) {
      Fail(errors::Newf("lodex: malformed length of field {:?}", name));
      return false;
    }
    // pos_ is at most data_.size() here, so the subtraction cannot wrap, and substr below gets a
    // length that fits.
    if (n > data_.size() - pos_) {
      Fail(errors::Newf("lodex: length {} of field {:?} exceeds the {} bytes left", n, name, data_.size() - pos_));
      return false;
    }
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  const Codec& cdc_;
  core::BytesView data_;
  size_t pos_ = 0;
  int depth_;
  errors::Error err_;
  // Number of the last field visited, present or not.
  uint32_t field_ = 0;
  bool in_element_ = false;
  uint32_t element_field_ = 0;
};

// ---- JSON encoding ----

class JSONEncoder final : public Visitor {
 public:
  // Writes straight into the caller's string, which may hold incomplete JSON after a failure.
  JSONEncoder(const Codec& cdc, std::string& out) : cdc_(cdc), out_(out) {}
  bool Decoding() const override { return false; }
  void Fail(errors::Error err) override {
    if (!err_) err_ = std::move(err);
  }
  bool Failed() const override { return static_cast<bool>(err_); }
  const errors::Error& Err() const { return err_; }

  void Bool(std::string_view name, bool& v, bool omit_empty) override {
    if (!Member(name, omit_empty, !v)) return;
    out_ += v ? "true" : "false";
  }
  void Uint(std::string_view name, uint64_t& v, uint64_t, bool json_string) override {
    // Numbers are written even when zero, unlike in the binary form. json_string puts quotes
    // around the digits; the decoder takes both forms.
    if (!Member(name, false, false)) return;
    if (json_string) out_.push_back('"');
    out_ += std::to_string(v);
    if (json_string) out_.push_back('"');
  }
  void Int(std::string_view name, int64_t& v, int64_t, int64_t, bool json_string) override {
    if (!Member(name, false, false)) return;
    if (json_string) out_.push_back('"');
    out_ += std::to_string(v);
    if (json_string) out_.push_back('"');
  }
  void Time(std::string_view name, core::Time& v) override {
    if (!Member(name, false, false)) return;
    if (!TimeInRange(v.UnixSeconds())) return Fail(TimeRangeError(name, v.UnixSeconds()));
    // Converted to UTC first, so equal instants give the same text whatever zone they were held
    // in.
    core::AppendJSONString(out_, v.UTC().FormatRFC3339Nano());
  }
  void HexBytes(std::string_view name, core::Bytes& v) override {
    if (!Member(name, false, false)) return;
    out_.push_back('"');
    out_ += core::HexUpper(v);
    out_.push_back('"');
  }
  void Optional(std::string_view name, Object* v, const std::function<Object&()>&) override {
    if (v != nullptr) return Record(name, *v, false);
    if (Member(name, false, false)) out_ += "null";
  }
  void String(std::string_view name, std::string& v, bool omit_empty) override {
    if (!Member(name, omit_empty, v.empty())) return;
    core::AppendJSONString(out_, v);
  }
  void Bytes(std::string_view name, core::Bytes& v, bool omit_empty) override {
    if (!Member(name, omit_empty, v.empty())) return;
    WriteBytes(v);
  }
  void Record(std::string_view name, Object& v, bool omit_empty) override {
    if (Failed()) return;
    // Empty means every field at its zero value, which is what the binary
    // form of the record being empty tells.
    bool empty = false;
    if (omit_empty) {
      core::Bytes bin;
      BinaryEncoder probe(cdc_, bin);
      // Binary encoding serves as the test for emptiness. An empty bytes-form value still gives
      // the single length byte 00, hence the size of 1; one payload byte would already make it 2.
      // A failed probe counts as not empty.
      probe.EncodeBody(v, bin);
      empty = !probe.Failed() && (bin.empty() || (v.LodexBytesForm() && bin.size() == 1));
    }
    if (!Member(name, omit_empty, empty)) return;
    EncodeBody(v);
  }
  void Interface(std::string_view name, InterfaceSlot slot) override {
    if (!Member(name, false, false)) return;
    if (!slot.present) {
      out_ += "null";
      return;
    }
    EncodeRegistered(slot.value, slot.value_type);
  }
  void Any(std::string_view name, types::Any& v) override {
    if (!Member(name, false, false)) return;
    // As in the binary encoder, the text must already be in the slot. It is complete JSON and goes
    // in without quoting or escaping.
    const auto& c = v.GetCompat();
    if (!c || !c->JSON) {
      if (c && c->Err) return Fail(c->Err);
      return Fail(CompatError("JSON marshal", v));
    }
    if (c->Err) return Fail(c->Err);
    out_ += *c->JSON;
  }
  void List(std::string_view name, ListAccess& list) override {
    if (!Member(name, list.OmitEmpty(), list.Size() == 0)) return;
    // A null list becomes null and an empty one [], a difference the binary form does not keep.
    if (list.Size() == 0 && list.Null()) {
      out_ += "null";
      return;
    }
    out_.push_back('[');
    const bool was = in_element_;
    for (size_t i = 0; i < list.Size() && !Failed(); ++i) {
      if (i > 0) out_.push_back(',');
      // Set again for each element, because Member clears it when the element's value begins.
      in_element_ = true;
      list.VisitElement(i, *this);
    }
    in_element_ = was;
    out_.push_back(']');
  }

  void EncodeBody(const Object& v) {
    if (Failed()) return;
    if (v.LodexBytesForm()) {
      WriteBytes(v.MarshalLodex());
      return;
    }
    // Shares out_ but counts its own members, so the first one after the opening brace gets no
    // comma.
    JSONEncoder inner(cdc_, out_);
    out_.push_back('{');
    const_cast<Object&>(v).LodexFields(inner);  // encoders only read the fields
    out_.push_back('}');
    if (inner.Failed()) Fail(inner.Err());
  }

  void EncodeRegistered(const Object* v, const std::string& type) {
    const Codec::ConcreteInfo* c = v != nullptr ? cdc_.FindByType(typeid(*v)) : nullptr;
    if (c == nullptr) return Fail(errors::Newf("cannot encode unregistered concrete type {}", Demangle(type.c_str())));
    // The wrapper is {"type":"name","value":...}. UnmarshalJSON expects it around any registered
    // type, at the top level too.
    out_ += "{\"type\":";
    core::AppendJSONString(out_, c->name);
    out_ += ",\"value\":";
    EncodeBody(*v);
    out_.push_back('}');
  }

 private:
  // Writes the member name (and a comma before all but the first); false
  // when the member is left out.
  bool Member(std::string_view name, bool omit_empty, bool empty) {
    // Once this returns true the caller must write exactly one value or fail, since the name and
    // colon are already out.
    if (Failed()) return false;
    if (in_element_) {
      in_element_ = false;  // an element is exactly one value, without a name
      return true;
    }
    if (omit_empty && empty) return false;
    if (count_++ > 0) out_.push_back(',');
    core::AppendJSONString(out_, name);
    out_.push_back(':');
    return true;
  }
  void WriteBytes(core::BytesView v) {
    // Empty bytes become null and not an empty string; BytesOf turns a null body back into empty
    // bytes.
    if (v.empty()) {
      out_ += "null";
      return;
    }
    out_.push_back('"');
    core::AppendBase64(out_, v);
    out_.push_back('"');
  }

  const Codec& cdc_;
  std::string& out_;
  errors::Error err_;
  int count_ = 0;
  bool in_element_ = false;
};

// ---- JSON decoding ----

class JSONDecoder final : public Visitor {
 public:
  // obj may be null for a decoder that only starts DecodeBody or DecodeRegistered. The tree is not
  // owned and must outlive the decoder.
  JSONDecoder(const Codec& cdc, const core::JSONValue* obj, int depth) : cdc_(cdc), obj_(obj), depth_(depth) {}
  bool Decoding() const override { return true; }
  void Fail(errors::Error err) override {
    if (!err_) err_ = std::move(err);
  }
  bool Failed() const override { return static_cast<bool>(err_); }
  const errors::Error& Err() const { return err_; }

  void Bool(std::string_view name, bool& v, bool) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kBool) return Fail(errors::Newf("lodex JSON: field {:?} must be a boolean", name));
    v = j->boolean;
  }
  void Uint(std::string_view name, uint64_t& v, uint64_t max, bool) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kString && j->kind != core::JSONValue::Kind::kNumber) {
      return Fail(errors::Newf("lodex JSON: field {:?} must be an unsigned integer", name));
    }
    const std::string& t = j->text;
    // The largest 64-bit value, 18446744073709551615, has 20 digits. The digit test refuses signs,
    // fractions and exponents.
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) {
      return Fail(errors::Newf("lodex JSON: field {:?}: invalid unsigned integer {:?}", name, t));
    }
    // Twenty digits can exceed 64 bits, as 99999999999999999999 does, but they fit in 128, so the
    // sum is exact when compared with max.
    unsigned __int128 x = 0;
    for (char c : t) x = x * 10 + static_cast<unsigned>(c - '0');
    if (x > max) return Fail(errors::Newf("lodex JSON: value {} of field {:?} overflows its type", t, name));
    v = static_cast<uint64_t>(x);
  }
  void Int(std::string_view name, int64_t& v, int64_t min, int64_t max, bool) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kString && j->kind != core::JSONValue::Kind::kNumber) {
      return Fail(errors::Newf("lodex JSON: field {:?} must be an integer", name));
    }
    std::string_view t = j->text;
    const bool neg = !t.empty() && t[0] == '-';
    if (neg) t.remove_prefix(1);
    if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string_view::npos) {
      return Fail(errors::Newf("lodex JSON: field {:?}: invalid integer {:?}", name, j->text));
    }
    __int128 x = 0;
    for (char c : t) x = x * 10 + (c - '0');
    // Negating in 128 bits lets -9223372036854775808 through, although its positive half does not
    // fit in int64_t.
    if (neg) x = -x;
    if (x < min || x > max) return Fail(errors::Newf("lodex JSON: value {} of field {:?} overflows its type", j->text, name));
    v = static_cast<int64_t>(x);
  }
  void Time(std::string_view name, core::Time& v) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kString) return Fail(errors::Newf("lodex JSON: field {:?} must be a time text", name));
    auto t = core::ParseRFC3339(j->text);
    if (!t) return Fail(errors::Wrapf(t.error(), "lodex JSON: field {:?}", name));
    // Checked after parsing, since a zone offset can move a time near the edge of the range out of
    // it.
    if (!TimeInRange(t->UnixSeconds())) return Fail(TimeRangeError(name, t->UnixSeconds()));
    v = *t;
  }
  void HexBytes(std::string_view name, core::Bytes& v) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kString) return Fail(errors::Newf("lodex JSON: field {:?} must be hex text", name));
    auto b = core::HexDecode(j->text);
    if (!b) return Fail(errors::Newf("lodex JSON: field {:?}: invalid hex text {:?}", name, j->text));
    v = std::move(*b);
  }
  void Optional(std::string_view name, Object*, const std::function<Object&()>& make) override {
    const core::JSONValue* j = Get(name);
    // make is not called for an absent or null member, so no object is created.
    if (j != nullptr) DecodeBody(*j, make());
  }
  void String(std::string_view name, std::string& v, bool) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    if (j->kind != core::JSONValue::Kind::kString) return Fail(errors::Newf("lodex JSON: field {:?} must be a string", name));
    v = j->text;
  }
  void Bytes(std::string_view name, core::Bytes& v, bool) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    auto b = BytesOf(*j, name);
    if (b) v = std::move(*b);
  }
  void Record(std::string_view name, Object& v, bool) override {
    const core::JSONValue* j = Get(name);
    if (j != nullptr) DecodeBody(*j, v);
  }
  void Interface(std::string_view name, InterfaceSlot slot) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    auto obj = DecodeRegistered(*j);
    if (!obj) return Fail(obj.error());
    if (auto e = slot.set(std::move(*obj))) Fail(errors::Wrapf(e, "field {:?}", name));
  }
  void Any(std::string_view name, types::Any& v) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    auto c = std::make_shared<types::AnyCompat>();
    // The raw text is kept undecoded. Its concrete type is worked out when the Any is restored
    // from the slot.
    c->JSON = j->raw;
    v.SetCompat(std::move(c));
  }
  void List(std::string_view name, ListAccess& list) override {
    const core::JSONValue* j = Get(name);
    if (j == nullptr) return;
    // Reached only for a value other than null: an absent or null member leaves the old list
    // alone. The list is already cleared when a value of the wrong kind is refused.
    list.Resize(0);
    list.SetNull(true);
    if (!j->IsArray()) return Fail(errors::Newf("lodex JSON: field {:?} must be a list", name));
    list.Resize(j->items.size());
    list.SetNull(false);
    for (size_t i = 0; i < j->items.size() && !Failed(); ++i) {
      // Get hands this item to the element's visit in place of a lookup by name.
      element_ = &j->items[i];
      list.VisitElement(i, *this);
    }
    // Clears what an element left unread, so that the next field is looked up by name again.
    element_ = nullptr;
  }

  void DecodeBody(const core::JSONValue& j, Object& v) {
    if (Failed()) return;
    if (depth_ + 1 > kMaxDepth) return Fail(errors::Newf("lodex JSON: nesting deeper than {}", kMaxDepth));
    if (v.LodexBytesForm()) {
      auto b = BytesOf(j, "value");
      if (!b) return;
      if (auto e = v.UnmarshalLodex(*b)) Fail(e);
      return;
    }
    // A null body leaves each field of v at its current value. The bytes form, handled above,
    // decodes null as empty bytes instead.
    if (j.kind == core::JSONValue::Kind::kNull) return;
    if (!j.IsObject()) return Fail(errors::New("lodex JSON: expected an object"));
    JSONDecoder inner(cdc_, &j, depth_ + 1);
    // Fields are looked up by name, so member order does not matter and members that no field asks
    // for go unnoticed.
    v.LodexFields(inner);
    if (inner.Failed()) Fail(inner.Err());
  }

  errors::Result<std::shared_ptr<Object>> DecodeRegistered(const core::JSONValue& j) {
    if (!j.IsObject()) return errors::Fail(errors::New("lodex JSON: an interface value must be an object of \"type\" and \"value\""));
    const core::JSONValue* t = j.Find("type");
    const core::JSONValue* val = j.Find("value");
    if (t == nullptr || t->kind != core::JSONValue::Kind::kString) {
      return errors::Fail(errors::New("lodex JSON: an interface value has no \"type\" name"));
    }
    const Codec::ConcreteInfo* c = cdc_.FindByName(t->text);
    // Only registered names can be created. The name decides the type, so no object exists until
    // it is found.
    if (c == nullptr) return errors::Fail(errors::Newf("lodex JSON: unrecognized concrete type name {}", t->text));
    auto obj = c->type.make();
    static const core::JSONValue kNull;
    // A missing "value" goes in as the shared default JSONValue, since DecodeBody takes a
    // reference and not a pointer.
    DecodeBody(val != nullptr ? *val : kNull, *obj);
    if (Failed()) return errors::Fail(Err());
    return obj;
  }

 private:
  // The value of the member (or of the current list element); null when
  // absent or JSON null.
  const core::JSONValue* Get(std::string_view name) {
    if (Failed()) return nullptr;
    const core::JSONValue* j = nullptr;
    if (element_ != nullptr) {
      j = element_;
      // Used up at once, so one element cannot be read twice.
      element_ = nullptr;
    } else if (obj_ != nullptr) {
      j = obj_->Find(name);
    }
    // Null and absent are treated alike here, which is why a JSON null does not reset a field that
    // already holds something.
    if (j == nullptr || j->kind == core::JSONValue::Kind::kNull) return nullptr;
    return j;
  }
  std::optional<core::Bytes> BytesOf(const core::JSONValue& j, std::string_view name) {
    if (j.kind == core::JSONValue::Kind::kNull) return core::Bytes();
    if (j.kind != core::JSONValue::Kind::kString) {
      Fail(errors::Newf("lodex JSON: field {:?} must be base64 text", name));
      return std::nullopt;
    }
    auto b = core::Base64Decode(j.text);
    if (!b) {
      Fail(errors::Wrapf(b.error(), "lodex JSON: field {:?}", name));
      return std::nullopt;
    }
    return std::move(*b);
  }

  const Codec& cdc_;
  const core::JSONValue* obj_;
  const core::JSONValue* element_ = nullptr;
  int depth_;
  errors::Error err_;
};

// Go-style indentation of compact JSON: members and elements on their own
// lines, "prefix" then one "indent" per level; empty objects and lists stay
// as they are.
std::string Indent(std::string_view in, std::string_view prefix, std::string_view indent) {
  std::string out;
  int level = 0;
  bool in_string = false;
  // The prefix follows a line break and so never stands before the first line, just as in Go.
  // {"a":[1,{}]} becomes the lines {, "a": [, 1, {}, ] and }, with 0, 1, 2, 2, 1 and 0 indents.
  auto newline = [&] {
    out.push_back('\n');
    out.append(prefix);
    for (int i = 0; i < level; ++i) out.append(indent);
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      out.push_back(c);
      // The escaped character is copied together with its backslash, so \" does not end the string
      // and brackets or commas in text stay untouched.
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(in[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // Looks only at the very next character, so the input must be compact, without blanks
        // between tokens.
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out.push_back(in[++i]);
          break;
        }
        ++level;
        newline();
        break;
      case '}':
      case ']':
        // The level drops before the line break, which lines the closing bracket up with the line
        // that opened it.
        --level;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// ---- names and errors ----

NamePrefix PrefixOfName(std::string_view name) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), h);
  // Leading zero bytes of the hash are skipped, then three bytes become disamb; zeros are skipped
  // again and four bytes become prefix. A hash starting 00 1A 2B 3C 00 4D 5E 6F 70 gives 1A2B3C
  // and 4D5E6F70. Renaming a type therefore changes its encoding.
  size_t i = 0;
  while (i < sizeof h && h[i] == 0) ++i;
  NamePrefix p;
  p.disamb.assign(reinterpret_cast<const char*>(h + i), std::min<size_t>(3, sizeof h - i));
  i += p.disamb.size();
  while (i < sizeof h && h[i] == 0) ++i;
  // The prefix does not begin with zero, so a leading zero in an encoded value can mark the longer
  // form with disambiguation bytes.
  p.prefix.assign(reinterpret_cast<const char*>(h + i), std::min<size_t>(4, sizeof h - i));
  return p;
}

std::string CompatibilityErrorText(std::string_view op, std::string_view type) {
  std::string s = fmt::format(
      "{} marshaling error for {}, this is likely because lodex is being used directly (instead of "
      "codec.LegacyLodex which is preferred) or UnpackInterfacesMessage is not defined for some type which contains "
      "a protobuf Any either directly or via one of its members.",
      op, type);
  // In debug mode the message and the stack go to stderr right here, where the failing call is
  // still on the stack; otherwise the text only says how to turn that on.
  if (CompatDebug()) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    (void)!write(STDERR_FILENO, s.data(), s.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
  } else {
    s += " To see the stack where the error comes from, set QUORVANE_LODEX_DEBUG=1 in the environment.";
  }
  return s;
}

void SetCompatibilityDebug(bool on) { g_debug.store(on ? 1 : 0, std::memory_order_relaxed); }

// ---- registration ----

void Codec::RegisterInterface(std::type_index iface, std::string display_name, InterfaceOptions) {
  // Registration is closed once the codec is sealed, and a repeated type or name is a programming
  // error, so both panic instead of returning an error.
  if (sealed_) throw errors::Panic("lodex: codec sealed");
  if (interfaces_.contains(iface)) throw errors::Panic(fmt::format("lodex: interface {} already registered", display_name));
  interfaces_.emplace(iface, std::move(display_name));
}

void Codec::RegisterInterfaceName(std::string display_name) {
  if (sealed_) throw errors::Panic("lodex: codec sealed");
  // The name is copied into the map, not moved, because the message below still needs it. These
  // names are kept apart from interfaces registered by C++ type.
  if (!interface_names_.emplace(display_name, true).second) {
    throw errors::Panic(fmt::format("lodex: interface {} already registered", display_name));
  }
}

void Codec::RegisterConcrete(ConcreteType type, std::string name, ConcreteOptions) {
  if (sealed_) throw errors::Panic("lodex: codec sealed");
  if (name.empty()) throw errors::Panic("lodex: a concrete type needs a name");
  // The checks all come before the first container is changed, so a refused registration leaves
  // the codec as it was.
  if (by_type_.contains(type.type)) {
    throw errors::Panic(fmt::format("lodex: type {} already registered", type.display_name));
  }
  if (by_name_.contains(name)) throw errors::Panic(fmt::format("lodex: name {} already registered", name));
  // Held through a unique_ptr so the entry keeps its address when concretes_ grows; the three
  // lookup maps store plain pointers to it.
  auto info = std::make_unique<ConcreteInfo>(ConcreteInfo{std::move(type), std::move(name), {}});
  info->prefix = PrefixOfName(info->name);
  auto range = by_prefix_.equal_range(info->prefix.prefix);
  for (auto it = range.first; it != range.second; ++it) {
    // Sharing a prefix is allowed as long as the disambiguation bytes differ. If both match, a
    // decoder could not tell the two types apart.
    if (it->second->prefix.disamb == info->prefix.disamb) {
      throw errors::Panic(fmt::format("lodex: name {} conflicts with {}: same disambiguation bytes and prefix",
                                      info->name, it->second->name));
    }
  }
  const ConcreteInfo* p = info.get();
  concretes_.push_back(std::move(info));
  by_type_.emplace(p->type.type, p);
  by_name_.emplace(p->name, p);
  by_prefix_.emplace(p->prefix.prefix, p);
}

// The pointer belongs to the codec's entry and must not be used after the codec is gone. It is
// null for an unregistered type.
const std::string* Codec::NameOf(const Object& v) const {
  const ConcreteInfo* c = FindByType(typeid(v));
  return c != nullptr ? &c->name : nullptr;
}

// Matches the exact dynamic type: a class derived from a registered one is not found through its
// base.
const Codec::ConcreteInfo* Codec::FindByType(std::type_index t) const {
  auto it = by_type_.find(t);
  return it == by_type_.end() ? nullptr : it->second;
}

const Codec::ConcreteInfo* Codec::FindByName(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// The answer depends on what is registered so far. A later type with the same prefix changes how
// this one is encoded, so registration should be finished before values are encoded.
bool Codec::NeedsDisamb(const ConcreteInfo& c) const { return by_prefix_.count(c.prefix.prefix) > 1; }

errors::Result<const Codec::ConcreteInfo*> Codec::FindByPrefix(core::BytesView bz, size_t& used) const {
  // A leading zero selects the long form: byte 0 is the marker, bytes 1 to 3 the disambiguation
  // and bytes 4 to 7 the prefix. Without it the first four bytes are the prefix. used reports 8 or
  // 4 and is set only on success.
  if (!bz.empty() && bz[0] == '\0') {
    if (bz.size() < 8) return errors::Fail(errors::New("lodex: interface value too short for its disambiguation and prefix"));
    auto range = by_prefix_.equal_range(core::Bytes(bz.substr(4, 4)));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second->prefix.disamb == bz.substr(1, 3)) {
        used = 8;
        return it->second;
      }
    }
    return errors::Fail(errors::Newf("lodex: unrecognized disambiguation {} and prefix {}", core::HexUpper(bz.substr(1, 3)),
                                     core::HexUpper(bz.substr(4, 4))));
  }
  if (bz.size() < 4) return errors::Fail(errors::New("lodex: interface value too short for its prefix"));
  auto range = by_prefix_.equal_range(core::Bytes(bz.substr(0, 4)));
  if (range.first == range.second) {
    return errors::Fail(errors::Newf("lodex: unrecognized prefix bytes {}", core::HexUpper(bz.substr(0, 4))));
  }
  // Two or more types share these bytes, so guessing one could decode a value as the wrong type.
  if (std::next(range.first) != range.second) {
    return errors::Fail(errors::Newf("lodex: prefix bytes {} are ambiguous without disambiguation", core::HexUpper(bz.substr(0, 4))));
  }
  used = 4;
  return range.first->second;
}

errors::Error Codec::PrintTypes(std::ostream& out) const {
  out << "| Type | Name | Prefix | Length | Notes |\n| ---- | ---- | ------ | ----- | ------ |\n";
  for (const auto& [name, c] : by_name_) {
    out << "| " << c->type.display_name << " | " << name << " | 0x" << core::HexUpper(c->prefix.prefix) << " | "
        << "variable | "
        << (NeedsDisamb(*c) ? "disambiguation 0x" + core::HexUpper(c->prefix.disamb) : std::string()) << " |\n";
  }
  // One check at the end is enough, because a stream that has failed stays failed and ignores
  // later writes.
  if (!out) return errors::New("lodex: writing the type table failed");
  return {};
}

// ---- binary ----

errors::Result<core::Bytes> Codec::MarshalBinaryBare(const Object& v) const {
  core::Bytes out;
  BinaryEncoder enc(*this, out);
  // A registered type carries its prefix even at the top level; an unregistered one is written as
  // a bare body, which UnmarshalBinaryBareInterface cannot identify.
  if (FindByType(typeid(v)) != nullptr) {
    enc.EncodeRegistered(&v, typeid(v).name(), out);
  } else {
    enc.EncodeBody(v, out);
  }
  if (enc.Failed()) return errors::Fail(enc.Err());
  return out;
}

errors::Result<core::Bytes> Codec::MarshalBinaryLengthPrefixed(const Object& v) const {
  auto bare = MarshalBinaryBare(v);
  if (!bare) return bare;
  core::Bytes out;
  // Only the length is added in front: a bare encoding of three bytes comes out as 03 and those
  // three bytes.
  PutLengthDelimited(out, *bare);
  return out;
}

errors::Error Codec::UnmarshalBinaryBare(core::BytesView bz, Object& target) const {
  // The decoder keeps the full input, but DecodeBody reads only what it is given, so dropping the
  // prefix from bz below is enough.
  BinaryDecoder dec(*this, bz, 0);
  if (const ConcreteInfo* c = FindByType(typeid(target))) {
    size_t used = 0;
    auto found = FindByPrefix(bz, used);
    if (!found) return found.error();
    // Each type has a single entry, so comparing pointers compares types. A valid prefix of some
    // other type is refused before target is touched.
    if (*found != c) {
      return errors::Newf("lodex: prefix {} is {}, not {}", core::HexUpper(bz.substr(0, used)), (*found)->name, c->name);
    }
    bz.remove_prefix(used);
  }
  dec.DecodeBody(bz, target);
  return dec.Err();
}

errors::Error Codec::UnmarshalBinaryLengthPrefixed(core::BytesView bz, Object& target) const {
  size_t p = 0;
  uint64_t n = 0;
  // Empty input has no length at all, unlike the single byte 00, which is a valid length of zero.
  if (bz.empty()) return errors::New("UnmarshalBinaryLengthPrefixed cannot decode empty bytes");
  if (!ReadUvarint(bz, p, n)) return errors::New("lodex: malformed length prefix");
  if (n > bz.size() - p) return errors::Newf("lodex: length prefix {} exceeds the {} bytes left", n, bz.size() - p);
  // The input must hold exactly one value; a stream of several has to be split by the caller.
  if (p + n != bz.size()) return errors::Newf("lodex: {} bytes left after the length-prefixed value", bz.size() - p - n);
  return UnmarshalBinaryBare(bz.substr(p, n), target);
}

errors::Result<std::shared_ptr<Object>> Codec::UnmarshalBinaryBareInterface(core::BytesView bz) const {
  BinaryDecoder dec(*this, bz, 0);
  // For callers that do not know the type: the prefix chooses it, so an unregistered type cannot
  // be read this way.
  return dec.DecodeRegistered(bz);
}

// ---- JSON ----

errors::Result<std::string> Codec::MarshalJSON(const Object& v) const {
  std::string out;
  JSONEncoder enc(*this, out);
  if (FindByType(typeid(v)) != nullptr) {
    enc.EncodeRegistered(&v, typeid(v).name());
  } else {
    enc.EncodeBody(v);
  }
  if (enc.Failed()) return errors::Fail(enc.Err());
  return out;
}

errors::Result<std::string> Codec::MarshalJSONIndent(const Object& v, std::string_view prefix, std::string_view indent) const {
  auto compact = MarshalJSON(v);
  if (!compact) return compact;
  // Indentation works on the finished compact text, so it cannot alter the values, only the
  // layout.
  return Indent(*compact, prefix, indent);
}

errors::Error Codec::UnmarshalJSON(std::string_view json, Object& target) const {
  auto j = core::ParseJSON(json);
  if (!j) return j.error();
  // No object is given, because the top value goes directly to DecodeBody, which makes an inner
  // decoder for its members.
  JSONDecoder dec(*this, nullptr, 0);
  if (const ConcreteInfo* c = FindByType(typeid(target))) {
    if (!j->IsObject()) return errors::Newf("lodex JSON: {} must be an object of \"type\" and \"value\"", c->name);
    const core::JSONValue* t = j->Find("type");
    // The stated type must be the target's own name; another registered type is refused even if
    // its members would fit.
    if (t == nullptr || t->kind != core::JSONValue::Kind::kString || t->text != c->name) {
      return errors::Newf("lodex JSON: expected type name {}", c->name);
    }
    const core::JSONValue* val = j->Find("value");
    static const core::JSONValue kNull;
    dec.DecodeBody(val != nullptr ? *val : kNull, target);
  } else {
    dec.DecodeBody(*j, target);
  }
  return dec.Err();
}

errors::Result<std::shared_ptr<Object>> Codec::UnmarshalJSONInterface(std::string_view json) const {
  // The parsed tree stays in this local until decoding returns, since the decoder only points into
  // it.
  auto j = core::ParseJSON(json);
  if (!j) return errors::Fail(j.error());
  JSONDecoder dec(*this, nullptr, 0);
  return dec.DecodeRegistered(*j);
}

}  // namespace framework::codec::lodex
