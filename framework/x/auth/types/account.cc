/*
 * Implements the account records, the credential that stands for a module, and the hash that
 * yields account numbers. Each account wraps a protobuf record, which is the source of truth, and
 * keeps decoded forms such as the address or public key beside it as caches. A record may be
 * shared with other holders; writers go through Own(), which copies it first, so changes do not
 * show elsewhere. Keys sit packed inside the record and are decoded by UnpackInterfaces, or on
 * demand with a local key registry during validation. The Lodex methods serve both directions with
 * one field list.
 */
#include "framework/x/auth/types/account.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/x/auth/types/codec.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::auth::types {

namespace pb = google::protobuf;
namespace authpb = halvoro::auth::v1beta1;
namespace lodex = codec::lodex;
using codec::types::CachedValue;
using codec::types::InterfaceType;

namespace {

// An interface whose values are the C++ objects implementing I.
template <class I>
class ObjectInterface final : public InterfaceType {
 public:
  explicit ObjectInterface(std::string name) : InterfaceType(std::move(name)) {}
  // The cast goes across from CachedValue to I, so a value qualifies by its C++ type and not by a
  // type URL.
  bool Holds(const CachedValue& v) const override { return dynamic_cast<const I*>(&v) != nullptr; }
};

// Packs a key into the record's Any; nothing changes on failure.
errors::Error PackKey(const PubKeyPtr& key, pb::Any* out) {
  const pb::Message* m = key->AsMessage();
  // The pointer shares ownership with the key while pointing at the key's message, so the message
  // stays alive as long as the packed value refers to it.
  auto any = codec::types::NewAnyWithValue(m == nullptr ? nullptr : std::shared_ptr<const pb::Message>(key, m));
  if (!any) return any.error();
  codec::ToProtoAny(*any, out);
  return {};
}

// The key types, for decoding a key that an account holds packed but that
// no unpacker has decoded (a value built outside the codec).
const codec::types::InterfaceRegistry& KeyRegistry() {
  // Built on first use and then shared; the language guarantees that concurrent first calls build
  // it once.
  static const std::shared_ptr<codec::types::InterfaceRegistry> reg = [] {
    auto r = codec::types::NewInterfaceRegistry();
    crypto::codec::RegisterInterfaces(*r);
    // Registered separately, because a module credential is also a public key that an account may
    // hold.
    r->RegisterImplementations(crypto::keys::PubKeyInterface(), {ModuleCredentialImplementation()});
    return r;
  }();
  return *reg;
}

// Decodes a packed key; absent for no key.
errors::Result<PubKeyPtr> UnpackKey(const pb::Any& packed, const codec::types::AnyUnpacker& unpacker) {
  codec::types::Any any = codec::FromProtoAny(packed);
  std::shared_ptr<const CachedValue> slot;
  if (auto err = unpacker.UnpackAny(any, crypto::keys::PubKeyInterface(), &slot)) return errors::Fail(err);
  // The cast gives null for an empty slot. ValidateBase turns that into an error, while
  // BaseAccount::UnpackInterfaces stores it as no key.
  return std::dynamic_pointer_cast<const ::framework::types::PubKey>(slot);
}

// Turns text that does not parse into the empty address, since the getters that use it have no way
// to report an error. Code that must refuse a bad address parses it itself.
AccAddress ParseAddress(const std::string& text) {
  auto a = ::framework::types::AccAddressFromBech32(text);
  return a ? std::move(*a) : AccAddress();
}

// Checks that the public key belongs to the address. A record lacking either of them passes, as
// there is nothing to compare. The already decoded key is used when given; otherwise the packed
// one is decoded here.
errors::Error ValidateBase(const authpb::BaseAccount& msg, const PubKeyPtr& decoded) {
  if (msg.address().empty() || !msg.has_pub_key()) return {};
  PubKeyPtr key = decoded;
  if (!key) {
    auto k = UnpackKey(msg.pub_key(), KeyRegistry());
    if (!k) return k.error();
    if (!*k) return errors::Newf("unable to decode the public key of type {}", msg.pub_key().type_url());
    key = std::move(*k);
  }
  auto addr = ::framework::types::AccAddressFromBech32(msg.address());
  if (!addr) return addr.error();
  // Compares raw address bytes, not the Bech32 text.
  if (key->Address() != addr->Bytes()) return errors::New("account address and pubkey address do not match");
  return {};
}

// Appends the number as eight bytes, highest first: 258 becomes 00 00 00 00 00 00 01 02. The fixed
// width and order keep the hash input in GenerateID the same on every machine.
void AppendBE64(core::Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(static_cast<unsigned char>(v >> (8 * i))));
}

