/*
 * Builds a small working app for the engine's tests: a bank with transfers, a dog store whose
 * handler fails on request, and an optional ante handler that counts transactions by signer. The
 * constructor wires stores, message services and handlers and loads the latest version last. The
 * other methods make messages, encode them into transactions and blocks, and read the resulting
 * state back from a context. Balances and ante counts are stored as 8-byte big-endian numbers,
 * which the handlers, the genesis data and the readers must agree on.
 */
#include "framework/baseapp/testutil/fixture.h"

#include "framework/runtime/services/events.h"
#include "framework/runtime/services/store.h"
#include "framework/x/consensus/keeper/keeper.h"

#include <charconv>
#include <new>

#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/testutil/testdata/testdata.h"
#include "framework/types/address.h"
#include "framework/types/errors.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "testpb/testpb.pb.h"
#include "testpb/tx.pb.h"

namespace framework::baseapp::testutil {

namespace {

namespace atx = ::framework::x::auth::tx;
namespace td = ::framework::testutil::testdata;
namespace tsig = ::framework::types::tx::signing;

// Fills the 8 bytes from the last to the first, taking the low byte each time: 258 becomes six
// zero bytes, then 1, then 2.
std::string BigEndian(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// The inverse of BigEndian: bytes 1 and 2 at the end give 1 * 256 + 2 = 258. Empty input gives 0,
// which is how callers read a missing key as zero. Iterating as unsigned char keeps bytes from
// 0x80 up from turning negative.
uint64_t FromBigEndian(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Throws on a malformed address instead of returning an error, as the callers are test helpers
// with nowhere to pass one.
core::Bytes AddressBytes(std::string_view text) {
  auto a = types::AccAddressFromBech32(text);
  if (!a) throw errors::Panic(a.error());
  return a->Bytes();
}

// Assembles the interface registry that the tx config and the app share. The signing options need
// both address codecs, one for the account prefix and one for the validator prefix.
std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  codec::types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  o.SigningOptions.AddressCodec = std::make_shared<atx::Bech32AddressCodec>("halvoro");
  o.SigningOptions.ValidatorAddressCodec = std::make_shared<atx::Bech32AddressCodec>("halvorovaloper");
  auto reg = codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
  // Lists MsgSend explicitly as an implementation of the message interface; the calls below
  // register further types.
  reg->RegisterInterface(std::string(codec::kMsgInterface), types::tx::MsgInterface(),
                         {codec::types::Implementation(testpb::MsgSend::default_instance())});
  types::tx::RegisterInterfaces(*reg);
  crypto::codec::RegisterInterfaces(*reg);
  td::RegisterInterfaces(*reg);
  return reg;
}

// The bank's send: the first coin's amount from one balance to another.
errors::Result<testpb::MsgSendResponse> Send(const std::shared_ptr<store::types::KVStoreKey>& bank,
                                             const core::RequestContextRef& rctx, const testpb::MsgSend* m) {
  const types::Context ctx = types::UnwrapSDKContext(*rctx);
  // Stays 0 when the message carries no coins, so such a send passes the funds check and moves
  // nothing.
  uint64_t amount = 0;
  if (m->amount_size() > 0) {
    const std::string& a = m->amount(0).amount();
    if (std::from_chars(a.data(), a.data() + a.size(), amount).ec != std::errc()) {
      return errors::Fail(types::ErrInvalidCoins.Wrap(a));
    }
  }
  auto from = types::AccAddressFromBech32(m->from_address());
  if (!from) return errors::Fail(from.error());
  auto to = types::AccAddressFromBech32(m->to_address());
  if (!to) return errors::Fail(to.error());
  auto store = ctx.KVStore(bank);
  // An account without an entry has a balance of 0.
  const uint64_t have = FromBigEndian(store->Get(from->Bytes()).value_or(""));
  // Must come before the subtraction, which is unsigned and would wrap around to a huge balance.
  // Nothing has been written yet at this point.
  if (have < amount) return errors::Fail(types::ErrInsufficientFunds.Wrapf("{} < {}", have, amount));
  store->Set(from->Bytes(), BigEndian(have - amount));
  // Read after the sender's new balance is stored, so that sending to oneself works: with 100 and
  // an amount of 30, 70 is written, 70 is read back and 100 is written. Reading both balances
  // first would leave 130.
  const uint64_t theirs = FromBigEndian(store->Get(to->Bytes()).value_or(""));
  store->Set(to->Bytes(), BigEndian(theirs + amount));
  ctx.EventManager()->EmitEvent(types::NewEvent(
      "transfer", {{"sender", m->from_address()}, {"recipient", m->to_address()}, {"amount", std::to_string(amount)}}));
  return testpb::MsgSendResponse();
}

// Stores the dog's size under its name. Some names select a failure instead, so a test can choose
// through the message alone how a transaction ends: a panic with a string, a bad_alloc, or a
// returned error that wraps ErrTest.
errors::Result<testpb::MsgCreateDogResponse> CreateDog(const std::shared_ptr<store::types::KVStoreKey>& dogs,
                                                       const core::RequestContextRef& rctx,
                                                       const testpb::MsgCreateDog* m) {
  const types::Context ctx = types::UnwrapSDKContext(*rctx);
  const std::string& name = m->dog().name();
  if (name == "panic") throw errors::Panic(std::string("the dog bit"));
  if (name == "bad_alloc") throw std::bad_alloc();
  if (name == "fail") return errors::Fail(errors::Wrap(td::ErrTest, "no dogs today"));
  // Charged before the write, so a gas limit below 1000000 is exceeded before the dog is stored.
  // With a larger limit the handler goes on as for any other name.
  if (name == "gas") ctx.GasMeter()->ConsumeGas(1000000, "dog food");
  ctx.KVStore(dogs)->Set(name, m->dog().size());
  ctx.EventManager()->EmitEvent(types::NewEvent("dog", {{"module", "dogs"}, {"name", name}}));
  testpb::MsgCreateDogResponse res;
  res.set_name(name);
  return res;
}

}  // namespace

// Makes a distinct 20-byte address for each number: sixteen bytes of 0x11, then the low four bytes
// of `i`. Cutting off the first four bytes of the 8-byte form loses nothing, as `i` has 32 bits.
// The total of 20 is the address length that the genesis records rely on.
std::string Account(uint32_t i) {
  core::Bytes b(16, '\x11');
  b += BigEndian(i).substr(4);
  return types::AccAddress(b).String();
}

Fixture::Fixture(FixtureOptions o) {
  auto reg = Registry();
  // Runs before the tx config is built on this registry, so extra types are known to it from the
  // start.
  if (o.Interfaces) o.Interfaces(*reg);
  txConfig_ = atx::NewTxConfigWithOptions(codec::ProtoCodec(reg), {}).value();
  // The fixture's chain ID goes first and the caller's options follow in their own order.
  // InitChainRequest sends the same ID.
  std::vector<BaseAppOption> options{SetChainID(kChainID)};
  options.insert(options.end(), o.Options.begin(), o.Options.end());
  // A database passed in is used as it is, with whatever it already holds; otherwise the app
  // starts on an empty in-memory one.
  app_ = NewBaseApp("fixture", o.Logger, o.DB ? o.DB : store::db::NewMemDB(), txConfig_->GetTxDecoder(), options);
  app_->SetInterfaceRegistry(reg);
  app_->SetTxEncoder(txConfig_->GetTxEncoder());
  app_->MountStores({AnteKey, BankKey, DogsKey, ParamsKey});

  codec::ServiceDesc bank;
  bank.ServiceName = "testpb.SignerMsg";
  bank.Metadata = "testpb/testpb.proto";
  // The lambda copies the store key and doesn't capture `this`. The name is qualified because a
  // plain Send would find the member Fixture::Send here.
  bank.Methods = {codec::Unary<testpb::MsgSend, testpb::MsgSendResponse>(
      "Send", [key = BankKey](const core::RequestContextRef& ctx, const testpb::MsgSend* m) {
        return testutil::Send(key, ctx, m);
      })};
  app_->GetMsgServiceRouter()->RegisterService(bank);
  codec::ServiceDesc dogs;
  dogs.ServiceName = "testpb.Msg";
  dogs.Metadata = "testpb/tx.proto";
  dogs.Methods = {codec::Unary<testpb::MsgCreateDog, testpb::MsgCreateDogResponse>(
      "CreateDog", [key = DogsKey](const core::RequestContextRef& ctx, const testpb::MsgCreateDog* m) {
        return CreateDog(key, ctx, m);
      })};
  app_->GetMsgServiceRouter()->RegisterService(dogs);

  if (o.ParamStore) {
    app_->SetParamStore(x::consensus::keeper::NewKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(ParamsKey),
                                                        "", std::make_shared<runtime::services::EventService>())
                            .ParamStore());
  }
  // Genesis is a run of 28-byte records, a 20-byte address and then an 8-byte balance, as
  // GenesisBalances writes them. 56 bytes thus give two accounts, at offsets 0 and 28; empty state
  // gives none, and a length such as 30 is refused before any write.
  app_->SetInitChainer([bank_key = BankKey](types::Context ctx, const olvenar::aci::RequestInitChain& req)
                           -> errors::Result<olvenar::aci::ResponseInitChain> {
    const std::string& state = req.app_state_bytes();
    if (state.size() % 28 != 0) return errors::Fail(errors::New("genesis balances: not whole records"));
    auto store = ctx.KVStore(bank_key);
    for (size_t i = 0; i < state.size(); i += 28) store->Set(state.substr(i, 20), state.substr(i + 20, 8));
    return olvenar::aci::ResponseInitChain();
  });
  // Stands in for signature and fee handling: it sets the gas limit, refuses on request and counts
  // transactions for the first signer. It doesn't verify signatures.
  if (o.FakeAnte) {
    app_->SetAnteHandler([ante_key = AnteKey](types::Context ctx, types::Tx& tx, bool) -> types::HandlerResult {
      // A limit of 0 keeps the meter already in the context. This is done before the checks so
      // that the context returned with a refusal carries the transaction's own meter too.
      if (tx.GetGas() > 0) ctx = ctx.WithGasMeter(store::types::NewGasMeter(tx.GetGas()));
      auto signers = tx.GetSigners();
      if (!signers) return {ctx, signers.error()};
      // Comes before the counter is raised, so a refused transaction leaves the signer's count
      // unchanged.
      if (tx.GetMemo() == "refuse") return {ctx, types::ErrInsufficientFee.Wrap("the fixture refuses")};
      if (!signers->empty()) {
        auto store = ctx.KVStore(ante_key);
        const uint64_t n = FromBigEndian(store->Get(signers->front()).value_or(""));
        store->Set(signers->front(), BigEndian(n + 1));
        ctx.EventManager()->EmitEvent(types::NewEvent("ante", {{"signer", types::AccAddress(signers->front()).String()}}));
      }
      return {ctx, {}};
    });
  }
  // Runs after the defaults, so the caller can replace them, and before the version is loaded, so
  // stores can still be mounted.
  if (o.Configure) o.Configure(*app_);
  if (errors::Error err = app_->LoadLatestVersion()) throw errors::Panic(err);
}

// The amount travels as decimal text, which the bank's handler parses back into a number.
std::shared_ptr<const google::protobuf::Message> Fixture::Send(const std::string& from, const std::string& to,
                                                               uint64_t amount) {
  auto m = std::make_shared<testpb::MsgSend>();
  m->set_from_address(from);
  m->set_to_address(to);
  auto* c = m->add_amount();
  c->set_denom("stake");
  c->set_amount(std::to_string(amount));
  return m;
}

std::shared_ptr<const google::protobuf::Message> Fixture::Dog(const std::string& name, const std::string& owner) {
  auto m = std::make_shared<testpb::MsgCreateDog>();
  m->mutable_dog()->set_name(name);
  m->mutable_dog()->set_size("small");
  m->set_owner(owner);
  return m;
}

// Builds the transaction without encoding it, so a test can still alter it before calling Encode.
std::shared_ptr<atx::Wrapper> Fixture::NewTx(const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs,
                                             const TxOptions& opts) const {
  std::unique_ptr<atx::Wrapper> b = txConfig_->NewTxBuilder();
  if (errors::Error err = b->SetMsgs(msgs)) throw errors::Panic(err);
  b->SetGasLimit(opts.Gas);
  b->SetMemo(opts.Memo);
  std::vector<tsig::SignatureV2> sigs;
  for (const Signer& s : opts.Signers) {
    // The private key is the seed byte repeated 32 times, so the same seed yields the same public
    // key in each run. The signature is a constant and doesn't depend on the transaction's
    // content.
    auto key = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, std::string(32, s.Seed));
    sigs.push_back({key->PubKey(),
                    std::make_shared<tsig::SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT,
                                                                std::string(64, '\x01')),
                    s.Sequence});
  }
  // Without signers the builder's signatures are left untouched, not set to an empty list.
  if (!sigs.empty()) {
    if (errors::Error err = b->SetSignatures(sigs)) throw errors::Panic(err);
  }
  return std::shared_ptr<atx::Wrapper>(std::move(b));
}

