/*
 * Holds the out-of-line parts of Value: constructors that own their data, the step from borrowed
 * to owned, comparison and kind names. The kind decides which storage is read: text kinds use sv_,
 * objects go through obj_ with the function in u_, and an error occupies the slot that otherwise
 * holds an owner.
 */
#include "engine/libs/log/value.h"

namespace engine::libs::log {

Value::Value(std::string&& s) : kind_(Kind::kString) {
  auto owned = std::make_shared<const std::string>(std::move(s));
  // The view points into the shared heap string, so copies and moves of the value keep it valid
  // while they share the holder.
  sv_ = *owned;
  own_.hold = std::move(owned);
}

Value::Value(std::shared_ptr<const Stringer> s) {
  // A null pointer leaves the value absent (kNull), so no text function is set.
  if (!s) return;
  kind_ = Kind::kStringer;
  obj_ = s.get();
  u_.text_fn = [](const void* p) { return static_cast<const Stringer*>(p)->String(); };
  own_.hold = std::move(s);
}

Value Value::Bytes(std::string_view b) {
  Value v;
  v.kind_ = Kind::kBytes;
  v.sv_ = b;
  return v;
}

// Relabelling after construction works because strings and composites both use the shared holder;
// a switch to kError would make the destructor treat that holder as an error.
Value Value::Composite(std::string verbose) {
  Value v(std::move(verbose));
  v.kind_ = Kind::kComposite;
  return v;
}

std::string Value::StringerText() const {
  return kind_ == Kind::kStringer && u_.text_fn != nullptr ? u_.text_fn(obj_) : std::string();
}

Value Value::Owned() const {
  switch (kind_) {
    case Kind::kString:
    case Kind::kBytes:
    case Kind::kHexBytes:
    case Kind::kComposite: {
      // A value with a holder already owns its data, so the copy shares it and no text is
      // duplicated.
      if (own_.hold) return *this;
      Value v{std::string(sv_)};
      // The string constructor set kString; without this a borrowed byte string would lose its
      // kind.
      v.kind_ = kind_;
      return v;
    }
    case Kind::kStringer:
      if (own_.hold) return *this;
      // A borrowed object ends up as a plain kString with the text it has now; later changes to
      // the object no longer show.
      return Value(StringerText());
    default: return *this;
  }
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so a signed 1 and an unsigned 1 differ.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kString:
    case Value::Kind::kBytes:
    case Value::Kind::kHexBytes:
    case Value::Kind::kComposite: return a.sv_ == b.sv_;
    case Value::Kind::kInt: return a.u_.i == b.u_.i;
    case Value::Kind::kUint: return a.u_.u == b.u_.u;
    case Value::Kind::kFloat: return a.u_.f == b.u_.f;
    case Value::Kind::kBool: return a.u_.b == b.u_.b;
    case Value::Kind::kLevel: return a.u_.level == b.u_.level;
    case Value::Kind::kError: return a.own_.err == b.own_.err;
    case Value::Kind::kStringer: return a.StringerText() == b.StringerText();
  }
  return false;
}

std::string_view Value::KindName() const {
  switch (kind_) {
    case Kind::kNull: return "<nil>";
    case Kind::kString: return "string";
    case Kind::kInt: return "int64";
    case Kind::kUint: return "uint64";
    case Kind::kFloat: return "float64";
    case Kind::kBool: return "bool";
    case Kind::kBytes: return "[]uint8";
    case Kind::kError: return "error";
    case Kind::kStringer: return "fmt.Stringer";
    case Kind::kLevel: return "level";
    case Kind::kComposite: return "composite";
    case Kind::kHexBytes: return "bytes.HexBytes";
  }
  return "unknown";
}

const framework::errors::Error& Value::NoError() {
  static const framework::errors::Error none;
  return none;
}

const framework::errors::Error& ErrMissingValue() {
  static const framework::errors::Error err = framework::errors::New("(MISSING)");
  return err;
}

namespace internal {
std::string UpperHex(std::string_view b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(b.size() * 2, '0');
  for (size_t i = 0; i < b.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and index outside the table.
    // 0xAF gives 10 and 15, so "AF".
    const auto c = static_cast<unsigned char>(b[i]);
    out[2 * i] = kHex[c >> 4];
    out[2 * i + 1] = kHex[c & 15];
  }
  return out;
}
}  // namespace internal

}  // namespace engine::libs::log
