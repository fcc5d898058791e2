/*
 * Sets up the governance keeper: the constructor checks the module account and the authority, then
 * declares each stored collection on one schema builder. Two value codecs translate proposals and
 * votes between store bytes and memory, and two shared key codecs order votes and deposits by
 * proposal and the queues by time. Once built, the keeper takes its hooks and legacy router
 * through setters. The remaining functions give access to its accounts and logger and check text
 * lengths against the configuration.
 */
#include "framework/x/gov/keeper/keeper.h"

#include <fmt/format.h>

#include "collections/collections.h"
#include "framework/codec/collections.h"
#include "framework/errors/panic.h"
#include "framework/types/collections.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/keys.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;

namespace {

// Proposals with their packed messages: the record's protobuf form, the
// messages resolved through the codec's registry on the way back.
class ProposalValueCodec final : public collections::codec::ValueCodec<Proposal> {
 public:
  explicit ProposalValueCodec(codec::ProtoCodec cdc) : cdc_(std::move(cdc)) {}

  errors::Result<Proposal> Decode(BytesView bytes) const override { return v1::UnmarshalProposal(cdc_, bytes); }
  // The JSON is first read into the plain protobuf record, then marshalled to bytes and decoded
  // like stored data. Messages are thus resolved in one place, UnmarshalProposal, for both forms.
  errors::Result<Proposal> DecodeJSON(std::string_view json) const override {
    v1::gpb::Proposal wire;
    if (auto err = cdc_.UnmarshalJSON(json, &wire)) return errors::Fail(err);
    auto bytes = cdc_.Marshal(&wire);
    if (!bytes) return errors::Fail(bytes.error());
    return v1::UnmarshalProposal(cdc_, *bytes);
  }
  errors::Result<Bytes> Encode(const Proposal& p) const override {
    const auto wire = p.ToProto();
    return cdc_.Marshal(&wire);
  }
  errors::Result<std::string> EncodeJSON(const Proposal& p) const override {
    const auto wire = p.ToProto();
    return cdc_.MarshalJSON(&wire);
  }
  std::string Stringify(const Proposal& p) const override { return p.ToProto().ShortDebugString(); }
  std::string ValueType() const override {
    return std::string(codec::kMessageValueTypePrefix) + v1::gpb::Proposal::descriptor()->full_name();
  }

 private:
  codec::ProtoCodec cdc_;
};

// Votes through the codec's rules (undeclared fields dropped), with the
// walk over the record that finds them run only when the parser kept any:
// the tally decodes every vote of a proposal.
class VoteValueCodec final : public collections::codec::ValueCodec<Vote> {
 public:
  // The parameter has been moved from by the time full_ is initialised, so full_ is built from the
  // member cdc_. This depends on cdc_ being declared before full_.
  explicit VoteValueCodec(codec::ProtoCodec cdc) : cdc_(std::move(cdc)), full_(cdc_) {}

  errors::Result<Vote> Decode(BytesView bytes) const override {
    Vote v;
    // The parser takes its length as an int. The size is checked first because a larger one would
    // not survive the cast.
    if (bytes.size() > INT32_MAX || !v.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return errors::Fail(codec::types::DecodeError(*Vote::descriptor()));
    }
    // This looks at the unknown fields of one message only and not at those nested in it, which is
    // why the options are visited one by one below.
    const auto held = [](const google::protobuf::Message& m) {
      return !m.GetReflection()->GetUnknownFields(m).empty();
    };
    bool unknown = held(v);
    for (const auto& o : v.options()) unknown = unknown || held(o);
    // The discard is recursive, so a single call cleans the vote and its options wherever the
    // unknown field was found.
    if (unknown) v.DiscardUnknownFields();
    return v;
  }
  // Everything except binary decoding goes to the general codec, so stored bytes, JSON and the
  // reported type are the same as with that codec alone.
  errors::Result<Vote> DecodeJSON(std::string_view json) const override { return full_.DecodeJSON(json); }
  errors::Result<Bytes> Encode(const Vote& v) const override { return full_.Encode(v); }
  errors::Result<std::string> EncodeJSON(const Vote& v) const override { return full_.EncodeJSON(v); }
  std::string Stringify(const Vote& v) const override { return full_.Stringify(v); }
  std::string ValueType() const override { return full_.ValueType(); }

