/*
 * Handles the signature part of a transaction's checks before it executes, as decorators that
 * either return an error or pass the context on to `next`. SetPubKeyDecorator stores carried keys
 * on the signers' accounts, and the gas and verification steps later read the key from there, so
 * it has to run before them. SigVerificationDecorator compares sequences and verifies signatures
 * through a cache of earlier successes. IncrementSequenceDecorator belongs after it, because
 * verification expects the sequence not yet raised. SignaturePreverifier learns from successful
 * verifications and fills a shared cache ahead of the decorator, without deciding anything itself.
 */
#include <google/protobuf/message.h>

#include "engine/types/params.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/base64.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/x/auth/tx/builder.h"
#include "halvoro/crypto/multisig/v1beta1/multisig.pb.h"

namespace framework::x::auth::ante {

namespace sdk = ::framework::types;
namespace tsig = ::framework::types::tx::signing;
using store::types::Gas;

namespace {

// Enough for a full mempool of single-signer transactions between two blocks.
constexpr size_t kVerifiedSignatures = 10000;

// A key's type as error texts name it.
std::string KeyTypeName(const std::shared_ptr<const sdk::PubKey>& key) {
  // A null key is a legal input, so that error texts can be built for signers whose account has no
  // key.
  if (!key) return "<nil>";
  if (const google::protobuf::Message* m = key->AsMessage()) return "*" + m->GetDescriptor()->full_name();
  return key->Type();
}

// Signatures beyond the signers are refused here too, before any index
// past the signers is read (the verification step reports the same count).
errors::Error SignerCountMismatch(size_t signers, size_t sigs) {
  // Signers come first and signatures second: 2 signers with 3 signatures read "expected: 2, got
  // 3".
  return sdk::ErrUnauthorized.Wrapf("invalid number of signer;  expected: {}, got {}", signers, sigs);
}

// The bit count of a multisignature's array as its bytes declare it.
uint64_t DeclaredBits(const std::optional<tsig::CompactBitArray>& a) {
  if (!a) return 0;
  const uint64_t n = a->elems().size();
  // Zero extra bits mean that the last byte is full, so 2 bytes give 16 bits. Otherwise the last
  // byte counts just its extra bits: 2 bytes with 3 extra bits give 16 - 8 + 3 = 11.
  if (a->extra_bits_stored() == 0) return 8 * n;
  return 8 * n - 8 + a->extra_bits_stored();
}

}  // namespace

// Turns a missing account into ErrUnknownAddress, so callers can dereference a successful result
// without a null check of their own.
errors::Result<AccountPtr> GetSignerAcc(const Context& ctx, const AccountKeeper& ak, const AccAddress& addr) {
  AccountPtr acc = ak.GetAccount(ctx, addr);
  if (!acc) return errors::Fail(sdk::ErrUnknownAddress.Wrapf("account {} does not exist", addr.String()));
  return acc;
}

// ---- public keys and events ----------------------------------------------------------

errors::Result<std::vector<core::Bytes>> FlattenSignatures(const SignatureDataPtr& data, int depth, int max_depth,
                                                           int max_breadth) {
  // Walks the signature tree depth first and returns the leaf signatures, with every
  // multisignature's serialised aggregate placed right after the entries of its members. Null data
  // is an error at any level, not an empty list.
  if (!data) return errors::Fail(errors::New("SignatureData is required"));
  // The limit itself is still allowed: with a start at 0 and a maximum of 2, a leaf inside two
  // nested multisignatures passes and one inside three is refused.
  if (depth > max_depth) return errors::Fail(errors::Newf("max depth of {} reached", max_depth));
  if (auto* single = dynamic_cast<const tsig::SingleSignatureData*>(data.get())) {
    return std::vector<core::Bytes>{single->Signature};
  }
  if (auto* multi = dynamic_cast<const tsig::MultiSignatureData*>(data.get())) {
    // Breadth is limited per multisignature and not over the whole tree, and it is checked before
    // any member is visited.
    if (multi->Signatures.size() > static_cast<size_t>(max_breadth)) {
      return errors::Fail(errors::Newf("max breadth of {} reached", max_breadth));
    }
    std::vector<core::Bytes> out;
    for (const SignatureDataPtr& sub : multi->Signatures) {
      auto flat = FlattenSignatures(sub, depth + 1, max_depth, max_breadth);
      if (!flat) return errors::Fail(flat.error());
      for (core::Bytes& b : *flat) out.push_back(std::move(b));
    }
    // The aggregate covers everything flattened so far, including the aggregates of nested
    // multisignatures. For an outer one holding a and an inner one holding b, `out` is a, b,
    // aggregate(b), and the outer aggregate is built over those three and becomes the fourth
    // entry.
    halvoro::crypto::multisig::v1beta1::MultiSignature aggregate;
    for (const core::Bytes& b : out) aggregate.add_signatures(b);
    out.push_back(aggregate.SerializeAsString());
    return out;
  }
  return errors::Fail(errors::Newf("unexpected signature data type {}", data->TypeName()));
}

// Gives accounts without a public key the one carried in the transaction, then emits the events
// that transactions are indexed by: account with sequence, and each flattened signature in Base64.
// Keys, signers and signatures are matched by position throughout.
HandlerResult SetPubKeyDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  auto pubkeys = tx.GetPubKeys();
  if (!pubkeys) return {ctx, pubkeys.error()};
  auto signers = tx.SignersView();
  if (!signers) return {Context(), signers.error()};
  // The loop below indexes both lists with one counter, so their lengths have to agree first.
  if (pubkeys->size() != (*signers)->size()) {
    return {ctx, sdk::ErrTxDecode.Wrapf("expected {} signer infos, got {}", (*signers)->size(), pubkeys->size())};
  }
  std::vector<std::string> texts;
  texts.reserve((*signers)->size());
  for (size_t i = 0; i < (*signers)->size(); ++i) {
    const core::Bytes& signer = (**signers)[i];
    auto text = ak_->AddressCodec().BytesToString(signer);
    if (!text) return {Context(), text.error()};
    // Stored before any `continue`, so that texts[i] belongs to signer i even when that signer
    // carries no key. The events below rely on this.
    texts.push_back(std::move(*text));
    std::shared_ptr<const sdk::PubKey> key = (*pubkeys)[i];
    if (!key) {
      // A signer may leave the key out, for instance when the account already has one. If the
      // account has none either, the gas step or the verification step refuses the transaction
      // later.
      if (!simulate) continue;
      key = SimSecp256k1Pubkey();
    }
    // This comes before the look at the account's stored key, so a carried key of someone else is
    // refused even if it would not be stored. Simulation skips the comparison, since the
    // placeholder key does not belong to the signer.
    if (!simulate && ctx.IsSigverifyTx() && key->Address() != signer) {
      return {ctx, sdk::ErrInvalidPubKey.Wrapf("pubKey does not match signer address {} with signer index: {}",
                                               texts.back(), i)};
    }
    auto acc = GetSignerAcc(ctx, *ak_, AccAddress(signer));
    if (!acc) return {ctx, acc.error()};
    // A key that is already on the account stays; a carried key fills a gap but does not replace
    // anything.
    if ((*acc)->GetPubKey()) continue;
    if (errors::Error err = (*acc)->SetPubKey(key)) return {ctx, sdk::ErrInvalidPubKey.Wrap(err.Message())};
    ak_->SetAccount(ctx, *acc);
  }
  auto listed = tx.SignaturesV2View();
  if (!listed) return {ctx, listed.error()};
  const std::vector<SignatureV2>* sigs = *listed;
  // Fewer signatures than signers pass here; the verification step is the one that demands equal
  // counts.
  if (sigs->size() > texts.size()) return {ctx, SignerCountMismatch(texts.size(), sigs->size())};
  const bool unordered = tx.GetUnordered();
  // Events are collected first and emitted after the last signature has been flattened. Emitting
  // inside the loop would leave the events of signature 0 behind when signature 1 exceeds a limit.
  sdk::Events events;
  for (size_t i = 0; i < sigs->size(); ++i) {
    const SignatureV2& sig = (*sigs)[i];
    // An unordered transaction has to carry sequence 0, so an account/sequence pair would not
    // identify it.
    if (!unordered) {
      events.push_back(sdk::NewEvent("tx", {{"acc_seq", texts[i] + "/" + std::to_string(sig.Sequence)}}));
    }
    auto flat = FlattenSignatures(sig.Data);
    // Every flattening failure is reported as ErrTooManySignatures, null signature data included.
    if (!flat) return {ctx, sdk::ErrTooManySignatures.Wrap(flat.error().Message())};
    for (const core::Bytes& b : *flat) events.push_back(sdk::NewEvent("tx", {{"signature", core::Base64Encode(b)}}));
  }
  for (sdk::Event& e : events) ctx.EventManager()->EmitEvent(std::move(e));
  return next(std::move(ctx), tx, simulate);
}

