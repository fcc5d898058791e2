// Accounts: the plain BaseAccount, the ModuleAccount of a module, the
// never-signing ModuleCredential key of derived module addresses, the
// interfaces the rest of the system reads accounts through, and the
// derivation of account numbers.
//
// An account object holds its protobuf record (AsMessage gives it, always in
// step with the setters) and, beside the record's packed key, the decoded
// key. Account values belong to one task at a time; the keeper decodes a
// fresh one for every read.
#ifndef FRAMEWORK_X_AUTH_TYPES_ACCOUNT_H_
#define FRAMEWORK_X_AUTH_TYPES_ACCOUNT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/pubkey.h"

namespace halvoro::auth::v1beta1 {
class BaseAccount;
class ModuleAccount;
class ModuleCredential;
}  // namespace halvoro::auth::v1beta1

namespace framework::types {
class Context;
}  // namespace framework::types

namespace framework::x::auth::types {

using ::framework::types::AccAddress;
using PubKeyPtr = std::shared_ptr<const ::framework::types::PubKey>;

// ---- interfaces ----

// A stored account: address, public key, number and sequence. The setters
// report refusals as errors and then leave the account unchanged.
class AccountI : public codec::types::CachedValue {
 public:
  ~AccountI() override = default;
  virtual uint64_t GetAccountNumber() const = 0;
  virtual AccAddress GetAddress() const = 0;
  virtual PubKeyPtr GetPubKey() const = 0;
  virtual uint64_t GetSequence() const = 0;
  // The protobuf record (the same object as AsMessage).
  const google::protobuf::Message* ProtoMessage() const { return AsMessage(); }
  virtual void Reset() = 0;
  virtual errors::Error SetAccountNumber(uint64_t n) = 0;
  virtual errors::Error SetAddress(const AccAddress& addr) = 0;
  virtual errors::Error SetPubKey(PubKeyPtr key) = 0;
  virtual errors::Error SetSequence(uint64_t seq) = 0;
  virtual std::string String() const = 0;
  // A deep copy (record and decoded key).
  virtual std::shared_ptr<AccountI> Clone() const = 0;
};
using AccountPtr = std::shared_ptr<AccountI>;

class ModuleAccountI : public virtual AccountI {
 public:
  virtual const std::string& GetName() const = 0;
  virtual std::vector<std::string> GetPermissions() const = 0;
  virtual bool HasPermission(std::string_view permission) const = 0;
};

// An account that may stand in a genesis file.
class GenesisAccount : public virtual AccountI {
 public:
  virtual errors::Error Validate() const = 0;
};
using GenesisAccountPtr = std::shared_ptr<GenesisAccount>;
using GenesisAccounts = std::vector<GenesisAccountPtr>;

// The interfaces "halvoro.auth.v1beta1.AccountI", "...ModuleAccountI" and
// "...GenesisAccount": a cached value fits when it implements the C++
// interface.
const codec::types::InterfaceType& AccountInterface();
const codec::types::InterfaceType& ModuleAccountInterface();
const codec::types::InterfaceType& GenesisAccountInterface();

// ---- BaseAccount ----

class BaseAccount final : public GenesisAccount,
                          public codec::types::UnpackInterfacesMessage,
                          public codec::lodex::Object {
 public:
  using Proto = halvoro::auth::v1beta1::BaseAccount;
  BaseAccount();
  // Wraps a decoded record; its key is decoded by UnpackInterfaces.
  explicit BaseAccount(std::shared_ptr<Proto> msg);
  // Over a record that may live inside a larger one (an aliasing pointer),
  // with its decoded key.
  BaseAccount(std::shared_ptr<Proto> msg, PubKeyPtr key);
  BaseAccount(const BaseAccount& o);
  BaseAccount& operator=(const BaseAccount& o);
  ~BaseAccount() override;
  // An account over a record that nobody changes any more (a decoded record
  // kept for sharing), with its decoded key and, when known, the address its
  // text parses to: the record is copied on the account's first change.
  static std::shared_ptr<BaseAccount> SharingRecord(std::shared_ptr<const Proto> record, PubKeyPtr key,
                                                    std::optional<AccAddress> address);

  const google::protobuf::Message* AsMessage() const override;
  const Proto& Record() const { return *msg_; }

  uint64_t GetAccountNumber() const override;
  // The address text parsed as bech32; text that does not parse gives the
  // empty address.
  AccAddress GetAddress() const override;
  PubKeyPtr GetPubKey() const override { return key_; }
  uint64_t GetSequence() const override;
  void Reset() override;
  errors::Error SetAccountNumber(uint64_t n) override;
  // Only while the address text is empty: "cannot override BaseAccount
  // address" otherwise.
  errors::Error SetAddress(const AccAddress& addr) override;
  // Absent clears the key; otherwise the key is packed (a packing failure is
  // returned and the key stays).
  errors::Error SetPubKey(PubKeyPtr key) override;
  errors::Error SetSequence(uint64_t seq) override;
  std::string String() const override;
  AccountPtr Clone() const override { return std::make_shared<BaseAccount>(*this); }
  // Valid without address text or key; otherwise the address must parse and
  // equal the key's address ("account address and pubkey address do not
  // match"). A packed key not yet decoded is decoded first (its failure is
  // returned).
  errors::Error Validate() const override;
  // Decodes the packed key through the unpacker.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  // Lodex: 1 "address", 2 "public_key" (a key behind the key interface),
  // 3 "account_number", 4 "sequence".
  void LodexFields(codec::lodex::Visitor& v) override;

  // The record's own fields, for the kinds that embed a base account.
  Proto& MutableRecord() {
    addr_.reset();
    return Own();
  }

 private:
  // The record, first copied when it is shared.
  Proto& Own();

  std::shared_ptr<Proto> msg_;
  // Whether msg_ is a shared record that must not change (SharingRecord).
  bool shared_ = false;
  PubKeyPtr key_;
  // The parsed address text, filled on first use (the value belongs to one
  // task at a time, so the cache needs no lock).
  mutable std::optional<AccAddress> addr_;
};

// A base account with the address's text, the key set through SetPubKey (a
// failure to pack it panics), the number and the sequence.
std::shared_ptr<BaseAccount> NewBaseAccount(const AccAddress& addr, PubKeyPtr key, uint64_t number, uint64_t sequence);
// A base account holding only the address.
std::shared_ptr<BaseAccount> NewBaseAccountWithAddress(const AccAddress& addr);
// A new empty base account: the keeper's default prototype.
AccountPtr ProtoBaseAccount();

// ---- ModuleAccount ----

class ModuleAccount final : public ModuleAccountI,
                            public GenesisAccount,
                            public codec::types::UnpackInterfacesMessage,
                            public codec::lodex::Object {
 public:
  using Proto = halvoro::auth::v1beta1::ModuleAccount;
  ModuleAccount();
  explicit ModuleAccount(std::shared_ptr<Proto> msg);
  ModuleAccount(const ModuleAccount& o);
  ModuleAccount& operator=(const ModuleAccount& o);
  ~ModuleAccount() override;
  // An account over a record that nobody changes any more (a decoded record
  // kept for sharing), with the address its text parses to when known: the
  // record is copied on the account's first change.
  static std::shared_ptr<ModuleAccount> SharingRecord(std::shared_ptr<const Proto> record,
                                                      std::optional<AccAddress> address);

  const google::protobuf::Message* AsMessage() const override;
  const Proto& Record() const { return *msg_; }

  uint64_t GetAccountNumber() const override;
  AccAddress GetAddress() const override;
  // Module accounts never carry a key.
  PubKeyPtr GetPubKey() const override { return nullptr; }
  uint64_t GetSequence() const override;
  void Reset() override;
  errors::Error SetAccountNumber(uint64_t n) override;
  errors::Error SetAddress(const AccAddress& addr) override;
  // Always "not supported for module accounts".
  errors::Error SetPubKey(PubKeyPtr key) override;
  errors::Error SetSequence(uint64_t seq) override;
  std::string String() const override;
  AccountPtr Clone() const override { return std::make_shared<ModuleAccount>(*this); }

  const std::string& GetName() const override;
  std::vector<std::string> GetPermissions() const override;
  // Exact, case-sensitive match.
  bool HasPermission(std::string_view permission) const override;

  // In order: "module account name cannot be blank", "uninitialized
  // ModuleAccount: BaseAccount is nil", "address %s cannot be derived from
  // the module name '%s'", then the base account's Validate.
  errors::Error Validate() const override;
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  // Lodex: 1 "base_account" (record), 2 "name", 3 "permissions".
  void LodexFields(codec::lodex::Visitor& v) override;

  // The plain JSON form: "address", "public_key" (always ""),
  // "account_number", "sequence" (JSON numbers), "name", "permissions"
  // (null when absent). A record without a base account writes the empty
  // address and zeros.
  std::string MarshalJSON() const;
  // Reads those keys back ("public_key" ignored; "" is the empty address);
  // the account is unchanged on failure.
  errors::Error UnmarshalJSON(std::string_view json);

 private:
  // The record, first copied when it is shared; the parsed address dropped.
  Proto& Own();

  std::shared_ptr<Proto> msg_;
  // Whether msg_ is a shared record that must not change (SharingRecord).
  bool shared_ = false;
  // The parsed address text, filled on first use (one task at a time).
  mutable std::optional<AccAddress> addr_;
};

// The module address of the name (no derivation keys); each permission
// blank after trimming white space panics "module permission is empty".
std::shared_ptr<ModuleAccount> NewEmptyModuleAccount(const std::string& name,
                                                     const std::vector<std::string>& permissions = {});
// A module account over a base account (its address is not checked here).
std::shared_ptr<ModuleAccount> NewModuleAccount(const BaseAccount& base, const std::string& name,
                                                const std::vector<std::string>& permissions = {});

// The text as a bech32 account address; failing that, the module address of
// the text taken as a module name.
AccAddress NewModuleAddressOrBech32Address(std::string_view text);

// ---- ModuleCredential ----

class ModuleCredential final : public ::framework::types::PubKey, public codec::lodex::Object {
 public:
  using Proto = halvoro::auth::v1beta1::ModuleCredential;
  ModuleCredential();
  explicit ModuleCredential(std::shared_ptr<Proto> msg);
  ~ModuleCredential() override;

