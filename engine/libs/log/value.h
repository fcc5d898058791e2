// Log values: what a key/value list of the engine logger holds.
//
// A Value is a text, a signed or unsigned integer, a float, a boolean, a raw
// byte string (Bytes), an error, a level, an object with a text form (any
// type with a String() method, or a shared Stringer), an absent value, or a
// composite (a list or record, given by its verbose text, which the plain
// text form cannot encode as a value).
//
// Values built from texts and objects *borrow* them: a list passed to a log
// call lives until the call returns, which is all a log call needs. Loggers
// that keep pairs (With) take an Owned() copy. Text forms of objects are
// computed only when a line is written, so an entry that a filter drops
// formats nothing.
#ifndef ENGINE_LIBS_LOG_VALUE_H_
#define ENGINE_LIBS_LOG_VALUE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "framework/errors/errors.h"

namespace engine::libs::log {

// Level bits; a level set is a byte of them.
enum class Level : uint8_t { kDebug = 1, kInfo = 2, kWarn = 4, kError = 8 };

// "debug", "info", "warn", "error".
[[gnu::always_inline]] inline std::string_view LevelName(Level l) {
  switch (l) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  return "none";
}

// An object whose text form is asked for when a line is written.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

template <typename T>
concept HasStringMethod = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kString, kInt, kUint, kFloat, kBool, kBytes, kError, kStringer, kLevel, kComposite, kHexBytes };

  Value() = default;  // absent
  Value(std::nullptr_t) {}  // NOLINT
  Value(const Value& o) : kind_(o.kind_), u_(o.u_), sv_(o.sv_), obj_(o.obj_) { CopyOwner(o); }
  Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_), sv_(o.sv_), obj_(o.obj_) { MoveOwner(std::move(o)); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      ResetOwner();
      kind_ = o.kind_, u_ = o.u_, sv_ = o.sv_, obj_ = o.obj_;
      CopyOwner(o);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      ResetOwner();
      kind_ = o.kind_, u_ = o.u_, sv_ = o.sv_, obj_ = o.obj_;
      MoveOwner(std::move(o));
    }
    return *this;
  }
  ~Value() { DestroyOwner(); }
  Value(const char* s) {  // NOLINT
    if (s != nullptr) kind_ = Kind::kString, sv_ = s;
  }
  Value(std::string_view s) : kind_(Kind::kString), sv_(s) {}  // NOLINT
  Value(const std::string& s) : kind_(Kind::kString), sv_(s) {}  // NOLINT
  Value(std::string&& s);  // NOLINT: owns the text
  Value(bool b) : kind_(Kind::kBool) { u_.b = b; }  // NOLINT
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt, u_.i = v;
    } else {
      kind_ = Kind::kUint, u_.u = v;
    }
  }
  template <typename T>
    requires std::is_floating_point_v<T>
  Value(T v) : kind_(Kind::kFloat) {  // NOLINT
    u_.f = static_cast<double>(v);
  }
  Value(framework::errors::Error e) : kind_(Kind::kError) {  // NOLINT
    own_.hold.~shared_ptr();
    new (&own_.err) framework::errors::Error(std::move(e));
  }
  Value(Level l) : kind_(Kind::kLevel) { u_.level = l; }  // NOLINT
  Value(std::shared_ptr<const Stringer> s);  // NOLINT: owned object
  template <typename T>
    requires(HasStringMethod<T> && !std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<T, framework::errors::Error> && !std::is_same_v<T, engine::libs::bytes::HexBytes>)
  Value(const T& obj) : kind_(Kind::kStringer), obj_(&obj) { u_.text_fn = &CallString<T>; }  // NOLINT: borrowed

  // HexBytes (borrowed): upper-case hexadecimal in both line forms, written
  // straight into the line.
  Value(const engine::libs::bytes::HexBytes& h) : kind_(Kind::kHexBytes), sv_(h.Bytes()) {}  // NOLINT
  // A raw byte string, written as upper-case hexadecimal in text lines.
  static Value Bytes(std::string_view b);
  // A list or record by its verbose text.
  static Value Composite(std::string verbose);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull || (kind_ == Kind::kError && !own_.err); }
  // kString, kBytes, kComposite, kHexBytes: the text or bytes.
  std::string_view text() const { return sv_; }
  int64_t AsInt() const { return u_.i; }
  uint64_t AsUint() const { return u_.u; }
  double AsFloat() const { return u_.f; }
  bool AsBool() const { return u_.b; }
  Level AsLevel() const { return u_.level; }
  // kError: the error (absent for an absent one). Other kinds: an absent error.
  const framework::errors::Error& AsError() const { return kind_ == Kind::kError ? own_.err : NoError(); }
  // kStringer: the object's text form, computed now.
  std::string StringerText() const;

  // A copy that owns its text (borrowed objects are turned into their text).
  Value Owned() const;

  // Same kind and equal value; objects compare by their text forms.
  friend bool operator==(const Value& a, const Value& b);

  // The kind's name, for contract-breach texts.
  std::string_view KindName() const;

 private:
  template <typename T>
  static std::string CallString(const void* p) {
    return static_cast<const T*>(p)->String();
  }

  static const framework::errors::Error& NoError();

  // What keeps an owned text or object alive, or the error of a kError
  // value: one slot, so that a value stays small (log calls build lists of
  // them on every line).
  union Owner {
    Owner() : hold() {}
    ~Owner() {}
    std::shared_ptr<const void> hold;
    framework::errors::Error err;
  };
  void DestroyOwner() {
    if (kind_ == Kind::kError) {
      own_.err.~Error();
    } else {
      own_.hold.~shared_ptr();
    }
  }
  // Back to an empty holder, as after construction.
  void ResetOwner() {
    DestroyOwner();
    new (&own_.hold) std::shared_ptr<const void>();
  }
  // From an empty holder; the kind is already the other's.
  void CopyOwner(const Value& o) {
    if (kind_ == Kind::kError) {
      own_.hold.~shared_ptr();
      new (&own_.err) framework::errors::Error(o.own_.err);
    } else {
      own_.hold = o.own_.hold;
    }
  }
  void MoveOwner(Value&& o) {
    if (kind_ == Kind::kError) {
      own_.hold.~shared_ptr();
      new (&own_.err) framework::errors::Error(std::move(o.own_.err));
    } else {
      own_.hold = std::move(o.own_.hold);
    }
  }

  Kind kind_ = Kind::kNull;
  union {
    int64_t i;
    uint64_t u;
    double f;
    bool b;
    Level level;
    std::string (*text_fn)(const void*);  // kStringer
  } u_{};
  std::string_view sv_;
  const void* obj_ = nullptr;
  Owner own_;
};

