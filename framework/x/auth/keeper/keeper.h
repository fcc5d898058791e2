// AccountKeeper: the owner of account state. Accounts under their address
// with an index from account number to address, account numbers derived by
// hashing, module accounts made on first request from a fixed permission
// table, the module parameters, genesis, and the unordered-transaction
// nonces.
//
// After construction the keeper holds no mutable state: every operation
// works on the store branch of the Context it is given, so one keeper may
// serve the state machine and concurrent queries (each on its own branch).
//
// Aborts: store, decoding and index failures inside the account operations
// throw errors::Panic (a failed transaction, or ErrPanic in a query); only
// GetPubKey and GetSequence report a missing account as an error value.
#ifndef FRAMEWORK_X_AUTH_KEEPER_KEEPER_H_
#define FRAMEWORK_X_AUTH_KEEPER_KEEPER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collections/indexed_map.h"
#include "collections/indexes/unique.h"
#include "collections/map.h"
#include "collections/pair.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/context.h"
#include "framework/types/time.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/types/params.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::auth::keeper {

namespace sdk = ::framework::types;
using types::AccountPtr;
using AccAddress = sdk::AccAddress;
using Context = sdk::Context;

// One row of the permission table: the permissions and the module address
// of the row's name (computed once).
class PermissionsForAddress {
 public:
  PermissionsForAddress() = default;
  PermissionsForAddress(std::vector<std::string> permissions, AccAddress address)
      : permissions_(std::move(permissions)), address_(std::move(address)) {}
  bool HasPermission(std::string_view permission) const;
  const AccAddress& GetAddress() const { return address_; }
  const std::vector<std::string>& GetPermissions() const { return permissions_; }

 private:
  std::vector<std::string> permissions_;
  AccAddress address_;
};

// Accounts stored as the bytes of an Any packing the account's record;
// decoding unpacks it as an AccountI through the registry.
class AccountValueCodec final : public collections::codec::ValueCodec<AccountPtr> {
 public:
  explicit AccountValueCodec(codec::ProtoCodec cdc);
  errors::Result<AccountPtr> Decode(core::BytesView bytes) const override;
  errors::Result<AccountPtr> DecodeJSON(std::string_view json) const override;
  errors::Result<core::Bytes> Encode(const AccountPtr& v) const override;
  errors::Result<std::string> EncodeJSON(const AccountPtr& v) const override;
  std::string Stringify(const AccountPtr& v) const override { return v ? v->String() : "<nil>"; }
  std::string ValueType() const override { return "types.AccountI"; }
  // The account number of stored bytes that certainly decode (through
  // Decode) to a plain account with a secp256k1 key or none, read without
  // decoding them; absent for any other bytes, which only Decode can judge.
  std::optional<uint64_t> StoredAccountNumber(core::BytesView bytes) const;

 private:
  codec::ProtoCodec cdc_;
  // Whether the registry maps the common record's types to the generated
  // ones (0 not yet known, 1 yes, 2 no); shared by copies.
  std::shared_ptr<std::atomic<int>> common_;
  // Names this codec (and its copies, which share its registry) in the
  // per-thread cache of recently decoded records; never reused.
  uint64_t id_;
};

// Parameters as their protobuf bytes.
class ParamsValueCodec final : public collections::codec::ValueCodec<types::Params> {
 public:
  errors::Result<types::Params> Decode(core::BytesView bytes) const override;
  errors::Result<types::Params> DecodeJSON(std::string_view json) const override;
  errors::Result<core::Bytes> Encode(const types::Params& v) const override;
  errors::Result<std::string> EncodeJSON(const types::Params& v) const override;
  std::string Stringify(const types::Params& v) const override;
  std::string ValueType() const override { return "google/protobuf/halvoro.auth.v1beta1.Params"; }
};

// The number index: account number to address.
struct AccountsIndexes final : collections::Indexes<AccAddress, AccountPtr> {
  explicit AccountsIndexes(collections::SchemaBuilder& sb);
  // With the accounts' codec: a write reads the old record's number from
  // its bytes where the codec can.
  AccountsIndexes(collections::SchemaBuilder& sb, const AccountValueCodec& records);
  std::vector<const collections::Index<AccAddress, AccountPtr>*> IndexesList() const override { return {&Number}; }
  collections::indexes::Unique<uint64_t, AccAddress, AccountPtr> Number;
};
AccountsIndexes NewAccountIndexes(collections::SchemaBuilder& sb);

class AccountKeeper;
using InitOption = std::function<void(AccountKeeper&)>;
// Sets the unordered-transaction switch.
InitOption WithUnorderedTransactions(bool enable);

using AccountPrototype = std::function<AccountPtr()>;
using PermissionMap = std::map<std::string, std::vector<std::string>>;
// A (timeout in Unix nanoseconds, sender) nonce.
using NonceKey = collections::Pair<int64_t, AccAddress>;