// True for an empty string too, since nothing is found in it either.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

const InterfaceType& AccountInterface() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are being destroyed. The two functions below do the same.
  static const InterfaceType* t = new ObjectInterface<AccountI>("types.AccountI");
  return *t;
}
const InterfaceType& ModuleAccountInterface() {
  static const InterfaceType* t = new ObjectInterface<ModuleAccountI>("types.ModuleAccountI");
  return *t;
}
const InterfaceType& GenesisAccountInterface() {
  static const InterfaceType* t = new ObjectInterface<GenesisAccount>("types.GenesisAccount");
  return *t;
}

// ---- BaseAccount ----

BaseAccount::BaseAccount() : msg_(std::make_shared<Proto>()) {}
// A null record becomes an empty one, so the methods can dereference msg_ without checking it.
BaseAccount::BaseAccount(std::shared_ptr<Proto> msg) : msg_(msg ? std::move(msg) : std::make_shared<Proto>()) {}
BaseAccount::BaseAccount(std::shared_ptr<Proto> msg, PubKeyPtr key) : BaseAccount(std::move(msg)) { key_ = std::move(key); }
// Copies the record but shares the decoded key, so setters on one account leave the other
// unchanged.
BaseAccount::BaseAccount(const BaseAccount& o) : msg_(std::make_shared<Proto>(*o.msg_)), key_(o.key_), addr_(o.addr_) {}
BaseAccount& BaseAccount::operator=(const BaseAccount& o) {
  if (this != &o) {
    msg_ = std::make_shared<Proto>(*o.msg_);
    // The record was just copied, so this object is its sole owner, whatever it held before.
    shared_ = false;
    key_ = o.key_;
    addr_ = o.addr_;
  }
  return *this;
}
BaseAccount::~BaseAccount() = default;

// Wraps an existing record without copying it. The const is cast away only to fit the constructor;
// shared_ makes Own() copy the record before the first write, so the caller's record stays as it
// was. A known address can be passed along to spare parsing it.
std::shared_ptr<BaseAccount> BaseAccount::SharingRecord(std::shared_ptr<const Proto> record, PubKeyPtr key,
                                                        std::optional<AccAddress> address) {
  auto acc = std::make_shared<BaseAccount>(std::const_pointer_cast<Proto>(std::move(record)), std::move(key));
  acc->shared_ = true;
  acc->addr_ = std::move(address);
  return acc;
}

// Returns the record for writing, after copying it if it is shared. It does not touch the cached
// address, so a method that changes the address has to drop addr_ itself, while setting a number
// or sequence keeps the cache.
BaseAccount::Proto& BaseAccount::Own() {
  if (shared_) {
    msg_ = std::make_shared<Proto>(*msg_);
    shared_ = false;
  }
  return *msg_;
}

const pb::Message* BaseAccount::AsMessage() const { return msg_.get(); }
uint64_t BaseAccount::GetAccountNumber() const { return msg_->account_number(); }
AccAddress BaseAccount::GetAddress() const {
  // The address is parsed on the first call and then kept, so even this const method writes to the
  // object once.
  if (!addr_) addr_ = ParseAddress(msg_->address());
  return *addr_;
}
uint64_t BaseAccount::GetSequence() const { return msg_->sequence(); }

