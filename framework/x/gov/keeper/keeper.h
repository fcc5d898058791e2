// The governance keeper: the one owner of the governance state, its nine
// collections, the routers that proposals run through and the hooks.
//
// It is built once and shared by pointer (it cannot be copied), so the
// hooks and the legacy router installed after construction reach every
// service built on it. Apart from those two, installed while the
// application is assembled, it holds no mutable state: every operation
// opens the module store through its collections for the Context it is
// given, and reads of committed branches may run on any thread.
//
// Operations write step by step and do not undo earlier writes when a
// later step fails: a failing message's branch is dropped as a whole.
#ifndef FRAMEWORK_X_GOV_KEEPER_KEEPER_H_
#define FRAMEWORK_X_GOV_KEEPER_KEEPER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/baseapp/msgservice_router.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/x/gov/keeper/expected_keepers.h"
#include "framework/x/gov/types/hooks.h"
#include "framework/x/gov/types/v1/records.h"
#include "framework/x/gov/types/v1beta1/router.h"

namespace framework::x::gov::keeper {

namespace v1 = ::framework::x::gov::types::v1;
using core::Bytes;
using core::BytesView;
using core::Time;
using math::Int;
using math::LegacyDec;
using v1::Deposit;
using v1::MsgPtr;
using v1::Proposal;
using v1::TallyResult;
using v1::Vote;
using v1::VoteOption;
using v1::WeightedVoteOption;
using WeightedVoteOptions = std::vector<WeightedVoteOption>;

inline constexpr char kModuleName[] = "gov";

class Keeper;

// What a vote calculator answers: the power of the votes it counted, the
// power of the whole bonded set and the power given to each of the four
// options.
struct VotingPower {
  LegacyDec TotalVoterPower;
  Int TotalValidatorPower;
  std::map<VoteOption, LegacyDec> Results;
};
using CalculateVoteResultsAndVotingPowerFn =
    std::function<errors::Result<VotingPower>(const Context& ctx, const Keeper& k, const Proposal& proposal)>;

struct Config {
  // The length limit of metadata and titles; 0 means 255.
  uint64_t MaxMetadataLen = 0;
};

// Tally's answer. The record is the truncated counts in every outcome but a
// calculator failure (four empty counts).
struct TallyOutcome {
  bool Passes = false;
  bool BurnDeposits = false;
  TallyResult Tally;
  errors::Error Err;
};

using PairKey = collections::Pair<uint64_t, AccAddress>;
using QueueKey = collections::Pair<Time, uint64_t>;

// Key codecs of the deposit and vote maps (the address with its length byte
// even as the last part) and of the two queues.
const collections::PairKeyCodec<uint64_t, AccAddress>& AddressPairKeyCodec();
const collections::PairKeyCodec<Time, uint64_t>& QueueKeyCodec();

class Keeper {
 public:
  // Panics, in this order: "gov module account has not been set", "invalid
  // authority address: %s", the schema's build error.
  Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
         std::shared_ptr<const AccountKeeper> auth_keeper, std::shared_ptr<const BankKeeper> bank_keeper,
         std::shared_ptr<const DistributionKeeper> distr_keeper,
         std::shared_ptr<const baseapp::MessageRouter> router, Config config, std::string authority,
         CalculateVoteResultsAndVotingPowerFn calculate);
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  const std::string& GetAuthority() const { return authority_; }
  // The installed hooks, or hooks that do nothing.
  types::GovHooks& Hooks() const;
  // Panics "cannot set governance hooks twice" on a second call.
  Keeper& SetHooks(std::shared_ptr<types::GovHooks> hooks);
  // Seals the router (its own panic when it already is) and installs it.
  void SetLegacyRouter(std::shared_ptr<types::v1beta1::Router> router);
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;
  const baseapp::MessageRouter& Router() const { return *router_; }
  // Null until installed.
  const types::v1beta1::Router* LegacyRouter() const { return legacyRouter_.get(); }
  bank::types::ModuleAccountPtr GetGovernanceAccount(const Context& ctx) const;
  std::optional<AccAddress> ModuleAccountAddress() const;
  const AccountKeeper& AuthKeeper() const { return *authKeeper_; }
  // Null when the keeper was built without one.
  const DistributionKeeper* DistrKeeper() const { return distrKeeper_.get(); }
  const codec::ProtoCodec& Codec() const { return cdc_; }
  uint64_t MaxMetadataLen() const { return config_.MaxMetadataLen; }

  errors::Error assertMetadataLength(std::string_view metadata) const;
  errors::Error assertSummaryLength(std::string_view summary) const;