  const google::protobuf::Message* AsMessage() const override;
  // The module address of the name and derivation keys.
  core::Bytes Address() const override;
  core::Bytes Bytes() const override { return {}; }
  bool Equals(const ::framework::types::PubKey& other) const override;
  std::string Type() const override { return "ModuleCredential"; }
  bool VerifySignature(core::BytesView, core::BytesView) const override { return false; }
  std::string String() const override;
  // Lodex: 1 "module_name", 2 "derivation_keys".
  void LodexFields(codec::lodex::Visitor& v) override;

  const std::string& ModuleName() const;
  std::vector<core::Bytes> DerivationKeys() const;

 private:
  std::shared_ptr<Proto> msg_;
};

std::shared_ptr<ModuleCredential> NewModuleCredential(const std::string& module_name,
                                                      const std::vector<core::Bytes>& derivation_keys);

// ---- account numbers ----

// SHA-256 of the block height (signed 64-bit big-endian), the header's app
// hash, the transaction index (signed 64-bit big-endian), the address bytes
// and, for a module account, its name; the first 8 bytes big-endian with the
// top bit set.
uint64_t GenerateID(const ::framework::types::Context& ctx, const AccountI& account);

// ---- genesis lists ----

// Whether some account's address equals the address.
bool Contains(const GenesisAccounts& accounts, const AccAddress& addr);

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_ACCOUNT_H_
