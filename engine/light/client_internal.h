// Helpers shared by the client's files; not part of its interface.
#ifndef ENGINE_LIGHT_CLIENT_INTERNAL_H_
#define ENGINE_LIGHT_CLIENT_INTERNAL_H_

#include <string>
#include <vector>

#include "framework/errors/errors.h"

namespace engine::light::internal {

// The context's cancellation or deadline, possibly wrapped.
bool IsContextError(const framework::errors::Error& err);
// The provider errors that say a node lacks the height or did not answer
// (by identity): not misbehaviour.
bool IsBenign(const framework::errors::Error& err);
// "[1 2]": a list of indexes as log lines show one.
std::string IndexList(const std::vector<int>& indexes);

}  // namespace engine::light::internal

#endif  // ENGINE_LIGHT_CLIENT_INTERNAL_H_