void BaseAccount::Reset() {
  Own().Clear();
  key_.reset();
  addr_.reset();
}

errors::Error BaseAccount::SetAccountNumber(uint64_t n) {
  Own().set_account_number(n);
  return {};
}

errors::Error BaseAccount::SetAddress(const AccAddress& addr) {
  // An address can be set once. Only Reset, which clears the whole record, makes room for another
  // through this interface.
  if (!msg_->address().empty()) return errors::New("cannot override BaseAccount address");
  Own().set_address(addr.String());
  addr_.reset();
  return {};
}

errors::Error BaseAccount::SetPubKey(PubKeyPtr key) {
  if (!key) {
    Own().clear_pub_key();
    key_.reset();
    return {};
  }
  pb::Any packed;
  // Packing comes before any change, so a key that cannot be packed leaves both the record and the
  // decoded key as they were.
  if (auto err = PackKey(key, &packed)) return err;
  *Own().mutable_pub_key() = std::move(packed);
  key_ = std::move(key);
  return {};
}

errors::Error BaseAccount::SetSequence(uint64_t seq) {
  Own().set_sequence(seq);
  return {};
}

// Prints the protobuf record, so the public key appears in its packed form.
std::string BaseAccount::String() const { return msg_->ShortDebugString(); }

errors::Error BaseAccount::Validate() const { return ValidateBase(*msg_, key_); }

errors::Error BaseAccount::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // The Lodex form writes the decoded key itself.
  if (!msg_->has_pub_key() || codec::IsLodexWalk(unpacker)) return {};
  // The decoded key is stored only on success, so key_ keeps its earlier value after an error.
  auto key = UnpackKey(msg_->pub_key(), unpacker);
  if (!key) return key.error();
  key_ = std::move(*key);
  return {};
}

// Used for both writing and reading. The visitor works on local copies, which it writes out when
// encoding and fills when decoding, and only a successful decode puts them back into the record.
void BaseAccount::LodexFields(lodex::Visitor& v) {
  std::string address = msg_->address();
  uint64_t number = msg_->account_number();
  uint64_t sequence = msg_->sequence();
  v.String("address", address);
  // Visits the decoded key rather than the packed one, so a packed key must have been unpacked
  // before encoding.
  v.InterfaceOf<::framework::types::PubKey>("public_key", key_);
  v.Uint64("account_number", number);
  v.Uint64("sequence", sequence);
  if (!v.Decoding() || v.Failed()) return;
  addr_.reset();
  // Detaches a shared record before the direct writes through msg_ below.
  Own();
  msg_->set_address(address);
  msg_->set_account_number(number);
  msg_->set_sequence(sequence);
  msg_->clear_pub_key();
  // The packed form is rebuilt from the decoded key so that the two agree. It was cleared above,
  // so an input without a key leaves none behind.
  if (key_) {
    if (auto err = PackKey(key_, msg_->mutable_pub_key())) v.Fail(err);
  }
}

std::shared_ptr<BaseAccount> NewBaseAccount(const AccAddress& addr, PubKeyPtr key, uint64_t number,
                                            uint64_t sequence) {
  auto acc = std::make_shared<BaseAccount>();
  acc->MutableRecord().set_address(addr.String());
  acc->MutableRecord().set_account_number(number);
  acc->MutableRecord().set_sequence(sequence);
  // A key that cannot be packed is treated as a programming error and thrown, since the function
  // returns an account and not a result. A null key is fine and leaves the account without one.
  if (auto err = acc->SetPubKey(std::move(key))) throw errors::Panic(err);
  return acc;
}

std::shared_ptr<BaseAccount> NewBaseAccountWithAddress(const AccAddress& addr) {
  return NewBaseAccount(addr, nullptr, 0, 0);
}

