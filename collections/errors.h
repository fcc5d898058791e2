// The errors of typed collections. Each is created once and compared by
// identity: callers test an error's chain for them (errors::Is), never its
// text. ErrNotFound here is not the registered "sdk" error of that name.
#ifndef COLLECTIONS_ERRORS_H_
#define COLLECTIONS_ERRORS_H_

#include <string>
#include <typeinfo>
#include <vector>

#include "collections/codec/codec.h"
#include "framework/errors/errors.h"

namespace collections {

namespace errors = framework::errors;

// "collections: not found": Get of an absent key.
inline const errors::Error ErrNotFound = errors::New("collections: not found");
// "collections: encoding error": the codec package's value itself.
inline const errors::Error& ErrEncoding = codec::ErrEncoding;
// "collections: conflict": wrapped by the unique index.
inline const errors::Error ErrConflict = errors::New("collections: conflict");
// "collections: invalid iterator": a range whose start sorts after its end.
inline const errors::Error ErrInvalidIterator = errors::New("collections: invalid iterator");
// "collections: invalid order": an iteration order other than 0 or 1.
inline const errors::Error errOrder = errors::New("collections: invalid order");

// An error whose whole text is `text` and whose chain holds every cause (the
// "%w ... %w" form).
errors::Error WrapAll(std::string text, std::vector<errors::Error> causes);

// The readable name of a C++ type.
std::string TypeName(const std::type_info& t);

}  // namespace collections

#endif  // COLLECTIONS_ERRORS_H_
