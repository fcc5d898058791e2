// The schema of one module: its collections by name and by prefix, checked,
// and their state as genesis JSON.
//
// Every collection registers in its module's SchemaBuilder when it is made.
// The builder gathers every problem (a taken prefix or name, a malformed
// name) and Build reports all of them, one per line; Build also refuses a
// prefix that begins another. A built Schema never changes and may be
// shared. Genesis JSON: one member per collection name, each a JSON array of
// {"key": ..., "value": ...} entries in stored-key order ("value" left out
// when empty). A collection that the genesis JSON lacks imports nothing and
// validates.
#ifndef COLLECTIONS_SCHEMA_H_
#define COLLECTIONS_SCHEMA_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collections/collections.h"
#include "core/genesis/genesis.h"
#include "schema/schema.h"

namespace collections {

namespace genesis = ::core::genesis;

class Collection;

// How one collection's entries decode into the logical schema: its object
// type and the decoders of its key bytes (after the prefix) and value bytes.
struct CollectionSchemaCodec {
  std::shared_ptr<const Collection> coll{};
  schema::StateObjectType objectType{};
  std::function<errors::Result<schema::Value>(BytesView)> keyDecoder{};
  std::function<errors::Result<schema::Value>(BytesView)> valueDecoder{};
  // The protobuf message a value decoded by the untyped value codec is (for
  // finding the enum types of a message value), or why it is none.
  std::function<errors::Result<const google::protobuf::Message*>(const std::any&)> toProtoMessage{};
};

struct IndexingOptions {
  // Collections whose deletions an indexer is asked to retain.
  std::vector<std::string> RetainDeletionsFor{};
};

// The type-erased view of one collection that the schema keeps.
class Collection {
 public:
  virtual ~Collection();
  virtual const std::string& GetName() const = 0;
  // A copy of the prefix.
  virtual Bytes GetPrefix() const = 0;
  virtual codec::UntypedValueCodec ValueCodec() const = 0;
  virtual errors::Error DefaultGenesis(genesis::Writer& w) const = 0;
  virtual errors::Error ExportGenesis(const Context& ctx, genesis::Writer& w) const = 0;
  virtual errors::Error ImportGenesis(const Context& ctx, genesis::Reader& r) const = 0;
  virtual bool IsSecondaryIndex() const = 0;
  virtual errors::Error ValidateGenesis(genesis::Reader& r) const = 0;
  // The collection's schema codec (a collection type without one says so).
  virtual errors::Result<CollectionSchemaCodec> SchemaCodec() const;
};

class Schema final : public genesis::HasGenesis {
 public:
  Schema() = default;

  // In the order of the names, sorted byte-wise.
  std::vector<std::shared_ptr<const Collection>> ListCollections() const;
  errors::Result<std::shared_ptr<const Collection>> GetCollection(std::string_view name) const;
  const StoreAccessor& Accessor() const { return storeAccessor_; }

  errors::Error DefaultGenesis(const genesis::Target& target) const override;
  errors::Error ValidateGenesis(const genesis::Source& source) const override;
  errors::Error InitGenesis(const Context& ctx, const genesis::Source& source) const override;
  errors::Error ExportGenesis(const Context& ctx, const genesis::Target& target) const override;
  // The logical schema of the module's collections (secondary index key sets
  // left out) and the decoder of its raw store writes, for indexers.
  errors::Result<schema::ModuleCodec> ModuleCodec(const IndexingOptions& opts = {}) const;

  void IsOnePerModuleType() const override {}
  void IsAppModule() const override {}

 private:
  friend class SchemaBuilder;
  StoreAccessor storeAccessor_;
  std::vector<std::string> collectionsOrdered_;
  std::map<Bytes, std::shared_ptr<const Collection>, std::less<>> collectionsByPrefix_;
  std::map<std::string, std::shared_ptr<const Collection>, std::less<>> collectionsByName_;
};

class SchemaBuilder {
 public:
  explicit SchemaBuilder(StoreAccessor accessor);

  // Registers a collection (called by every collection constructor).
  // Problems are recorded for Build. A built builder panics "builder already
  // used to construct a schema".
  void AddCollection(std::shared_ptr<const Collection> c);
  void AppendError(errors::Error err);
  // The schema, or every recorded problem (the builder then stays as it
  // was), or the first overlap of two prefixes found. A second Build after a
  // successful one panics "builder already used to construct a schema".
  errors::Result<Schema> Build();

  const StoreAccessor& Accessor() const;

 private:
  std::unique_ptr<Schema> schema_;
  errors::Error err_;
};

SchemaBuilder NewSchemaBuilder(std::shared_ptr<const core::store::KVStoreService> service);
SchemaBuilder NewSchemaBuilderFromAccessor(StoreAccessor accessor);

// Genesis JSON of one collection, shared by every collection type.
namespace genesis_json {

// Writes the array of entries produced by `next` (which gives the next
// entry's key and value JSON, or nothing at the end).
struct EntryJSON {
  std::string key;
  std::string value;
};
// Compacts and escapes one entry object: {"key":K,"value":V}, value left out
// when empty.
errors::Result<std::string> Entry(const EntryJSON& e);
// Walks an array of entries; `each` gets the key and value member texts
// (empty when missing). Errors of the reader and of `each` stop the walk.
errors::Error ForEachEntry(std::string_view text,
                           const std::function<errors::Error(std::string_view key, std::string_view value)>& each);

}  // namespace genesis_json

}  // namespace collections

#endif  // COLLECTIONS_SCHEMA_H_