AccountPtr ProtoBaseAccount() { return std::make_shared<BaseAccount>(); }

// ---- ModuleAccount ----

ModuleAccount::ModuleAccount() : msg_(std::make_shared<Proto>()) {}
ModuleAccount::ModuleAccount(std::shared_ptr<Proto> msg) : msg_(msg ? std::move(msg) : std::make_shared<Proto>()) {}
ModuleAccount::ModuleAccount(const ModuleAccount& o) : msg_(std::make_shared<Proto>(*o.msg_)), addr_(o.addr_) {}
ModuleAccount& ModuleAccount::operator=(const ModuleAccount& o) {
  if (this != &o) {
    msg_ = std::make_shared<Proto>(*o.msg_);
    shared_ = false;
    addr_ = o.addr_;
  }
  return *this;
}
ModuleAccount::~ModuleAccount() = default;

std::shared_ptr<ModuleAccount> ModuleAccount::SharingRecord(std::shared_ptr<const Proto> record,
                                                            std::optional<AccAddress> address) {
  auto acc = std::make_shared<ModuleAccount>(std::const_pointer_cast<Proto>(std::move(record)));
  acc->shared_ = true;
  acc->addr_ = std::move(address);
  return acc;
}

// Unlike its counterpart in BaseAccount, this also drops the cached address on each call, so the
// setters and Reset need not do so.
ModuleAccount::Proto& ModuleAccount::Own() {
  if (shared_) {
    msg_ = std::make_shared<Proto>(*msg_);
    shared_ = false;
  }
  addr_.reset();
  return *msg_;
}

const pb::Message* ModuleAccount::AsMessage() const { return msg_.get(); }
uint64_t ModuleAccount::GetAccountNumber() const { return msg_->base_account().account_number(); }
AccAddress ModuleAccount::GetAddress() const {
  if (!addr_) addr_ = ParseAddress(msg_->base_account().address());
  return *addr_;
}
uint64_t ModuleAccount::GetSequence() const { return msg_->base_account().sequence(); }
void ModuleAccount::Reset() { Own().Clear(); }

// Asking for the mutable base account creates it when absent, so this setter also turns an
// uninitialized record into one that has a base account.
errors::Error ModuleAccount::SetAccountNumber(uint64_t n) {
  Own().mutable_base_account()->set_account_number(n);
  return {};
}

errors::Error ModuleAccount::SetAddress(const AccAddress& addr) {
  if (!msg_->base_account().address().empty()) return errors::New("cannot override BaseAccount address");
  Own().mutable_base_account()->set_address(addr.String());
  return {};
}

// Refuses any key, including null, and leaves the record untouched.
errors::Error ModuleAccount::SetPubKey(PubKeyPtr) { return errors::New("not supported for module accounts"); }

errors::Error ModuleAccount::SetSequence(uint64_t seq) {
  Own().mutable_base_account()->set_sequence(seq);
  return {};
}

std::string ModuleAccount::String() const { return msg_->ShortDebugString(); }
const std::string& ModuleAccount::GetName() const { return msg_->name(); }

std::vector<std::string> ModuleAccount::GetPermissions() const {
  return std::vector<std::string>(msg_->permissions().begin(), msg_->permissions().end());
}

bool ModuleAccount::HasPermission(std::string_view permission) const {
  for (const auto& p : msg_->permissions()) {
    if (p == permission) return true;
  }
  return false;
}

// The address must be the one derived from the module's name, compared as text. The presence check
// comes first so that a record without a base account gets its own message instead of an address
// mismatch.
errors::Error ModuleAccount::Validate() const {
  if (Blank(msg_->name())) return errors::New("module account name cannot be blank");
  if (!msg_->has_base_account()) return errors::New("uninitialized ModuleAccount: BaseAccount is nil");
  const std::string& address = msg_->base_account().address();
  if (address != AccAddress(::framework::types::Module(msg_->name())).String()) {
    return errors::Newf("address {} cannot be derived from the module name '{}'", address, msg_->name());
  }
  // No decoded key is kept here, so a key found in the record is decoded from its packed form.
  return ValidateBase(msg_->base_account(), nullptr);
}

