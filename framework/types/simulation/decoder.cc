/*
 * Builds a closure that shows two store entries of one collection as two lines of text. The
 * prefixes and codecs are gathered once, and the closure owns that list, so calls do not go back
 * to the schema.
 */
#include "framework/types/simulation/decoder.h"

#include <string>
#include <vector>

namespace framework::types::simulation {

StoreDecoder NewStoreDecoderFuncFromCollectionsSchema(const collections::Schema& schema) {
  struct Entry {
    core::Bytes prefix;
    collections::codec::UntypedValueCodec codec;
  };
  std::vector<Entry> entries;
  for (const auto& c : schema.ListCollections()) entries.push_back(Entry{c->GetPrefix(), c->ValueCodec()});
  return [entries = std::move(entries)](const KVPair& a, const KVPair& b) -> errors::Result<std::string> {
    for (const auto& e : entries) {
      // The first match decides: if one listed prefix begins another, the earlier entry takes the
      // key.
      if (!a.Key.starts_with(e.prefix)) continue;
      if (!b.Key.starts_with(e.prefix)) {
        return errors::Fail(errors::Newf("prefix mismatch, keyA has prefix {} ({}), but keyB does not {} ({})",
                                         core::HexLower(e.prefix), e.prefix, core::HexLower(b.Key), b.Key));
      }
      // A's value is decoded before B's, so when both are malformed the error returned is A's.
      auto va = e.codec.Decode(a.Value);
      if (!va) return errors::Fail(va.error());
      auto vb = e.codec.Decode(b.Value);
      if (!vb) return errors::Fail(vb.error());
      auto sa = e.codec.Stringify(*va);
      if (!sa) return errors::Fail(sa.error());
      auto sb = e.codec.Stringify(*vb);
      if (!sb) return errors::Fail(sb.error());
      return *sa + "\n" + *sb;
    }
    return errors::Fail(errors::Newf("unexpected key {} ({})", core::HexUpper(a.Key), a.Key));
  };
}

}  // namespace framework::types::simulation
