// The schema codec of one typed collection, made from its key and value
// codecs; Schema::ModuleCodec (module_codec.cc) joins them for a module.
//
// Field names: a composite key's fields take its component names (even
// empty ones, which the module schema then refuses); otherwise an unnamed
// single field is called "key" (or "value"), unnamed fields of several
// "key1", "key2", ...
#ifndef COLLECTIONS_MODULE_CODEC_H_
#define COLLECTIONS_MODULE_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "collections/schema.h"

namespace collections {

namespace detail {
void EnsureFieldNames(const codec::HasName* named, std::string_view defaultName, std::vector<schema::Field>& fields);
}  // namespace detail

template <typename K, typename V>
errors::Result<CollectionSchemaCodec> MakeCollectionSchemaCodec(const std::string& name, const codec::KeyCodecRef<K>& kc,
                                                                const codec::ValueCodecRef<V>& vc) {
  CollectionSchemaCodec out;
  out.objectType.Name = name;
  auto ks = codec::KeySchemaCodec(*kc);
  if (!ks) return errors::Fail(ks.error());
  out.objectType.KeyFields = ks->Fields;
  // The count of bytes read is not compared with the input.
  out.keyDecoder = [kc, ks = *ks](BytesView b) -> errors::Result<schema::Value> {
    auto r = kc->Decode(b);
    if (!r) return errors::Fail(r.error());
    return codec::ToSchemaValue(ks, r->second);
  };
  detail::EnsureFieldNames(dynamic_cast<const codec::HasName*>(kc.get()), "key", out.objectType.KeyFields);
  auto vs = codec::ValueSchemaCodec(*vc);
  if (!vs) return errors::Fail(vs.error());
  out.objectType.ValueFields = vs->Fields;
  out.valueDecoder = [vc, vs = *vs](BytesView b) -> errors::Result<schema::Value> {
    auto r = vc->Decode(b);
    if (!r) return errors::Fail(r.error());
    return codec::ToSchemaValue(vs, *r);
  };
  detail::EnsureFieldNames(dynamic_cast<const codec::HasName*>(vc.get()), "value", out.objectType.ValueFields);
  out.toProtoMessage = &codec::ToProtoMessage<V>;
  return out;
}

}  // namespace collections

#endif  // COLLECTIONS_MODULE_CODEC_H_