  // ---- proposals ----
  errors::Result<Proposal> SubmitProposal(const Context& ctx, const std::vector<MsgPtr>& messages,
                                          std::string metadata, std::string title, std::string summary,
                                          const AccAddress& proposer, bool expedited) const;
  // The proposer text is compared byte for byte: the message service has
  // already checked the signer against it, and a second spelling of the
  // same address is not the proposer's.
  errors::Error CancelProposal(const Context& ctx, uint64_t proposal_id, const std::string& proposer) const;
  errors::Error SetProposal(const Context& ctx, const Proposal& proposal) const;
  // The proposal and its queue entries; deposits and votes are the
  // caller's.
  errors::Error DeleteProposal(const Context& ctx, uint64_t proposal_id) const;
  errors::Error ActivateVotingPeriod(const Context& ctx, Proposal proposal) const;

  // ---- deposits ----
  errors::Error validateInitialDeposit(const Context& ctx, const v1::Params& params, const Coins& initial,
                                       bool expedited) const;
  errors::Error validateDepositDenom(const Context& ctx, const v1::Params& params, const Coins& amount) const;
  // Whether this deposit started the voting period.
  errors::Result<bool> AddDeposit(const Context& ctx, uint64_t proposal_id, const AccAddress& depositor,
                                  const Coins& amount) const;
  errors::Error ChargeDeposit(const Context& ctx, uint64_t proposal_id, const std::string& dest_address,
                              const std::string& ratio) const;
  errors::Error RefundAndDeleteDeposits(const Context& ctx, uint64_t proposal_id) const;
  errors::Error DeleteAndBurnDeposits(const Context& ctx, uint64_t proposal_id) const;
  errors::Error SetDeposit(const Context& ctx, const Deposit& deposit) const;
  errors::Result<std::vector<Deposit>> GetDeposits(const Context& ctx, uint64_t proposal_id) const;
  // cb(key, record) gives whether to stop, or an error that ends the walk.
  errors::Error IterateDeposits(const Context& ctx, uint64_t proposal_id,
                                const std::function<errors::Result<bool>(const PairKey&, const Deposit&)>& cb) const;

  // ---- votes and tallying ----
  // Only the voting-period set is consulted; a vote in the block in which
  // the voting period ends still counts, since the end-of-block step
  // tallies after the block's transactions.
  errors::Error AddVote(const Context& ctx, uint64_t proposal_id, const AccAddress& voter,
                        const WeightedVoteOptions& options, const std::string& metadata) const;
  errors::Error deleteVotes(const Context& ctx, uint64_t proposal_id) const;
  // Writes nothing itself (the calculator may: the default one deletes the
  // votes it counted).
  TallyOutcome Tally(const Context& ctx, const Proposal& proposal) const;
  const CalculateVoteResultsAndVotingPowerFn& Calculator() const { return calculate_; }

  std::shared_ptr<const collections::Schema> Schema;
  collections::Item<std::string> Constitution;
  collections::Item<v1::Params> Params;
  collections::Map<PairKey, Deposit> Deposits;
  collections::Map<PairKey, Vote> Votes;
  collections::Sequence ProposalID;
  collections::Map<uint64_t, Proposal> Proposals;
  collections::Map<QueueKey, uint64_t> ActiveProposalsQueue;
  collections::Map<QueueKey, uint64_t> InactiveProposalsQueue;
  collections::Map<uint64_t, Bytes> VotingPeriodProposals;

 private:
  std::shared_ptr<const AccountKeeper> authKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  std::shared_ptr<const DistributionKeeper> distrKeeper_;
  std::shared_ptr<types::GovHooks> hooks_;
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  codec::ProtoCodec cdc_;
  std::shared_ptr<types::v1beta1::Router> legacyRouter_;
  std::shared_ptr<const baseapp::MessageRouter> router_;
  Config config_;
  CalculateVoteResultsAndVotingPowerFn calculate_;
  std::string authority_;
};

std::shared_ptr<Keeper> NewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
                                  std::shared_ptr<const AccountKeeper> auth_keeper,
                                  std::shared_ptr<const BankKeeper> bank_keeper,
                                  std::shared_ptr<const DistributionKeeper> distr_keeper,
                                  std::shared_ptr<const baseapp::MessageRouter> router, Config config,
                                  std::string authority, CalculateVoteResultsAndVotingPowerFn calculate);

// ---- vote options ----
// The option whose enumeration name the text is exactly.
errors::Result<VoteOption> VoteOptionFromString(std::string_view text);
// "OPTION=weight" pieces separated by commas; every piece is parsed (an
// empty one too) and the weights rewritten with eighteen fraction digits.
// Ranges, sums and repeats are the message service's to check.
errors::Result<WeightedVoteOptions> WeightedVoteOptionsFromString(std::string_view text);
WeightedVoteOptions NewNonSplitVoteOption(VoteOption option);
// The weight parses, lies in (0, 1], and the option is one of the four.
bool ValidWeightedVoteOption(const WeightedVoteOption& option);
// The JSON text of the list: "option" as a number, "weight" as text, each
// left out when zero or empty.
std::string WeightedVoteOptionsString(const WeightedVoteOptions& options);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_KEEPER_H_