errors::Error ModuleAccount::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // A module account holds no key, but a stored record might: decode it so
  // that a key of an unknown type is refused like any other.
  if (!msg_->base_account().has_pub_key() || codec::IsLodexWalk(unpacker)) return {};
  auto key = UnpackKey(msg_->base_account().pub_key(), unpacker);
  // The decoded key is discarded; decoding serves only to find an error.
  return key ? errors::Error() : key.error();
}

void ModuleAccount::LodexFields(lodex::Visitor& v) {
  // A temporary account over a copy of the base record, so the nested visit cannot change this
  // object before the whole decode has succeeded.
  BaseAccount base(std::make_shared<BaseAccount::Proto>(msg_->base_account()));
  // The nested encoder writes the decoded key, which the temporary account does not have yet, so
  // it is unpacked first. Decoding takes the key from the input instead.
  if (!v.Decoding() && msg_->base_account().has_pub_key()) (void)base.UnpackInterfaces(KeyRegistry());
  std::string name = msg_->name();
  std::vector<std::string> perms(msg_->permissions().begin(), msg_->permissions().end());
  v.Record("base_account", base);
  v.String("name", name);
  v.ListOf("permissions", perms, [](lodex::Visitor& vis, std::string& s) { vis.String("", s); });
  if (!v.Decoding() || v.Failed()) return;
  Proto& m = Own();
  *m.mutable_base_account() = base.Record();
  m.set_name(name);
  m.clear_permissions();
  for (auto& p : perms) m.add_permissions(std::move(p));
}

// Writes a flat object by hand, with the base account's fields beside the module's own. Numbers
// are unquoted, the public key is always the empty string, and an empty permission list is written
// as null. UnmarshalJSON accepts that null as an empty list.
std::string ModuleAccount::MarshalJSON() const {
  const auto& base = msg_->base_account();
  std::string out = "{\"address\":";
  core::AppendJSONString(out, ParseAddress(base.address()).String());
  out += fmt::format(",\"public_key\":\"\",\"account_number\":{},\"sequence\":{},\"name\":", base.account_number(),
                     base.sequence());
  core::AppendJSONString(out, msg_->name());
  out += ",\"permissions\":";
  if (msg_->permissions().empty()) {
    out += "null";
  } else {
    out += '[';
    for (int i = 0; i < msg_->permissions_size(); ++i) {
      if (i > 0) out += ',';
      core::AppendJSONString(out, msg_->permissions(i));
    }
    out += ']';
  }
  return out + "}";
}