// The value that completes an odd list: an error with the text "(MISSING)".
const framework::errors::Error& ErrMissingValue();

namespace internal {
template <typename... Args>
class LazySprintf final : public Stringer {
 public:
  LazySprintf(fmt::format_string<Args...> f, Args... args) : f_(f), args_(std::move(args)...) {}
  std::string String() const override {
    return std::apply([this](const auto&... a) { return fmt::vformat(fmt::string_view(f_), fmt::make_format_args(a...)); },
                      args_);
  }

 private:
  fmt::format_string<Args...> f_;
  std::tuple<Args...> args_;
};

std::string UpperHex(std::string_view b);

template <typename B>
class LazyBlockHash final : public Stringer {
 public:
  explicit LazyBlockHash(const B* b) : b_(b) {}
  std::string String() const override { return UpperHex(b_->Hash()); }

 private:
  const B* b_;
};
}  // namespace internal

// A value whose text is fmt::format(f, args...), formatted anew each time a
// line is written and never for a dropped entry. The arguments are copied.
template <typename... Args>
Value NewLazySprintf(fmt::format_string<std::decay_t<Args>...> f, Args&&... args) {
  return Value(std::shared_ptr<const Stringer>(
      std::make_shared<internal::LazySprintf<std::decay_t<Args>...>>(f, std::forward<Args>(args)...)));
}

// A value whose text is the block's Hash() in upper-case hexadecimal. The
// block is borrowed: it must outlive the log call (and any logger that keeps
// the value through With).
template <typename B>
Value NewLazyBlockHash(const B& block) {
  return Value(std::shared_ptr<const Stringer>(std::make_shared<internal::LazyBlockHash<B>>(&block)));
}

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_VALUE_H_
