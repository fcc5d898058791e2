// Conversions between a recorded state change and its protobuf record
// halvoro.store.v1beta1.StoreKVPair. Kept apart from store.h so that only
// code that talks protobuf pulls in the generated headers.
//
// The wire form cannot tell an absent value from an empty one: writing
// leaves the value out for a deletion; reading gives a deletion no value and
// a write its value, empty when the field is missing.
#ifndef FRAMEWORK_STORE_LISTENKV_KVPAIR_PROTO_H_
#define FRAMEWORK_STORE_LISTENKV_KVPAIR_PROTO_H_

#include <vector>

#include "framework/store/types/records.h"
#include "halvoro/store/v1beta1/listening.pb.h"

namespace framework::store::listenkv {

void StoreKVPairToProto(const types::StoreKVPair& pair, ::halvoro::store::v1beta1::StoreKVPair* out);
::halvoro::store::v1beta1::StoreKVPair StoreKVPairToProto(const types::StoreKVPair& pair);
types::StoreKVPair StoreKVPairFromProto(const ::halvoro::store::v1beta1::StoreKVPair& msg);

}  // namespace framework::store::listenkv

#endif  // FRAMEWORK_STORE_LISTENKV_KVPAIR_PROTO_H_