// Reads the flat form into locals first and replaces the record only at the end, so an error
// leaves the account unchanged. Fields that are missing or null keep their empty or zero values,
// and public_key is not looked at.
errors::Error ModuleAccount::UnmarshalJSON(std::string_view json) {
  auto doc = core::ParseJSON(json);
  if (!doc) return doc.error();
  if (!doc->IsObject()) return errors::New("module account JSON must be an object");
  auto text = [&](std::string_view key, std::string& out) -> errors::Error {
    const core::JSONValue* f = doc->Find(key);
    if (f == nullptr || f->kind == core::JSONValue::Kind::kNull) return {};
    if (f->kind != core::JSONValue::Kind::kString) return errors::Newf("module account {} must be a string", key);
    out = f->text;
    return {};
  };
  auto number = [&](std::string_view key, uint64_t& out) -> errors::Error {
    const core::JSONValue* f = doc->Find(key);
    if (f == nullptr || f->kind == core::JSONValue::Kind::kNull) return {};
    // Accepts plain digits only, so -1, 1.0 and 1e3 are all refused. The limit of 20 digits is the
    // length of the largest 64-bit value and keeps the sum below far inside 128 bits.
    if (f->kind != core::JSONValue::Kind::kNumber || f->text.empty() ||
        f->text.find_first_not_of("0123456789") != std::string::npos || f->text.size() > 20) {
      return errors::Newf("module account {} must be an unsigned integer", key);
    }
    unsigned __int128 v = 0;
    for (char c : f->text) v = v * 10 + static_cast<unsigned>(c - '0');
    // Twenty digits can still be too many: 18446744073709551615 is accepted, and
    // 18446744073709551616 is refused.
    if (v > UINT64_MAX) return errors::Newf("module account {} must be an unsigned integer", key);
    out = static_cast<uint64_t>(v);
    return {};
  };
  std::string address, name;
  uint64_t account_number = 0, sequence = 0;
  if (auto err = text("address", address)) return err;
  if (auto err = number("account_number", account_number)) return err;
  if (auto err = number("sequence", sequence)) return err;
  if (auto err = text("name", name)) return err;
  std::vector<std::string> perms;
  if (const core::JSONValue* p = doc->Find("permissions"); p != nullptr && p->kind != core::JSONValue::Kind::kNull) {
    if (!p->IsArray()) return errors::New("module account permissions must be an array");
    for (const auto& item : p->items) {
      if (item.kind != core::JSONValue::Kind::kString) return errors::New("module account permissions must be strings");
      perms.push_back(item.text);
    }
  }
  AccAddress addr;
  // An empty address is allowed and stays empty, while any other text has to parse.
  if (!address.empty()) {
    auto parsed = ::framework::types::AccAddressFromBech32(address);
    if (!parsed) return parsed.error();
    addr = std::move(*parsed);
  }
  auto base = NewBaseAccount(addr, nullptr, account_number, sequence);
  auto fresh = std::make_shared<Proto>();
  *fresh->mutable_base_account() = base->Record();
  fresh->set_name(name);
  for (auto& p : perms) fresh->add_permissions(std::move(p));
  // Swaps in a new record instead of writing to the old one, so a shared record is not affected
  // and no copy is needed. The cached address belonged to the old record and goes with it.
  msg_ = std::move(fresh);
  shared_ = false;
  addr_.reset();
  return {};
}

// Joins the parts without checking them: neither the permissions nor the match between name and
// address is examined here. Validate does the address check.
std::shared_ptr<ModuleAccount> NewModuleAccount(const BaseAccount& base, const std::string& name,
                                                const std::vector<std::string>& permissions) {
  auto msg = std::make_shared<ModuleAccount::Proto>();
  *msg->mutable_base_account() = base.Record();
  msg->set_name(name);
  for (const auto& p : permissions) msg->add_permissions(p);
  return std::make_shared<ModuleAccount>(std::move(msg));
}

std::shared_ptr<ModuleAccount> NewEmptyModuleAccount(const std::string& name,
                                                     const std::vector<std::string>& permissions) {
  auto base = NewBaseAccountWithAddress(AccAddress(::framework::types::Module(name)));
  for (const auto& p : permissions) {
    // A blank permission is thrown as a programming error, not returned.
    if (Blank(p)) throw errors::Panic(std::string("module permission is empty"));
  }
  return NewModuleAccount(*base, name, permissions);
}

// Bech32 is tried first. Text that does not parse is taken as a module name and hashed to an
// address, so the function has no failure result.
AccAddress NewModuleAddressOrBech32Address(std::string_view text) {
  if (auto a = ::framework::types::AccAddressFromBech32(text)) return std::move(*a);
  return AccAddress(::framework::types::Module(text));
}

// ---- ModuleCredential ----

ModuleCredential::ModuleCredential() : msg_(std::make_shared<Proto>()) {}
ModuleCredential::ModuleCredential(std::shared_ptr<Proto> msg) : msg_(msg ? std::move(msg) : std::make_shared<Proto>()) {}
ModuleCredential::~ModuleCredential() = default;