core::Bytes Fixture::Encode(const atx::Wrapper& tx) const {
  auto bz = txConfig_->GetTxEncoder()(tx);
  if (!bz) throw errors::Panic(bz.error());
  return *bz;
}

core::Bytes Fixture::SendTx(const std::string& from, const std::string& to, uint64_t amount,
                            const TxOptions& opts) const {
  return Encode(*NewTx({Send(from, to, amount)}, opts));
}

// Puts one message per name into a single transaction, in the order given and all owned by
// Account(1). The names {"rex", "fail"} give a transaction whose first message succeeds and whose
// second returns an error.
core::Bytes Fixture::DogTx(const std::vector<std::string>& names, const TxOptions& opts) const {
  std::vector<std::shared_ptr<const google::protobuf::Message>> msgs;
  for (const std::string& n : names) msgs.push_back(Dog(n, Account(1)));
  return Encode(*NewTx(msgs, opts));
}

// Writes the 28-byte records that the init chainer reads. The map's ordering makes the bytes the
// same for the same balances.
core::Bytes Fixture::GenesisBalances(const std::map<std::string, uint64_t>& balances) {
  core::Bytes out;
  for (const auto& [account, amount] : balances) out += AddressBytes(account) + BigEndian(amount);
  return out;
}

olvenar::aci::RequestInitChain Fixture::InitChainRequest(int64_t initial_height,
                                                         const std::map<std::string, uint64_t>& balances) const {
  olvenar::aci::RequestInitChain req;
  req.set_chain_id(kChainID);
  req.set_initial_height(initial_height);
  req.mutable_time()->set_seconds(1700000000);
  req.set_app_state_bytes(GenesisBalances(balances));
  req.mutable_consensus_params()->mutable_block()->set_max_bytes(22020096);
  req.mutable_consensus_params()->mutable_block()->set_max_gas(-1);
  return req;
}