class AccountKeeper {
 public:
  // Builds the table rows and the collections (in the order Params,
  // AccountNumber, the number index with Accounts, UnorderedNonces); a
  // schema failure panics. Then applies the options in order.
  AccountKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
                AccountPrototype proto, const PermissionMap& perms,
                std::shared_ptr<const x::tx::signing::AddressCodec> address_codec, std::string bech32_prefix,
                std::string authority, const std::vector<InitOption>& options = {});
  AccountKeeper(const AccountKeeper&) = default;

  // ---- accounts ----
  // A new account from the prototype with the address set and numbered; not
  // stored.
  AccountPtr NewAccountWithAddress(const Context& ctx, const AccAddress& addr) const;
  // Sets the account's number to NextAccountNumber; not stored.
  AccountPtr NewAccount(const Context& ctx, AccountPtr acc) const;
  uint64_t NextAccountNumber(const Context& ctx, const types::AccountI& acc) const;
  // A store error counts as not stored.
  bool HasAccount(const Context& ctx, const AccAddress& addr) const;
  // Null when nothing is stored under the address.
  AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const;
  // GetAccount's read for callers that act only on kinds beyond the plain
  // one: whether the account exists, and the account unless it is a plain
  // one (not decoded then).
  std::pair<bool, AccountPtr> GetAccountUnlessPlain(const Context& ctx, const AccAddress& addr) const;
  // In ascending order of address bytes.
  std::vector<AccountPtr> GetAllAccounts(const Context& ctx) const;
  // The number index first, then the record; a number held by another
  // address panics with the uniqueness conflict.
  void SetAccount(const Context& ctx, const AccountPtr& acc) const;
  // The index entry, then the record; nothing stored panics with not-found.
  void RemoveAccount(const Context& ctx, const AccountPtr& acc) const;
  // Ascending address order until `cb` returns true.
  void IterateAccounts(const Context& ctx, const std::function<bool(const AccountPtr&)>& cb) const;
  // ErrUnknownAddress "account %s does not exist" for a missing account.
  errors::Result<types::PubKeyPtr> GetPubKey(const Context& ctx, const AccAddress& addr) const;
  errors::Result<uint64_t> GetSequence(const Context& ctx, const AccAddress& addr) const;

  // ---- module accounts ----
  const std::map<std::string, PermissionsForAddress, std::less<>>& GetModulePermissions() const { return permAddrs_; }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const;
  std::optional<PermissionsForAddress> GetModuleAddressAndPermissions(std::string_view name) const;
  // Creates and stores the module account on first request; absent for a
  // name without a table row; "account is not a module account" panics.
  std::pair<std::shared_ptr<types::ModuleAccountI>, std::vector<std::string>> GetModuleAccountAndPermissions(
      const Context& ctx, std::string_view name) const;
  std::shared_ptr<types::ModuleAccountI> GetModuleAccount(const Context& ctx, std::string_view name) const;
  void SetModuleAccount(const Context& ctx, const std::shared_ptr<types::ModuleAccountI>& acc) const { SetAccount(ctx, acc); }
  // "invalid module permission %s" for the first permission the account's
  // table row lacks.
  errors::Error ValidatePermissions(const types::ModuleAccountI& acc) const;

  // ---- parameters, genesis, settings ----
  // All zero when none are stored; other errors panic.
  types::Params GetParams(const Context& ctx) const;
  errors::Error SetParams(const Context& ctx, const types::Params& params) const;
  // Every failure panics.
  void InitGenesis(const Context& ctx, const types::GenesisState& state) const;
  types::GenesisState ExportGenesis(const Context& ctx) const;
  bool UnorderedTransactionsEnabled() const { return enableUnorderedTxs_; }
  const std::string& GetAuthority() const { return authority_; }
  const std::string& Bech32Prefix() const { return bech32Prefix_; }
  const x::tx::signing::AddressCodec& AddressCodec() const { return *addressCodec_; }
  const std::shared_ptr<const x::tx::signing::AddressCodec>& AddressCodecPtr() const { return addressCodec_; }
  // The Context's logger with "module" = "x/auth".
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;

  // ---- unordered nonces ----
  errors::Result<bool> ContainsUnorderedNonce(const Context& ctx, core::BytesView sender, const sdk::Time& timeout) const;
  // "failed to check unordered nonce in storage: %w" around a store error;
  // "sender %s has already used timeout %d" for a pair already taken.
  errors::Error TryAddUnorderedNonce(const Context& ctx, core::BytesView sender, const sdk::Time& timeout) const;
  // Removes every pair whose timeout is at or before the block time.
  errors::Error RemoveExpiredUnorderedNonces(const Context& ctx) const;

  // ---- collections ----
  const collections::Schema& Schema() const { return *schema_; }
  collections::Item<types::Params> Params;
  collections::Sequence AccountNumber;
  collections::IndexedMap<AccAddress, AccountPtr, AccountsIndexes> Accounts;
  collections::KeySet<NonceKey> UnorderedNonces;

 private:
  friend InitOption WithUnorderedTransactions(bool enable);
  AccountKeeper(collections::SchemaBuilder sb, codec::ProtoCodec cdc,
                std::shared_ptr<const ::core::store::KVStoreService> store_service, AccountPrototype proto,
                const PermissionMap& perms, std::shared_ptr<const x::tx::signing::AddressCodec> address_codec,
                std::string bech32_prefix, std::string authority, const std::vector<InitOption>& options);
  // The module account of a table row, made and stored when absent.
  std::shared_ptr<types::ModuleAccountI> moduleAccount(const Context& ctx, const std::string& name,
                                                       const PermissionsForAddress& row) const;

  std::shared_ptr<const x::tx::signing::AddressCodec> addressCodec_;
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  codec::ProtoCodec cdc_;
  std::map<std::string, PermissionsForAddress, std::less<>> permAddrs_;
  std::string bech32Prefix_;
  bool enableUnorderedTxs_ = false;
  AccountPrototype proto_;
  std::string authority_;
  std::shared_ptr<const collections::Schema> schema_;
};

// A time as signed 64-bit Unix nanoseconds (wrapping as the 64-bit sum
// does, so no instant is undefined).
int64_t UnixNano(const sdk::Time& t);

}  // namespace framework::x::auth::keeper

#endif  // FRAMEWORK_X_AUTH_KEEPER_KEEPER_H_