const pb::Message* ModuleCredential::AsMessage() const { return msg_.get(); }
const std::string& ModuleCredential::ModuleName() const { return msg_->module_name(); }

std::vector<core::Bytes> ModuleCredential::DerivationKeys() const {
  return std::vector<core::Bytes>(msg_->derivation_keys().begin(), msg_->derivation_keys().end());
}

// Derived from the module name and the derivation keys alone, so equal credentials have equal
// addresses.
core::Bytes ModuleCredential::Address() const {
  return ::framework::types::Module(msg_->module_name(), DerivationKeys());
}

bool ModuleCredential::Equals(const ::framework::types::PubKey& other) const {
  const auto* o = dynamic_cast<const ModuleCredential*>(&other);
  if (o == nullptr || o->msg_->module_name() != msg_->module_name()) return false;
  // Comparing the sizes first keeps the index valid for both lists in the loop below. The order of
  // the keys matters.
  if (o->msg_->derivation_keys_size() != msg_->derivation_keys_size()) return false;
  for (int i = 0; i < msg_->derivation_keys_size(); ++i) {
    if (o->msg_->derivation_keys(i) != msg_->derivation_keys(i)) return false;
  }
  return true;
}

std::string ModuleCredential::String() const { return msg_->ShortDebugString(); }

void ModuleCredential::LodexFields(lodex::Visitor& v) {
  std::string name = msg_->module_name();
  std::vector<core::Bytes> keys = DerivationKeys();
  v.String("module_name", name);
  v.ListOf("derivation_keys", keys, [](lodex::Visitor& vis, core::Bytes& b) { vis.Bytes("", b); });
  // As with the accounts, the record is written only after a successful decode. The old keys are
  // cleared first so that the decoded ones do not pile up behind them.
  if (!v.Decoding() || v.Failed()) return;
  msg_->set_module_name(name);
  msg_->clear_derivation_keys();
  for (auto& k : keys) msg_->add_derivation_keys(std::move(k));
}

std::shared_ptr<ModuleCredential> NewModuleCredential(const std::string& module_name,
                                                      const std::vector<core::Bytes>& derivation_keys) {
  auto msg = std::make_shared<ModuleCredential::Proto>();
  msg->set_module_name(module_name);
  for (const auto& k : derivation_keys) msg->add_derivation_keys(k);
  return std::make_shared<ModuleCredential>(std::move(msg));
}

// ---- account numbers ----

uint64_t GenerateID(const ::framework::types::Context& ctx, const AccountI& account) {
  const auto& header = *ctx.BlockHeader();
  core::Bytes in;
  // The 32 and 16 are room for the address and the name; longer ones just make the buffer grow.
  in.reserve(8 + header.app_hash().size() + 8 + 32 + 16);
  AppendBE64(in, static_cast<uint64_t>(header.height()));
  in += header.app_hash();
  AppendBE64(in, static_cast<uint64_t>(ctx.TxIndex()));
  in += account.GetAddress().Bytes();
  if (const auto* m = dynamic_cast<const ModuleAccountI*>(&account)) in += m->GetName();
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), h);
  uint64_t n = 0;
  // Reads the first eight hash bytes as a big-endian number, so the result does not depend on the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) n = (n << 8) | h[i];
  // Sets the top bit, so the result is at least 2^63 and cannot equal a number below that. Hash
  // bytes 00 00 00 00 00 00 00 01 give 0x8000000000000001; the other 63 bits come from the hash.
  return n | 0x8000000000000000ull;
}

bool Contains(const GenesisAccounts& accounts, const AccAddress& addr) {
  for (const auto& a : accounts) {
    // Null entries are skipped, so a list with gaps can be searched.
    if (a && a->GetAddress().Equals(addr)) return true;
  }
  return false;
}

}  // namespace framework::x::auth::types