// ---- signature count and gas --------------------------------------------------------------

uint64_t CountSubKeys(const std::shared_ptr<const sdk::PubKey>& key) {
  // A null key counts 0, a plain key 1, and a legacy multisig key the sum of its members without
  // itself. A multisig of one 2-of-3 key and one plain key counts 3 + 1 = 4.
  if (!key) return 0;
  auto* multi = dynamic_cast<const crypto::multisig::LegacyLodexPubKey*>(key.get());
  if (multi == nullptr) return 1;
  uint64_t n = 0;
  for (const auto& member : multi->GetPubKeys()) {
    // Checked here because the recursive call would quietly count a null member as 0.
    if (!member) throw errors::Panic(std::string("multisig member is not a public key"));
    n += CountSubKeys(member);
  }
  return n;
}

// Limits the number of keys the transaction carries, not the signatures made with them: members of
// a multisig who did not sign count too, and a signer without a carried key counts nothing.
HandlerResult ValidateSigCountDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate,
                                                    const AnteHandler& next) const {
  const Params params = ak_->GetParams(ctx);
  auto pubkeys = tx.GetPubKeys();
  if (!pubkeys) return {ctx, pubkeys.error()};
  uint64_t count = 0;
  for (const auto& key : *pubkeys) {
    count += CountSubKeys(key);
    // The running count is tested after each key, so the error shows the count at the key that
    // crossed the limit, which can be lower than the full total.
    if (count > params.TxSigLimit) {
      return {ctx, sdk::ErrTooManySignatures.Wrapf("signatures: {}, limit: {}", count, params.TxSigLimit)};
    }
  }
  return next(std::move(ctx), tx, simulate);
}

