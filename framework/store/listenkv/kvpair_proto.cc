/*
 * Copies a recorded state change field by field into its protobuf message and back; the overload
 * that returns a message wraps the one that fills a caller's.
 */
#include "framework/store/listenkv/kvpair_proto.h"

namespace framework::store::listenkv {

void StoreKVPairToProto(const types::StoreKVPair& pair, ::halvoro::store::v1beta1::StoreKVPair* out) {
  // A reused message may still hold a value; without this it would survive when the new pair has
  // none.
  out->Clear();
  out->set_store_key(pair.StoreKey);
  out->set_delete_(pair.Delete);
  out->set_key(pair.Key);
  if (pair.Value) out->set_value(*pair.Value);
}

::halvoro::store::v1beta1::StoreKVPair StoreKVPairToProto(const types::StoreKVPair& pair) {
  ::halvoro::store::v1beta1::StoreKVPair msg;
  StoreKVPairToProto(pair, &msg);
  return msg;
}

types::StoreKVPair StoreKVPairFromProto(const ::halvoro::store::v1beta1::StoreKVPair& msg) {
  types::StoreKVPair pair;
  pair.StoreKey = msg.store_key();
  pair.Delete = msg.delete_();
  pair.Key = msg.key();
  if (!pair.Delete) pair.Value = msg.value();
  return pair;
}

}  // namespace framework::store::listenkv
