#include "framework/x/auth/keeper/keeper.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <typeinfo>

#include <fmt/format.h>

#include "framework/x/auth/keeper/written_any.h"
#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/types/collections.h"
#include "framework/types/errors.h"
#include "framework/x/auth/types/keys.h"
#include "framework/crypto/keys/keys.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"

namespace framework::x::auth::keeper {

namespace pb = google::protobuf;
namespace authpb = halvoro::auth::v1beta1;

namespace {

[[noreturn]] void Abort(const errors::Error& err) { throw errors::Panic(err); }

std::shared_ptr<const pb::Message> RecordOf(const AccountPtr& acc) {
  const pb::Message* m = acc ? acc->AsMessage() : nullptr;
  return m == nullptr ? nullptr : std::shared_ptr<const pb::Message>(acc, m);
}

AccountPtr AccountFromSlot(const std::shared_ptr<const codec::types::CachedValue>& slot) {
  auto acc = std::dynamic_pointer_cast<const types::AccountI>(slot);
  // A freshly decoded value: nobody else holds it.
  return std::const_pointer_cast<types::AccountI>(std::move(acc));
}

}  // namespace

// ---- codecs ----

namespace {

bool HasUnknown(const pb::Message& m) { return !m.GetReflection()->GetUnknownFields(m).empty(); }

// Whether a decoded value has packed fields of its own to unpack. Asked of
// every decoded key: the failing cross-cast is costly, so the dynamic type
// this thread last found without them is remembered.
bool MayUnpack(const codec::types::CachedValue& v) {
  thread_local const std::type_info* plain = nullptr;
  const std::type_info& t = typeid(v);
  if (plain != nullptr && *plain == t) return false;
  if (dynamic_cast<const codec::types::UnpackInterfacesMessage*>(&v) != nullptr) return true;
  plain = &t;
  return false;
}

}  // namespace

bool SplitWrittenAny(core::BytesView b, std::string_view& url, core::BytesView& value) {
  size_t i = 0;
  auto field = [&](char tag, std::string_view& out) {
    if (i >= b.size() || b[i] != tag) return false;
    ++i;
    uint64_t len = 0;
    for (int shift = 0;; shift += 7) {
      if (i >= b.size() || shift > 28) return false;
      const auto c = static_cast<unsigned char>(b[i++]);
      len |= static_cast<uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) break;
    }
    if (len > b.size() - i) return false;
    out = b.substr(i, len);
    i += len;
    return true;
  };
  return field('\x0a', url) && field('\x12', value) && i == b.size();
}