// Charges the meter by key type, and hands a multisig key to ConsumeMultisignatureVerificationGas,
// which calls back here for every member that signed. A null key fails both the cast and the type
// comparisons and ends as an unrecognized type named "<nil>".
errors::Error DefaultSigVerificationGasConsumer(store::types::GasMeter& meter, const SignatureV2& sig,
                                                const Params& params) {
  const std::shared_ptr<const sdk::PubKey>& key = sig.PubKey;
  if (auto* multi_key = dynamic_cast<const crypto::multisig::MultisigPubKey*>(key.get())) {
    auto* data = dynamic_cast<const tsig::MultiSignatureData*>(sig.Data.get());
    // The key decides which data is expected; a single signature under a multisig key is refused
    // before anything is charged.
    if (data == nullptr) {
      return errors::Newf("expected {}, got, {}", "*signing.MultiSignatureData",
                          sig.Data ? sig.Data->TypeName() : std::string("<nil>"));
    }
    return ConsumeMultisignatureVerificationGas(meter, *data, *multi_key, params, sig.Sequence);
  }
  const std::string type = key ? key->Type() : std::string();
  if (type == crypto::keys::kEd25519) {
    meter.ConsumeGas(params.SigVerifyCostED25519, "ante verify: ed25519");
  } else if (type == crypto::keys::kMlDsa65) {
    meter.ConsumeGas(params.SigVerifyCostMlDsa65, "ante verify: ml_dsa_65");
  } else if (type == crypto::keys::kSecp256r1) {
    meter.ConsumeGas(params.SigVerifyCostSecp256r1(), "ante verify: secp256r1");
  } else if (type == crypto::keys::kSecp256k1) {
    meter.ConsumeGas(params.SigVerifyCostSecp256k1, "ante verify: secp256k1");
  } else {
    return sdk::ErrInvalidPubKey.Wrapf("unrecognized public key type: {}", KeyTypeName(key));
  }
  return {};
}

