// Reading the Any around a stored record without copying it.
#ifndef FRAMEWORK_X_AUTH_KEEPER_WRITTEN_ANY_H_
#define FRAMEWORK_X_AUTH_KEEPER_WRITTEN_ANY_H_

#include <string_view>

#include "framework/core/bytes.h"

namespace framework::x::auth::keeper {

// The Any of a stored record in the form the keeper writes it, field 1 (the
// type URL) then field 2 (the record), each once and nothing else: what the
// generated parser would read from those bytes (a type URL that is not valid
// UTF-8 aside, which that parser refuses), without copying them. False for
// any other layout, which the generated parser then reads.
bool SplitWrittenAny(core::BytesView b, std::string_view& url, core::BytesView& value);

}  // namespace framework::x::auth::keeper

#endif  // FRAMEWORK_X_AUTH_KEEPER_WRITTEN_ANY_H_