namespace {

// The plain account with a secp256k1 key is what nearly every stored record
// holds: decode it directly when the registry maps both type URLs to these
// types, with the generic unpacking's rules (declared fields only, the
// key's own checks). Anything else takes the registry's way. Null: not
// handled here.
// Whether the registry maps the two type URLs to the generated types. The
// first lookup seals the registry, so the answer never changes afterwards.
bool CommonTypesRegistered(const codec::types::InterfaceRegistry& reg, const std::string& base, const std::string& secp) {
  auto b = reg.ResolvePrototype(base);
  auto k = reg.ResolvePrototype(secp);
  return b && *b == &authpb::BaseAccount::default_instance() && k &&
         *k == &halvoro::crypto::secp256k1::PubKey::default_instance();
}

const std::string& BaseAccountURL() {
  static const std::string url = "/" + authpb::BaseAccount::descriptor()->full_name();
  return url;
}

const std::string& Secp256k1URL() {
  static const std::string url = "/" + halvoro::crypto::secp256k1::PubKey::descriptor()->full_name();
  return url;
}

// CommonTypesRegistered, asked once per codec (`known`: 0 not yet asked,
// 1 yes, 2 no).
bool CommonTypesKnown(const codec::types::InterfaceRegistry& reg, std::atomic<int>& known) {
  int state = known.load(std::memory_order_relaxed);
  if (state == 0) {
    state = CommonTypesRegistered(reg, BaseAccountURL(), Secp256k1URL()) ? 1 : 2;
    known.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

// A plain account's decoded parts.
struct CommonParts {
  std::shared_ptr<authpb::BaseAccount> record;
  types::PubKeyPtr key;
};

// `url` and `value` are the fields of a stored Any without unknown fields.
// Absent: not handled here.
errors::Result<std::optional<CommonParts>> DecodeCommon(const codec::types::InterfaceRegistry& reg,
                                                        std::atomic<int>& known, std::string_view url,
                                                        core::BytesView value) {
  const std::string& kBase = BaseAccountURL();
  const std::string& kSecp = Secp256k1URL();
  if (url != kBase || !CommonTypesKnown(reg, known)) return std::nullopt;
  auto msg = std::make_shared<authpb::BaseAccount>();
  if (value.size() > INT32_MAX || !msg->ParseFromArray(value.data(), static_cast<int>(value.size()))) {
    return errors::Fail(codec::types::DecodeError(*authpb::BaseAccount::descriptor()));
  }
  if (HasUnknown(*msg) || (msg->has_pub_key() && HasUnknown(msg->pub_key()))) {
    return std::nullopt;
  }
  if (!msg->has_pub_key() || msg->pub_key().type_url().empty()) return CommonParts{std::move(msg), nullptr};
  if (msg->pub_key().type_url() != kSecp) return std::nullopt;
  auto kmsg = std::make_shared<halvoro::crypto::secp256k1::PubKey>();
  if (!kmsg->ParseFromString(msg->pub_key().value())) {
    return errors::Fail(codec::types::DecodeError(*halvoro::crypto::secp256k1::PubKey::descriptor()));
  }
  if (HasUnknown(*kmsg)) return std::nullopt;
  std::shared_ptr<codec::types::CachedValue> key = crypto::keys::KeyFromMessage(kmsg);
  auto pub = std::dynamic_pointer_cast<const sdk::PubKey>(key);
  if (!pub) return std::nullopt;
  if (MayUnpack(*key)) {
    if (auto err = codec::types::UnpackInterfaces(*key, reg)) return errors::Fail(err);
  }
  return CommonParts{std::move(msg), std::move(pub)};
}

// A module account's record, decoded directly when the registry maps its
// type to the generated one and the bytes hold nothing the schema does not
// declare and no key (module accounts have none): what the registry's walk
// would give, without the walk. Absent: not handled here.
std::shared_ptr<const authpb::ModuleAccount> DecodeModuleAccount(const codec::types::InterfaceRegistry& reg,
                                                                 std::string_view url, core::BytesView value) {
  static const std::string kModule = "/" + authpb::ModuleAccount::descriptor()->full_name();
  if (url != kModule) return nullptr;
  auto proto = reg.ResolvePrototype(url);
  if (!proto || *proto != &authpb::ModuleAccount::default_instance()) return nullptr;
  auto msg = std::make_shared<authpb::ModuleAccount>();
  if (value.size() > INT32_MAX || !msg->ParseFromArray(value.data(), static_cast<int>(value.size()))) {
    return nullptr;  // the walk reports it
  }
  if (HasUnknown(*msg)) return nullptr;
  if (msg->has_base_account()) {
    const auto& base = msg->base_account();
    if (HasUnknown(base) || base.has_pub_key()) return nullptr;
  }
  return msg;
}

// The plain and module accounts this thread decoded last, by their exact
// stored bytes. A record is read several times in a row (each step of the
// ante chain, the index's old value on the write, a module account on each
// delegation): each read gets an account over the one decoded record, copied
// on the account's first change, instead of a decoding of its own. That
// account is what the decode would give: the same record, the same immutable
// key, the address the record's text parses to (parsed once, on the second
// read). Only the direct decodings are kept, never an error.
struct DecodedRecord {
  uint64_t codec = 0;
  core::Bytes bytes;
  std::shared_ptr<const authpb::BaseAccount> record;  // or
  std::shared_ptr<const authpb::ModuleAccount> module;
  types::PubKeyPtr key;
  std::optional<AccAddress> address;
  uint64_t used = 0;  // when last kept or read
};

// The least recently used slot goes first, so that a record read on every
// step (a module account) stays while one-off records pass through.
struct DecodedRecords {
  static constexpr size_t kSlots = 4;
  std::array<DecodedRecord, kSlots> slots;
  uint64_t clock = 0;

  DecodedRecord* Find(uint64_t codec, core::BytesView bytes) {
    for (DecodedRecord& r : slots) {
      if (r.codec == codec && (r.record || r.module) && r.bytes == bytes) {
        r.used = ++clock;
        return &r;
      }
    }
    return nullptr;
  }
  DecodedRecord& Slot(uint64_t codec, core::BytesView bytes) {
    DecodedRecord& r = *std::min_element(slots.begin(), slots.end(),
                                         [](const DecodedRecord& a, const DecodedRecord& b) { return a.used < b.used; });
    r.used = ++clock;
    r.codec = codec;
    r.bytes.assign(bytes);
    r.record.reset();
    r.module.reset();
    r.key.reset();
    r.address.reset();
    return r;
  }
  AccountPtr Keep(uint64_t codec, core::BytesView bytes, CommonParts parts) {
    DecodedRecord& r = Slot(codec, bytes);
    r.record = std::move(parts.record);
    r.key = std::move(parts.key);
    return types::BaseAccount::SharingRecord(r.record, r.key, std::nullopt);
  }
  AccountPtr Keep(uint64_t codec, core::BytesView bytes, std::shared_ptr<const authpb::ModuleAccount> module) {
    DecodedRecord& r = Slot(codec, bytes);
    r.module = std::move(module);
    return types::ModuleAccount::SharingRecord(r.module, std::nullopt);
  }
};

// A read of kept bytes.
AccountPtr Reread(DecodedRecord& r) {
  AccountPtr acc = r.module ? AccountPtr(types::ModuleAccount::SharingRecord(r.module, r.address))
                            : AccountPtr(types::BaseAccount::SharingRecord(r.record, r.key, r.address));
  if (!r.address) r.address = acc->GetAddress();
  return acc;
}

DecodedRecords& ThreadDecodedRecords() {
  thread_local DecodedRecords records;
  return records;
}

std::atomic<uint64_t> nextCodecID{1};

void AppendVarint(core::Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

AccountValueCodec::AccountValueCodec(codec::ProtoCodec cdc)
    : cdc_(std::move(cdc)),
      common_(std::make_shared<std::atomic<int>>(0)),
      id_(nextCodecID.fetch_add(1, std::memory_order_relaxed)) {}

errors::Result<AccountPtr> AccountValueCodec::Decode(core::BytesView bytes) const {
  if (const auto* reg = cdc_.InterfaceRegistry()) {
    DecodedRecords& recent = ThreadDecodedRecords();
    if (DecodedRecord* seen = recent.Find(id_, bytes)) return Reread(*seen);
    std::string_view url;
    core::BytesView value;
    pb::Any wire;
    if (bytes.size() > INT32_MAX || !SplitWrittenAny(bytes, url, value) || url != BaseAccountURL()) {
      if (bytes.size() > INT32_MAX || !wire.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return errors::Fail(codec::types::DecodeError(*pb::Any::descriptor()));
      }
      url = wire.type_url();
      value = wire.value();
    }
    if (!HasUnknown(wire)) {
      auto fast = DecodeCommon(*reg, *common_, url, value);
      if (!fast) return errors::Fail(fast.error());
      if (*fast) return recent.Keep(id_, bytes, std::move(**fast));
      if (auto module = DecodeModuleAccount(*reg, url, value)) return recent.Keep(id_, bytes, std::move(module));
    }
  }
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc_.UnmarshalInterface(bytes, types::AccountInterface(), &slot)) return errors::Fail(err);
  AccountPtr acc = AccountFromSlot(slot);
  if (!acc) return errors::Fail(errors::New("stored value is not an account"));
  return acc;
}

namespace {

// A reader of protobuf fields in the strict form the serializer writes:
// ascending field numbers, each once, canonical lengths. Anything else
// stops it, and the caller leaves the bytes to the full decoder.
class FieldScanner {
 public:
  explicit FieldScanner(core::BytesView b) : b_(b) {}
  bool Done() const { return i_ == b_.size(); }
  // The next field's tag when it is `tag` (which must exceed the last one
  // read); false leaves the position.
  bool Take(unsigned char tag) {
    if (Done() || static_cast<unsigned char>(b_[i_]) != tag) return false;
    ++i_;
    return true;
  }
  // A varint in its shortest form, of at most ten bytes whose tenth adds
  // only bit 63: one the generated parser reads as the same uint64.
  bool Varint(uint64_t& v) {
    v = 0;
    for (int n = 0; n < 10; ++n) {
      if (Done()) return false;
      const auto c = static_cast<unsigned char>(b_[i_++]);
      if ((n == 9 && c > 1) || (n > 0 && c == 0)) return false;
      v |= static_cast<uint64_t>(c & 0x7f) << (7 * n);
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }
  bool Bytes(core::BytesView& out) {
    uint64_t len = 0;
    if (!Varint(len) || len > b_.size() - i_) return false;
    out = b_.substr(i_, len);
    i_ += len;
    return true;
  }

 private:
  core::BytesView b_;
  size_t i_ = 0;
};

bool Ascii(core::BytesView s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<uint64_t> AccountValueCodec::StoredAccountNumber(core::BytesView bytes) const {
  // Each accepted form is one DecodeCommon takes: the plain record without
  // unknown fields, its key absent, empty-typed or a secp256k1 key without
  // unknown fields (whose decoding checks nothing more), and the address
  // text plain ASCII (always valid UTF-8).
  const auto* reg = cdc_.InterfaceRegistry();
  if (reg == nullptr) return std::nullopt;
  std::string_view url;
  core::BytesView value;
  if (bytes.size() > INT32_MAX || !SplitWrittenAny(bytes, url, value) || url != BaseAccountURL() ||
      !CommonTypesKnown(*reg, *common_)) {
    return std::nullopt;
  }
  FieldScanner rec(value);
  core::BytesView field;
  if (rec.Take(0x0a) && (!rec.Bytes(field) || !Ascii(field))) return std::nullopt;
  if (rec.Take(0x12)) {
    core::BytesView any;
    if (!rec.Bytes(any)) return std::nullopt;
    FieldScanner key(any);
    core::BytesView type;
    if (key.Take(0x0a) && !key.Bytes(type)) return std::nullopt;
    core::BytesView packed;
    if (key.Take(0x12) && !key.Bytes(packed)) return std::nullopt;
    if (!key.Done()) return std::nullopt;
    if (!type.empty()) {
      if (type != Secp256k1URL()) return std::nullopt;
      FieldScanner pub(packed);
      if (pub.Take(0x0a) && !pub.Bytes(field)) return std::nullopt;
      if (!pub.Done()) return std::nullopt;
    }
  }
  uint64_t number = 0;
  uint64_t sequence = 0;
  if (rec.Take(0x18) && !rec.Varint(number)) return std::nullopt;
  if (rec.Take(0x20) && !rec.Varint(sequence)) return std::nullopt;
  if (!rec.Done()) return std::nullopt;
  return number;
}

errors::Result<AccountPtr> AccountValueCodec::DecodeJSON(std::string_view json) const {
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc_.UnmarshalInterfaceJSON(json, types::AccountInterface(), &slot)) return errors::Fail(err);
  AccountPtr acc = AccountFromSlot(slot);
  if (!acc) return errors::Fail(errors::New("value is not an account"));
  return acc;
}

errors::Result<core::Bytes> AccountValueCodec::Encode(const AccountPtr& v) const {
  const pb::Message* m = v ? v->AsMessage() : nullptr;
  const auto* reg = cdc_.InterfaceRegistry();
  // A record without maps serialises deterministically as it is: the Any's
  // two fields are written around it directly.
  if (m == nullptr || reg == nullptr || codec::HasMapFieldsBelow(*m->GetDescriptor())) {
    return cdc_.MarshalInterface(RecordOf(v));
  }
  if (auto err = reg->EnsureRegistered(*m)) return errors::Fail(err);
  const std::string& name = m->GetDescriptor()->full_name();
  // The record is written straight after its header, not copied there.
  const size_t size = m->ByteSizeLong();
  core::Bytes out;
  out.reserve(name.size() + size + 16);
  out.push_back('\x0a');
  AppendVarint(out, name.size() + 1);
  out.push_back('/');
  out += name;
  if (size > 0) {
    out.push_back('\x12');
    AppendVarint(out, size);
  }
  if (!m->AppendToString(&out)) {
    return errors::Fail(errors::Newf("failed to marshal {}", name));
  }
  return out;
}

errors::Result<std::string> AccountValueCodec::EncodeJSON(const AccountPtr& v) const {
  auto m = RecordOf(v);
  if (!m) return errors::Fail(errors::New("can't marshal <nil> value"));
  return cdc_.MarshalInterfaceJSON(std::move(m));
}

errors::Result<types::Params> ParamsValueCodec::Decode(core::BytesView bytes) const {
  // Several steps of one transaction read the parameters: the bytes this
  // thread decoded last are kept with their value.
  struct Last {
    bool valid = false;
    core::Bytes bytes;
    types::Params params;
  };
  thread_local Last last;
  if (last.valid && last.bytes == bytes) return last.params;
  authpb::Params m;
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return errors::Fail(codec::types::DecodeError(*authpb::Params::descriptor()));
  }
  last.params = types::ParamsFromProto(m);
  last.bytes.assign(bytes);
  last.valid = true;
  return last.params;
}

errors::Result<types::Params> ParamsValueCodec::DecodeJSON(std::string_view json) const {
  authpb::Params m;
  if (auto err = codec::ProtoCodec().UnmarshalJSON(json, &m)) return errors::Fail(err);
  return types::ParamsFromProto(m);
}

errors::Result<core::Bytes> ParamsValueCodec::Encode(const types::Params& v) const {
  authpb::Params m;
  types::ParamsToProto(v, &m);
  return m.SerializeAsString();
}

errors::Result<std::string> ParamsValueCodec::EncodeJSON(const types::Params& v) const {
  authpb::Params m;
  types::ParamsToProto(v, &m);
  return codec::ProtoCodec().MarshalJSON(&m);
}

std::string ParamsValueCodec::Stringify(const types::Params& v) const {
  authpb::Params m;
  types::ParamsToProto(v, &m);
  return m.ShortDebugString();
}

// ---- construction ----

bool PermissionsForAddress::HasPermission(std::string_view permission) const {
  return std::find(permissions_.begin(), permissions_.end(), permission) != permissions_.end();
}

AccountsIndexes::AccountsIndexes(collections::SchemaBuilder& sb)
    : Number(collections::indexes::NewUnique<AccountPtr>(
          sb, collections::Prefix(types::AccountNumberStoreKeyPrefix), "account_by_number", collections::Uint64Key,
          sdk::AccAddressKey,
          [](const AccAddress&, const AccountPtr& acc) -> errors::Result<uint64_t> { return acc->GetAccountNumber(); })) {}

AccountsIndexes::AccountsIndexes(collections::SchemaBuilder& sb, const AccountValueCodec& records) : AccountsIndexes(sb) {
  Number.SetStoredRefKey(
      [records](const AccAddress&, core::BytesView b) { return records.StoredAccountNumber(b); });
}

AccountsIndexes NewAccountIndexes(collections::SchemaBuilder& sb) { return AccountsIndexes(sb); }

InitOption WithUnorderedTransactions(bool enable) {
  return [enable](AccountKeeper& k) { k.enableUnorderedTxs_ = enable; };
}

AccountKeeper::AccountKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
                             AccountPrototype proto, const PermissionMap& perms,
                             std::shared_ptr<const x::tx::signing::AddressCodec> address_codec,
                             std::string bech32_prefix, std::string authority, const std::vector<InitOption>& options)
    : AccountKeeper(collections::NewSchemaBuilder(store_service), std::move(cdc), store_service, std::move(proto), perms,
                    std::move(address_codec), std::move(bech32_prefix), std::move(authority), options) {}

AccountKeeper::AccountKeeper(collections::SchemaBuilder sb, codec::ProtoCodec cdc,
                             std::shared_ptr<const ::core::store::KVStoreService> store_service,
                             AccountPrototype proto, const PermissionMap& perms,
                             std::shared_ptr<const x::tx::signing::AddressCodec> address_codec,
                             std::string bech32_prefix, std::string authority, const std::vector<InitOption>& options)
    : Params(collections::NewItem(sb, collections::Prefix(types::ParamsKey), "params", ParamsValueCodec())),
      AccountNumber(collections::NewSequence(sb, collections::Prefix(types::GlobalAccountNumberKey), "account_number")),
      Accounts([&] {
        AccountValueCodec records(cdc);
        AccountsIndexes indexes(sb, records);
        return collections::NewIndexedMap(sb, collections::Prefix(types::AddressStoreKeyPrefix), "accounts",
                                          sdk::AccAddressKey, std::move(records), std::move(indexes));
      }()),
      UnorderedNonces(collections::NewKeySet(sb, collections::Prefix(types::UnorderedNoncesKey), "unordered_nonces",
                                             collections::NewPairKeyCodec(collections::Int64Key,
                                                                                                   sdk::AccAddressKey))),
      addressCodec_(std::move(address_codec)),
      storeService_(std::move(store_service)),
      cdc_(std::move(cdc)),
      bech32Prefix_(std::move(bech32_prefix)),
      proto_(proto ? std::move(proto) : AccountPrototype(types::ProtoBaseAccount)),
      authority_(std::move(authority)) {
  for (const auto& [name, ps] : perms) permAddrs_.emplace(name, PermissionsForAddress(ps, AccAddress(sdk::Module(name))));
  auto schema = sb.Build();
  if (!schema) Abort(schema.error());
  schema_ = std::make_shared<const collections::Schema>(std::move(*schema));
  for (const auto& opt : options) opt(*this);
}

// ---- accounts ----

AccountPtr AccountKeeper::NewAccountWithAddress(const Context& ctx, const AccAddress& addr) const {
  AccountPtr acc = proto_();
  if (auto err = acc->SetAddress(addr)) Abort(err);
  return NewAccount(ctx, std::move(acc));
}

AccountPtr AccountKeeper::NewAccount(const Context& ctx, AccountPtr acc) const {
  if (auto err = acc->SetAccountNumber(NextAccountNumber(ctx, *acc))) Abort(err);
  return acc;
}

uint64_t AccountKeeper::NextAccountNumber(const Context& ctx, const types::AccountI& acc) const {
  return types::GenerateID(ctx, acc);
}

bool AccountKeeper::HasAccount(const Context& ctx, const AccAddress& addr) const {
  auto has = Accounts.Has(ctx, addr);
  return has && *has;
}

AccountPtr AccountKeeper::GetAccount(const Context& ctx, const AccAddress& addr) const {
  auto acc = Accounts.Get(ctx, addr);
  if (acc) return std::move(*acc);
  if (errors::Is(acc.error(), collections::ErrNotFound)) return nullptr;
  Abort(acc.error());
}

std::pair<bool, AccountPtr> AccountKeeper::GetAccountUnlessPlain(const Context& ctx, const AccAddress& addr) const {
  const auto& records = static_cast<const AccountValueCodec&>(Accounts.Primary().ValueCodec());
  // The forms StoredAccountNumber reads are plain accounts that decode.
  auto acc = Accounts.GetUnless(ctx, addr, [&](core::BytesView b) { return records.StoredAccountNumber(b).has_value(); });
  if (acc) return {true, std::move(*acc).value_or(nullptr)};
  if (errors::Is(acc.error(), collections::ErrNotFound)) return {false, nullptr};
  Abort(acc.error());
}

std::vector<AccountPtr> AccountKeeper::GetAllAccounts(const Context& ctx) const {
  std::vector<AccountPtr> out;
  IterateAccounts(ctx, [&out](const AccountPtr& acc) {
    out.push_back(acc);
    return false;
  });
  return out;
}

void AccountKeeper::SetAccount(const Context& ctx, const AccountPtr& acc) const {
  if (auto err = Accounts.Set(ctx, acc->GetAddress(), acc)) Abort(err);
}

void AccountKeeper::RemoveAccount(const Context& ctx, const AccountPtr& acc) const {
  if (auto err = Accounts.Remove(ctx, acc->GetAddress())) Abort(err);
}

void AccountKeeper::IterateAccounts(const Context& ctx, const std::function<bool(const AccountPtr&)>& cb) const {
  auto it = Accounts.Iterate(ctx);
  if (!it) Abort(it.error());
  for (; it->Valid(); it->Next()) {
    auto acc = it->Value();
    if (!acc) {
      (void)it->Close();
      Abort(acc.error());
    }
    if (cb(*acc)) break;
  }
  if (auto err = it->Close()) Abort(err);
}

errors::Result<types::PubKeyPtr> AccountKeeper::GetPubKey(const Context& ctx, const AccAddress& addr) const {
  AccountPtr acc = GetAccount(ctx, addr);
  if (!acc) return errors::Fail(sdk::ErrUnknownAddress.Wrapf("account {} does not exist", addr.String()));
  return acc->GetPubKey();
}

errors::Result<uint64_t> AccountKeeper::GetSequence(const Context& ctx, const AccAddress& addr) const {
  AccountPtr acc = GetAccount(ctx, addr);
  if (!acc) return errors::Fail(sdk::ErrUnknownAddress.Wrapf("account {} does not exist", addr.String()));
  return acc->GetSequence();
}

// ---- module accounts ----

std::optional<AccAddress> AccountKeeper::GetModuleAddress(std::string_view name) const {
  auto it = permAddrs_.find(name);
  if (it == permAddrs_.end()) return std::nullopt;
  return it->second.GetAddress();
}

std::optional<PermissionsForAddress> AccountKeeper::GetModuleAddressAndPermissions(std::string_view name) const {
  auto it = permAddrs_.find(name);
  if (it == permAddrs_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<types::ModuleAccountI> AccountKeeper::moduleAccount(const Context& ctx, const std::string& name,
                                                                    const PermissionsForAddress& row) const {
  if (AccountPtr acc = GetAccount(ctx, row.GetAddress())) {
    auto macc = std::dynamic_pointer_cast<types::ModuleAccountI>(acc);
    if (!macc) throw errors::Panic(std::string("account is not a module account"));
    return macc;
  }
  std::shared_ptr<types::ModuleAccountI> macc = types::NewEmptyModuleAccount(name, row.GetPermissions());
  NewAccount(ctx, macc);
  SetAccount(ctx, macc);
  return macc;
}

std::pair<std::shared_ptr<types::ModuleAccountI>, std::vector<std::string>>
AccountKeeper::GetModuleAccountAndPermissions(const Context& ctx, std::string_view name) const {
  auto row = permAddrs_.find(name);
  if (row == permAddrs_.end()) return {nullptr, {}};
  auto macc = moduleAccount(ctx, row->first, row->second);
  return {std::move(macc), row->second.GetPermissions()};
}

std::shared_ptr<types::ModuleAccountI> AccountKeeper::GetModuleAccount(const Context& ctx, std::string_view name) const {
  auto row = permAddrs_.find(name);
  if (row == permAddrs_.end()) return nullptr;
  return moduleAccount(ctx, row->first, row->second);
}

errors::Error AccountKeeper::ValidatePermissions(const types::ModuleAccountI& acc) const {
  auto row = permAddrs_.find(acc.GetName());
  for (const auto& p : acc.GetPermissions()) {
    if (row == permAddrs_.end() || !row->second.HasPermission(p)) return errors::Newf("invalid module permission {}", p);
  }
  return {};
}

// ---- parameters, genesis, settings ----

types::Params AccountKeeper::GetParams(const Context& ctx) const {
  auto p = Params.Get(ctx);
  if (p) return *p;
  if (errors::Is(p.error(), collections::ErrNotFound)) return types::Params();
  Abort(p.error());
}

errors::Error AccountKeeper::SetParams(const Context& ctx, const types::Params& params) const {
  return Params.Set(ctx, params);
}

void AccountKeeper::InitGenesis(const Context& ctx, const types::GenesisState& state) const {
  if (auto err = SetParams(ctx, state.Params)) Abort(err);
  auto accounts = types::UnpackAccounts(state.Accounts);
  if (!accounts) Abort(accounts.error());
  for (const auto& acc : types::SanitizeGenesisAccounts(*accounts)) SetAccount(ctx, acc);
  (void)GetModuleAccount(ctx, types::FeeCollectorName);
}

types::GenesisState AccountKeeper::ExportGenesis(const Context& ctx) const {
  types::GenesisAccounts accounts;
  IterateAccounts(ctx, [&accounts](const AccountPtr& acc) {
    auto g = std::dynamic_pointer_cast<types::GenesisAccount>(acc);
    if (!g) throw errors::Panic(std::string("account is not a genesis account"));
    accounts.push_back(std::move(g));
    return false;
  });
  return types::NewGenesisState(GetParams(ctx), accounts);
}

std::shared_ptr<core::Logger> AccountKeeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/auth"}});
}

// ---- unordered nonces ----

int64_t UnixNano(const sdk::Time& t) {
  return static_cast<int64_t>(static_cast<uint64_t>(t.UnixSeconds()) * 1000000000ull +
                              static_cast<uint64_t>(static_cast<int64_t>(t.Nanosecond())));
}

errors::Result<bool> AccountKeeper::ContainsUnorderedNonce(const Context& ctx, core::BytesView sender,
                                                           const sdk::Time& timeout) const {
  return UnorderedNonces.Has(ctx, NonceKey(UnixNano(timeout), AccAddress(core::Bytes(sender))));
}

errors::Error AccountKeeper::TryAddUnorderedNonce(const Context& ctx, core::BytesView sender,
                                                  const sdk::Time& timeout) const {
  auto has = ContainsUnorderedNonce(ctx, sender, timeout);
  if (!has) return errors::WithCause("failed to check unordered nonce in storage: " + has.error().Message(), has.error());
  const int64_t ns = UnixNano(timeout);
  AccAddress addr{core::Bytes(sender)};
  if (*has) return errors::Newf("sender {} has already used timeout {}", addr.String(), ns);
  return UnorderedNonces.Set(ctx, NonceKey(ns, std::move(addr)));
}

errors::Error AccountKeeper::RemoveExpiredUnorderedNonces(const Context& ctx) const {
  auto range = collections::NewPrefixUntilPairRange<int64_t, AccAddress>(UnixNano(ctx.BlockTime()));
  auto it = UnorderedNonces.Iterate(ctx, range);
  if (!it) return it.error();
  auto keys = it->Keys();  // closes the iterator either way
  if (!keys) return keys.error();
  for (const auto& k : *keys) {
    if (auto err = UnorderedNonces.Remove(ctx, k)) return err;
  }
  return {};
}

}  // namespace framework::x::auth::keeper