// Charges for the members whose bit is set. Gas taken for earlier members stays consumed when a
// later one turns out to be wrong.
errors::Error ConsumeMultisignatureVerificationGas(store::types::GasMeter& meter, const tsig::MultiSignatureData& sig,
                                                   const sdk::PubKey& multisig_key, const Params& params,
                                                   uint64_t sequence) {
  auto* multi = dynamic_cast<const crypto::multisig::MultisigPubKey*>(&multisig_key);
  if (multi == nullptr) return errors::Newf("expected a multisig key, got {}", multisig_key.Type());
  const std::vector<crypto::keys::PubKeyPtr> members = multi->GetPubKeys();
  const uint64_t bits = DeclaredBits(sig.BitArray);
  // This equality is what keeps members[i] in range in the loop below.
  if (bits != members.size()) return errors::Newf("bit array size is incorrect, expecting: {}", members.size());
  // Signatures are stored without gaps for members who did not sign, so they need an index of
  // their own. With bits 0 and 2 set, member 0 is paired with signature 0 and member 2 with
  // signature 1.
  size_t sig_index = 0;
  for (uint64_t i = 0; i < bits; ++i) {
    if (!crypto::multisig::GetIndex(sig.BitArray, static_cast<int64_t>(i))) continue;
    if (sig_index >= sig.Signatures.size()) {
      return errors::Newf("signature size is incorrect {}", sig.Signatures.size());
    }
    SignatureV2 member{members[i], sig.Signatures[sig_index], sequence};
    if (errors::Error err = DefaultSigVerificationGasConsumer(meter, member, params)) return err;
    ++sig_index;
  }
  return {};
}

// A null consumer selects the default prices.
SigGasConsumeDecorator::SigGasConsumeDecorator(std::shared_ptr<const AccountKeeper> ak,
                                               SignatureVerificationGasConsumer consumer)
    : ak_(std::move(ak)),
      sigGasConsumer_(consumer ? std::move(consumer)
                               : SignatureVerificationGasConsumer(&DefaultSigVerificationGasConsumer)) {}

// Charges for the key stored on the account and not for the one in the transaction, which is why a
// new account's key has to be stored by SetPubKeyDecorator first.
HandlerResult SigGasConsumeDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  const Params params = ak_->GetParams(ctx);
  auto listed = tx.SignaturesV2View();
  if (!listed) return {ctx, listed.error()};
  const std::vector<SignatureV2>* sigs = *listed;
  auto signers = tx.SignersView();
  if (!signers) return {ctx, signers.error()};
  if (sigs->size() > (*signers)->size()) return {ctx, SignerCountMismatch((*signers)->size(), sigs->size())};
  for (size_t i = 0; i < sigs->size(); ++i) {
    auto acc = GetSignerAcc(ctx, *ak_, AccAddress((**signers)[i]));
    if (!acc) return {ctx, acc.error()};
    std::shared_ptr<const sdk::PubKey> key = (*acc)->GetPubKey();
    // Lets a gas estimate go through for an account without a key, priced as a secp256k1
    // signature.
    if (simulate && !key) key = SimSecp256k1Pubkey();
    // Combines the account's key with the data and sequence the transaction gave, so the consumer
    // sees the key that verification will use.
    const SignatureV2 charged{std::move(key), (*sigs)[i].Data, (*sigs)[i].Sequence};
    if (errors::Error err = sigGasConsumer_(*ctx.GasMeter(), charged, params)) return {ctx, err};
  }
  return next(std::move(ctx), tx, simulate);
}

// ---- verification ------------------------------------------------------------------------------

bool OnlyLegacyLodexSigners(const SignatureDataPtr& data) {
  // True if every leaf of the tree was signed in the legacy JSON mode; one other leaf makes the
  // whole answer false. A multisignature without signatures is true because nothing contradicts
  // it, and null data is false because both casts fail.
  if (auto* single = dynamic_cast<const tsig::SingleSignatureData*>(data.get())) {
    return single->SignMode == halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON;
  }
  if (auto* multi = dynamic_cast<const tsig::MultiSignatureData*>(data.get())) {
    for (const SignatureDataPtr& s : multi->Signatures) {
      if (!OnlyLegacyLodexSigners(s)) return false;
    }
    return true;
  }
  return false;
}

