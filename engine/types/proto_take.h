// Moving strings out of a decoded record that its caller gives up.
#ifndef ENGINE_TYPES_PROTO_TAKE_H_
#define ENGINE_TYPES_PROTO_TAKE_H_

#include <string>
#include <utility>

namespace engine::types {

// The field's string moved out through `mut` (its mutable accessor); an empty
// field is only read, since asking for it mutable would make a string (on an
// arena, one that lives until the arena resets) for nothing.
template <typename Mutable>
std::string TakeString(const std::string& field, Mutable&& mut) {
  return field.empty() ? std::string() : std::move(*mut());
}

}  // namespace engine::types

#endif  // ENGINE_TYPES_PROTO_TAKE_H_