 private:
  codec::ProtoCodec cdc_;
  codec::CollValueCodec<Vote> full_;
};

// The string is built from a count and a character, so even a byte of 0 gives a prefix of length
// one.
collections::Prefix P(uint8_t b) { return collections::Prefix(std::string(1, static_cast<char>(b))); }

}  // namespace

// The proposal id leads the key, so the entries of one proposal lie together and can be walked or
// paged by that id. The address follows behind its length: a 20-byte address is written as 0x14
// and then its bytes. The codecs are built on first use and shared afterwards.
const collections::PairKeyCodec<uint64_t, AccAddress>& AddressPairKeyCodec() {
  static const auto lp = framework::types::LengthPrefixedAddressKey(framework::types::AccAddressKey);
  static const auto c = collections::NewPairKeyCodec(collections::Uint64Key, lp);
  return c;
}

// Time leads the key, so entries are sorted by when they fall due. The proposal id after it keeps
// two proposals with the same time from overwriting each other.
const collections::PairKeyCodec<Time, uint64_t>& QueueKeyCodec() {
  static const auto c = collections::NewPairKeyCodec(framework::types::TimeKey, collections::Uint64Key);
  return c;
}

Keeper::Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
               std::shared_ptr<const AccountKeeper> auth_keeper, std::shared_ptr<const BankKeeper> bank_keeper,
               std::shared_ptr<const DistributionKeeper> distr_keeper,
               std::shared_ptr<const baseapp::MessageRouter> router, Config config, std::string authority,
               CalculateVoteResultsAndVotingPowerFn calculate)
    : authKeeper_(std::move(auth_keeper)),
      bankKeeper_(std::move(bank_keeper)),
      distrKeeper_(std::move(distr_keeper)),
      storeService_(std::move(store_service)),
      cdc_(std::move(cdc)),
      router_(std::move(router)),
      config_(config),
      calculate_(std::move(calculate)),
      authority_(std::move(authority)) {
  // The checks read the members, since the parameters were moved from above. Throwing here means
  // that no keeper exists without a module account or with an authority that cannot be parsed.
  if (!authKeeper_->GetModuleAddress(kModuleName)) {
    throw errors::Panic(fmt::format("{} module account has not been set", kModuleName));
  }
  if (!authKeeper_->AddressCodec().StringToBytes(authority_)) {
    throw errors::Panic(fmt::format("invalid authority address: {}", authority_));
  }
  // A limit of 0 counts as not configured and becomes 255, so it cannot be used to forbid
  // metadata. The summary limit is derived from this value and follows it.
  if (config_.MaxMetadataLen == 0) config_.MaxMetadataLen = 255;

  // Each collection registers with the builder under its own prefix and name. The prefix decides
  // where the data lies in the store, so changing one leaves existing entries out of reach.
  auto sb = collections::NewSchemaBuilder(storeService_);
  Constitution = collections::NewItem(sb, P(gt::ConstitutionKey), "constitution", collections::StringValue);
  Params = collections::NewItem(sb, P(gt::ParamsKey), "params", codec::CollValue<v1::Params>(cdc_));
  Deposits = collections::NewMap(sb, P(gt::DepositsKeyPrefix), "deposits", AddressPairKeyCodec(),
                                 codec::CollValue<Deposit>(cdc_));
  Votes = collections::NewMap(sb, P(gt::VotesKeyPrefix), "votes", AddressPairKeyCodec(), VoteValueCodec(cdc_));
  ProposalID = collections::NewSequence(sb, P(gt::ProposalIDKey), "proposal_id");
  Proposals = collections::NewMap(sb, P(gt::ProposalsKeyPrefix), "proposals", collections::Uint64Key,
                                  ProposalValueCodec(cdc_));
  // Both queues use the same key form and repeat the proposal id as the value, so a walk can read
  // it from either.
  ActiveProposalsQueue = collections::NewMap(sb, P(gt::ActiveProposalQueuePrefix), "active_proposals_queue",
                                             QueueKeyCodec(), collections::Uint64Value);
  InactiveProposalsQueue = collections::NewMap(sb, P(gt::InactiveProposalQueuePrefix), "inactive_proposals_queue",
                                               QueueKeyCodec(), collections::Uint64Value);
  VotingPeriodProposals = collections::NewMap(sb, P(gt::VotingPeriodProposalKeyPrefix), "voting_period_proposals",
                                              collections::Uint64Key, collections::BytesValue);
  auto schema = sb.Build();
  // Errors met while declaring the collections surface only here, which is why the result is
  // checked after the last of them.
  if (!schema) throw errors::Panic(schema.error());
  Schema = std::make_shared<const collections::Schema>(std::move(*schema));
}