// Sets the defaults first and runs the options afterwards, so an option can replace any of them.
// The cache is held by shared pointer, so copies of the decorator keep using the same one.
SigVerificationDecorator NewSigVerificationDecorator(std::shared_ptr<const AccountKeeper> ak,
                                                     std::shared_ptr<const x::tx::signing::HandlerMap> handlers,
                                                     const std::vector<SigVerificationDecoratorOption>& options) {
  SigVerificationDecorator d;
  d.ak = std::move(ak);
  d.signModeHandler = std::move(handlers);
  d.sigCache = std::make_shared<signing::SigCache>(kVerifiedSignatures);
  for (const SigVerificationDecoratorOption& o : options) {
    if (o) o(d);
  }
  return d;
}

// Returns one option that captures `o` by value, so the caller's struct may go away before the
// option is applied. Both settings are overwritten together.
std::vector<SigVerificationDecoratorOption> SigVerifyOptionList(const SigVerifyOptions& o) {
  return {[o](SigVerificationDecorator& d) {
    d.maxTxTimeoutDuration = o.MaxTxTimeoutDurationNanos;
    d.unorderedTxGasCost = o.UnorderedTxGasCost;
  }};
}

// For unordered transactions the pair of signer and timeout takes the place of the sequence as
// protection from replay. The timeout has to lie between the block time and the block time plus
// maxTxTimeoutDuration, both ends included.
errors::Error SigVerificationDecorator::verifyUnorderedNonce(const Context& ctx, Tx& tx) const {
  const sdk::Time block_time = ctx.BlockTime();
  const auto ts = tx.GetTimeoutTimeStamp();
  const sdk::Time timeout = ts ? sdk::Time::Unix(ts->first, ts->second) : sdk::Time();
  // A missing timestamp becomes a default Time and is refused here, as is any timeout within
  // second 0 of the Unix epoch.
  if (timeout.IsZero() || timeout.UnixSeconds() == 0) {
    return sdk::ErrInvalidRequest.Wrap("unordered transaction must have timeout_timestamp set");
  }
  if (timeout < block_time) {
    return sdk::ErrInvalidRequest.Wrap("unordered transaction has a timeout_timestamp that has already passed");
  }
  // The duration is in nanoseconds and is split into whole seconds and a rest: 600000000000 gives
  // 600 and 0. The nanosecond sum may reach a full second, which Time::Unix has to carry over.
  const sdk::Time latest = sdk::Time::Unix(block_time.UnixSeconds() + maxTxTimeoutDuration / 1000000000,
                                           block_time.Nanosecond() + maxTxTimeoutDuration % 1000000000);
  if (timeout > latest) {
    return sdk::ErrInvalidRequest.Wrapf("unordered tx ttl exceeds {}", engine::types::FormatDuration(maxTxTimeoutDuration));
  }
  // Charged before the simulation return, so that an estimate includes this cost although no nonce
  // is stored.
  ctx.GasMeter()->ConsumeGas(unorderedTxGasCost, "unordered tx");
  // Looks at the context's execution mode and not at the decorator's `simulate` flag; a caller
  // that simulates has to set both to get neither nonces nor verification.
  if (ctx.ExecMode() == sdk::ExecMode::ExecModeSimulate) return {};
  auto signers = tx.GetSigners();
  if (!signers) return signers.error();
  for (const core::Bytes& signer : *signers) {
    if (errors::Error err = ak->TryAddUnorderedNonce(ctx, signer, timeout)) {
      return sdk::ErrInvalidRequest.Wrapf("failed to add unordered nonce: {}", err.Message());
    }
  }
  return {};
}

