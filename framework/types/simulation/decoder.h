// The store decoder of a module whose state is all collections: renders two
// entries of one collection (a store comparison's two sides) as text.
#ifndef FRAMEWORK_TYPES_SIMULATION_DECODER_H_
#define FRAMEWORK_TYPES_SIMULATION_DECODER_H_

#include "collections/schema.h"
#include "framework/types/simulation/types.h"

namespace framework::types::simulation {

// At construction the schema's collections are listed in name order with
// their prefixes and untyped value codecs. The decoder takes the first
// prefix that begins A's key; B's key must begin with it too ("prefix
// mismatch, keyA has prefix %x (%s), but keyB does not %x (%s)"); both values
// are decoded and stringified (their errors returned as they come) and joined
// by a line feed. A key under no prefix: "unexpected key %X (%s)".
StoreDecoder NewStoreDecoderFuncFromCollectionsSchema(const collections::Schema& schema);

}  // namespace framework::types::simulation

#endif  // FRAMEWORK_TYPES_SIMULATION_DECODER_H_