std::shared_ptr<Keeper> NewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
                                  std::shared_ptr<const AccountKeeper> auth_keeper,
                                  std::shared_ptr<const BankKeeper> bank_keeper,
                                  std::shared_ptr<const DistributionKeeper> distr_keeper,
                                  std::shared_ptr<const baseapp::MessageRouter> router, Config config,
                                  std::string authority, CalculateVoteResultsAndVotingPowerFn calculate) {
  return std::make_shared<Keeper>(std::move(cdc), std::move(store_service), std::move(auth_keeper),
                                  std::move(bank_keeper), std::move(distr_keeper), std::move(router), config,
                                  std::move(authority), std::move(calculate));
}

// The caller always gets a usable object, so hooks can be called without first asking whether any
// were set.
types::GovHooks& Keeper::Hooks() const {
  if (hooks_) return *hooks_;
  // Stateless: one instance serves every keeper without hooks.
  static types::MultiGovHooks* none = new types::MultiGovHooks();
  return *none;
}

// Hooks can be set once; a second call throws and leaves the first ones in place. Passing null
// leaves the keeper without hooks, so a later call is still accepted. Returning the keeper allows
// chaining.
Keeper& Keeper::SetHooks(std::shared_ptr<types::GovHooks> hooks) {
  if (hooks_) throw errors::Panic("cannot set governance hooks twice");
  hooks_ = std::move(hooks);
  return *this;
}

// The router is sealed before it is stored, so the keeper never holds one that is still open. It
// is dereferenced at once and must not be null. A later call replaces the earlier router.
void Keeper::SetLegacyRouter(std::shared_ptr<types::v1beta1::Router> router) {
  router->Seal();
  legacyRouter_ = std::move(router);
}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/gov"}});
}

bank::types::ModuleAccountPtr Keeper::GetGovernanceAccount(const Context& ctx) const {
  return authKeeper_->GetModuleAccount(ctx, kModuleName);
}

std::optional<AccAddress> Keeper::ModuleAccountAddress() const { return authKeeper_->GetModuleAddress(kModuleName); }

errors::Error Keeper::assertMetadataLength(std::string_view metadata) const {
  // The limit counts bytes, not characters, and is inclusive: with 255, metadata of 255 bytes
  // passes and 256 is refused.
  if (!metadata.empty() && metadata.size() > config_.MaxMetadataLen) {
    return gt::ErrMetadataTooLong.Wrapf("got metadata with length {}", metadata.size());
  }
  return {};
}

errors::Error Keeper::assertSummaryLength(std::string_view summary) const {
  // Forty times a large configured limit does not fit in 64 bits; wrapped,
  // it would refuse every summary.
  const unsigned __int128 limit = static_cast<unsigned __int128>(config_.MaxMetadataLen) * 40;
  // With the default of 255 the limit is 255 * 40 = 10200 bytes, so a summary of 10200 passes and
  // one of 10201 is refused.
  if (!summary.empty() && summary.size() > limit) {
    return gt::ErrSummaryTooLong.Wrapf("got summary with length {}", summary.size());
  }
  return {};
}

}  // namespace framework::x::gov::keeper