// Checks counts, nonces, keys and sequences in every mode, and the signatures themselves when
// `verify` holds. The order decides which error a transaction with several faults gets: a wrong
// sequence, for example, is reported before a bad signature.
HandlerResult SigVerificationDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate,
                                                   const AnteHandler& next) const {
  const bool unordered = tx.GetUnordered();
  if (unordered && !ak->UnorderedTransactionsEnabled()) {
    return {ctx, sdk::ErrNotSupported.Wrap("unordered transactions are not enabled")};
  }
  auto listed = tx.SignaturesV2View();
  if (!listed) return {ctx, listed.error()};
  const std::vector<SignatureV2>* sigs = *listed;
  auto signers = tx.SignersView();
  if (!signers) return {ctx, signers.error()};
  if (sigs->size() != (*signers)->size()) return {ctx, SignerCountMismatch((*signers)->size(), sigs->size())};
  if (unordered) {
    if (errors::Error err = verifyUnorderedNonce(ctx, tx)) return {ctx, err};
  }
  // Turns off the cryptographic check alone. Simulation, re-check and a context with signature
  // verification switched off still go through the account and sequence checks in the loop.
  const bool verify = !simulate && !ctx.IsReCheckTx() && ctx.IsSigverifyTx();
  // Built at the first signature that needs it and then shared by the other signers, so a run
  // without verification does not pay for it.
  std::optional<x::tx::signing::TxData> tx_data;
  for (size_t i = 0; i < sigs->size(); ++i) {
    const SignatureV2& sig = (*sigs)[i];
    if (unordered && sig.Sequence != 0) {
      return {ctx, sdk::ErrInvalidRequest.Wrap("sequence is not allowed for unordered transactions")};
    }
    auto acc = GetSignerAcc(ctx, *ak, AccAddress((**signers)[i]));
    if (!acc) return {ctx, acc.error()};
    const std::shared_ptr<const sdk::PubKey> key = (*acc)->GetPubKey();
    // A null key gets past this line in simulation, where `verify` is false and the loop continues
    // before the key is dereferenced.
    if (!simulate && !key) return {ctx, sdk::ErrInvalidPubKey.Wrap("pubkey on account is not set")};
    const uint64_t sequence = (*acc)->GetSequence();
    if (!unordered && sequence != sig.Sequence) {
      return {ctx, sdk::ErrWrongSequence.Wrapf("account sequence mismatch, expected {}, got {}", sequence,
                                               sig.Sequence)};
    }
    // At height 0 signers are expected to have signed with account number 0, whatever number their
    // account holds.
    const uint64_t account_number = ctx.BlockHeight() == 0 ? 0 : (*acc)->GetAccountNumber();
    if (!verify) continue;

    x::tx::signing::SignerData signer;
    // The signer's bytes are the account's address; reading it back from
    // the account would parse its text again.
    auto address = ak->AddressCodec().BytesToString((**signers)[i]);
    if (!address) return {ctx, address.error()};
    signer.Address = std::move(*address);
    signer.ChainID = ctx.ChainID();
    signer.AccountNumber = account_number;
    // Equal to the account's sequence for an ordered transaction and 0 for an unordered one, by
    // the two checks above.
    signer.Sequence = sig.Sequence;
    if (const google::protobuf::Message* m = key->AsMessage()) {
      codec::types::Any any;
      any.TypeUrl = "/" + m->GetDescriptor()->full_name();
      // A key without maps serialises deterministically as it is, straight
      // into its buffer.
      if (codec::HasMapFieldsBelow(*m->GetDescriptor())) {
        any.Value = x::tx::signing::DeterministicBytes(*m);
      } else if (!m->SerializeToString(&any.Value)) {
        throw errors::Panic("failed to marshal " + m->GetDescriptor()->full_name());
      }
      signer.PubKey = std::move(any);
    }
    if (!tx_data) tx_data = tx.GetSigningTxData();
    if (errors::Error err = signing::VerifySignature(ctx, *key, signer, sig.Data, *signModeHandler, *tx_data,
                                                         sigCache.get())) {
      // The text for legacy JSON signers names the sequence and leaves out the verifier's message;
      // the general text does the reverse. Clients may match on either, so changes to them are
      // visible outside.
      if (OnlyLegacyLodexSigners(sig.Data)) {
        return {ctx, sdk::ErrUnauthorized.Wrapf(
                         "signature verification failed; please verify account number ({}), sequence ({}) and "
                         "chain-id ({})",
                         account_number, sequence, ctx.ChainID())};
      }
      return {ctx, sdk::ErrUnauthorized.Wrapf(
                       "signature verification failed; please verify account number ({}) and chain-id ({}): ({})",
                       account_number, ctx.ChainID(), err.Message())};
    }
    // Reached after a successful verification, so a failed signature teaches the preverifier
    // nothing.
    if (preverifier) preverifier->Learn((**signers)[i], signer, key);
  }
  return next(std::move(ctx), tx, simulate);
}

