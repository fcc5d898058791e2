/*
 * Joins the codecs of a module's collections into one ModuleCodec: a compiled schema, and a
 * function that turns a raw store write into an object update. Schema::ModuleCodec goes over the
 * collections once and fills a list of types and a table from prefix to codec, which the returned
 * decoder keeps alive. Each later write passes through DecodeKV, which picks the collection by key
 * prefix, and DecodeKVPair, which strips that prefix and decodes the rest.
 */
#include "collections/module_codec.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace collections {

namespace detail {

// Names from the codec replace those in the fields by position, empty ones included; fields beyond
// the list keep their own name or get the default.
void EnsureFieldNames(const codec::HasName* named, std::string_view defaultName, std::vector<schema::Field>& fields) {
  std::vector<std::string> names;
  bool haveNames = false;
  if (named) {
    std::string all = named->Name();
    if (!all.empty()) {
      haveNames = true;
      size_t start = 0;
      // Splits on commas and keeps empty parts: "a,,b" gives "a", "" and "b".
      for (;;) {
        size_t comma = all.find(',', start);
        names.push_back(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (haveNames && i < names.size()) {
      fields[i].Name = names[i];
    } else if (fields[i].Name.empty()) {
      // The number is the field's position, so an unnamed second field is "key2" even when the
      // first has a name.
      fields[i].Name = fields.size() == 1 ? std::string(defaultName) : fmt::format("{}{}", defaultName, i + 1);
    }
  }
}

}  // namespace detail

namespace {

using CollectionLookup = std::map<Bytes, CollectionSchemaCodec, std::less<>>;

// The key must begin with prefix, which DecodeKV has checked. A failure still returns one update,
// holding what was decoded before it.
schema::DecodeResult DecodeKVPair(const Bytes& prefix, const CollectionSchemaCodec& c, const schema::KeyValueUpdate& u) {
  const std::string& name = c.objectType.Name;
  auto key = c.keyDecoder(BytesView(u.Key).substr(prefix.size()));
  if (!key) return {{schema::StateObjectUpdate{name}}, key.error()};
  if (u.Remove) return {{schema::StateObjectUpdate{name, std::move(*key), {}, true}}, {}};
  auto value = c.valueDecoder(u.Value);
  if (!value) return {{schema::StateObjectUpdate{name, std::move(*key)}}, value.error()};
  return {{schema::StateObjectUpdate{name, std::move(*key), std::move(*value)}}, {}};
}

schema::DecodeResult DecodeKV(const CollectionLookup& lookup, const schema::KeyValueUpdate& u) {
  // Walk down from the greatest prefix not above the key while the prefixes
  // begin the key. Prefixes of one schema never begin one another, so at
  // most the first one visited matches.
  const CollectionLookup::value_type* match = nullptr;
  // With prefixes 02 and 05, key 02 14 starts at 05, steps back to 02 and matches; the next step
  // back ends the walk.
  for (auto it = lookup.upper_bound(u.Key); it != lookup.begin();) {
    --it;
    if (!u.Key.starts_with(it->first)) break;
    match = &*it;
  }
  if (!match) return {};
  return DecodeKVPair(match->first, match->second, u);
}

}  // namespace

// Used by collections that don't override it; unless it is a secondary index, one such collection
// fails the whole ModuleCodec call.
errors::Result<CollectionSchemaCodec> Collection::SchemaCodec() const {
  return errors::Fail(errors::Newf("collection {} has no schema codec", GetName()));
}

errors::Result<schema::ModuleCodec> Schema::ModuleCodec(const IndexingOptions& opts) const {
  const std::set<std::string, std::less<>> retain(opts.RetainDeletionsFor.begin(), opts.RetainDeletionsFor.end());
  auto lookup = std::make_shared<CollectionLookup>();
  std::vector<schema::Type> types;
  for (const auto& coll : ListCollections()) {
    if (coll->IsSecondaryIndex()) continue;
    auto cdc = coll->SchemaCodec();
    if (!cdc) return errors::Fail(cdc.error());
    cdc->coll = coll;
    if (retain.contains(coll->GetName())) cdc->objectType.RetainDeletions = true;

    // Enum types of a message value: the enum fields at its top level.
    auto empty = coll->ValueCodec().Decode(BytesView());
    // A codec that refuses empty input, or a value that is no message, adds no enums and is not an
    // error.
    if (empty && cdc->toProtoMessage) {
      auto msg = cdc->toProtoMessage(*empty);
      if (msg) {
        const std::string& msgName = (*msg)->GetDescriptor()->full_name();
        const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(msgName);
        if (!desc) {
          auto cause = errors::New("not found in the descriptor pool");
          return errors::Fail(
              errors::WithCause(fmt::format("could not find descriptor for {}: {}", msgName, cause.Message()), cause));
        }
        for (int i = 0; i < desc->field_count(); ++i) {
          const auto* e = desc->field(i)->enum_type();
          if (!e) continue;
          schema::EnumType et;
          et.Name = e->full_name();
          // testpb.Tally.Phase becomes testpb_Tally_Phase.
          std::replace(et.Name.begin(), et.Name.end(), '.', '_');
          for (int j = 0; j < e->value_count(); ++j) et.Values.push_back({e->value(j)->name(), e->value(j)->number()});
          types.emplace_back(std::move(et));
        }
      }
    }
    // The type is copied before the next line moves the codec away.
    types.emplace_back(cdc->objectType);
    lookup->insert_or_assign(coll->GetPrefix(), std::move(*cdc));
  }
  auto compiled = schema::CompileModuleSchema(types);
  if (!compiled) return errors::Fail(compiled.error());
  return schema::ModuleCodec{std::move(*compiled),
                             [lookup](const schema::KeyValueUpdate& u) { return DecodeKV(*lookup, u); }};
}

}  // namespace collections