olvenar::aci::RequestFinalizeBlock Fixture::Block(int64_t height, const std::vector<core::Bytes>& txs) {
  olvenar::aci::RequestFinalizeBlock req;
  req.set_height(height);
  // Time advances one second per height from the genesis time, so block 5 is at 1700000005.
  req.mutable_time()->set_seconds(1700000000 + height);
  // The hash is the low byte of the height repeated 32 times: it is reproducible and differs
  // between neighbouring heights, but heights 1 and 257 share one.
  req.set_hash(std::string(32, static_cast<char>(height)));
  for (const core::Bytes& t : txs) req.add_txs(t);
  return req;
}

// Gives 0 for an account that was never written, the same as for one that has been emptied.
uint64_t Fixture::Balance(const types::Context& ctx, const std::string& account) const {
  return FromBigEndian(ctx.KVStore(BankKey)->Get(AddressBytes(account)).value_or(""));
}

// An empty result means that no dog of that name was stored, as Dog sets the size to "small".
std::string Fixture::DogSize(const types::Context& ctx, const std::string& name) const {
  return ctx.KVStore(DogsKey)->Get(name).value_or("");
}

// Counts the transactions the fake ante handler accepted with this account as first signer; later
// signers aren't counted.
uint64_t Fixture::AnteCount(const types::Context& ctx, const std::string& account) const {
  return FromBigEndian(ctx.KVStore(AnteKey)->Get(AddressBytes(account)).value_or(""));
}

}  // namespace framework::baseapp::testutil