// Passing the decorator's own cache is what makes the preverifier useful: with a null cache it
// gets a private one, whose entries the decorator does not see.
SignaturePreverifier::SignaturePreverifier(std::shared_ptr<const x::tx::signing::HandlerMap> handlers,
                                           std::shared_ptr<signing::SigCache> cache)
    : handlers_(std::move(handlers)),
      cache_(cache ? std::move(cache) : std::make_shared<signing::SigCache>(kVerifiedSignatures)) {}

void SignaturePreverifier::Learn(const core::Bytes& signer, const x::tx::signing::SignerData& data,
                                 std::shared_ptr<const sdk::PubKey> key) {
  // Keeps null keys out of the map, which lets Prepare dereference a stored key without a check.
  if (!key) return;
  std::lock_guard lock(mu_);
  auto it = facts_.find(signer);
  if (it != facts_.end()) {
    // The sequence is left out of the comparison because Prepare replaces it for each signature.
    // Keys are compared by pointer, so an equal key in another object just causes the entry to be
    // written again.
    Facts& f = it->second;
    // The common case: nothing changed since the signer's last transaction.
    if (f.key == key && f.data.AccountNumber == data.AccountNumber && f.data.ChainID == data.ChainID) return;
    f = Facts{data, std::move(key)};
    return;
  }
  // A full map is emptied instead of evicting single entries. Nothing is lost but time, since
  // signers are learned again with their next verified transaction.
  if (facts_.size() >= kMaxSigners) facts_.clear();
  facts_.emplace(signer, Facts{data, std::move(key)});
}

// Runs the verification early with the learned facts so that the cache already holds the result
// when the decorator asks. Each early return or skipped signer merely leaves the work to the
// decorator, which builds its signer data from the account and so does not depend on the facts
// being current.
void SignaturePreverifier::Prepare(Tx& tx) const {
  if (!handlers_) return;
  auto listed = tx.SignaturesV2View();
  if (!listed) return;
  auto signers = tx.SignersView();
  if (!signers || (*listed)->size() != (*signers)->size()) return;
  std::optional<x::tx::signing::TxData> tx_data;
  const core::RequestContextRef ctx = core::Background();
  for (size_t i = 0; i < (*listed)->size(); ++i) {
    Facts f;
    {
      // The mutex covers the lookup and the copy, not the verification, so slow cryptography does
      // not block Learn or other callers. The copied shared pointer keeps the key alive if the
      // entry is replaced meanwhile.
      std::lock_guard lock(mu_);
      auto it = facts_.find((**signers)[i]);
      if (it == facts_.end()) continue;
      f = it->second;
    }
    const SignatureV2& sig = (**listed)[i];
    // The learned sequence belongs to an earlier transaction; the decorator also verifies with the
    // one in the signature.
    f.data.Sequence = sig.Sequence;
    if (!tx_data) tx_data = tx.GetSigningTxData();
    // A failure is the locked check's to report.
    (void)signing::VerifySignature(*ctx, *f.key, f.data, sig.Data, *handlers_, *tx_data, cache_.get());
  }
}

// Raises the sequence of each signer by one, in simulation as well, so that the same ordered
// transaction fails the sequence comparison next time. Unordered transactions leave sequences
// alone, as their nonces serve that purpose.
HandlerResult IncrementSequenceDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate,
                                                     const AnteHandler& next) const {
  if (tx.GetUnordered()) {
    if (!ak_->UnorderedTransactionsEnabled()) {
      return {ctx, sdk::ErrNotSupported.Wrap("unordered transactions are disabled")};
    }
    return next(std::move(ctx), tx, simulate);
  }
  auto signers = tx.SignersView();
  if (!signers) return {Context(), signers.error()};
  for (const core::Bytes& signer : **signers) {
    // Earlier decorators see every signer's account, but this one may run
    // without them: a missing account is an error, not a null account.
    auto acc = GetSignerAcc(ctx, *ak_, AccAddress(signer));
    if (!acc) return {ctx, acc.error()};
    // A sequence that cannot be set is thrown as a panic, unlike the missing account above, which
    // is returned as an error.
    if (errors::Error err = (*acc)->SetSequence((*acc)->GetSequence() + 1)) throw errors::Panic(err);
    ak_->SetAccount(ctx, *acc);
  }
  return next(std::move(ctx), tx, simulate);
}

}  // namespace framework::x::auth::ante
