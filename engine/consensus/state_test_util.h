// A consensus State over a four-validator chain for tests: a log that keeps
// its records, a ticker that only records what is scheduled, an evidence
// pool that keeps reports, a logger that keeps lines, and helpers to sign
// and deliver votes, proposals and parts as peers would.
#ifndef ENGINE_CONSENSUS_STATE_TEST_UTIL_H_
#define ENGINE_CONSENSUS_STATE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/consensus/state.h"
#include "engine/libs/log/logger.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/vote_test_util.h"
#include "olvenar/types/types.pb.h"

namespace engine::consensus::testutil {

namespace et = ::engine::types;
using engine::state::testing::Chain;

// How long a test waits for a running node to decide heights: ten heights
// take under a second here, and near a minute for a sanitizer build on a
// loaded machine. The limit costs time only when the test fails anyway.
inline constexpr std::chrono::seconds kHeightsLimit{300};

class RecordingWAL final : public WAL {
 public:
  Error FlushAndSync() override {
    ++syncs;
    return {};
  }
  framework::errors::Result<SearchResult> SearchForEndHeight(int64_t, WALSearchOptions) override {
    return SearchResult{};
  }
  Error Start() override { return {}; }
  Error Stop() override { return {}; }
  void Wait() override {}
  Error Write(const WALMessage& msg) override {
    if (on_write) on_write(msg, false);
    std::lock_guard l(mu);
    records.push_back({msg, false});
    return {};
  }
  Error WriteSync(const WALMessage& msg) override {
    if (on_write) on_write(msg, true);
    std::lock_guard l(mu);
    records.push_back({msg, true});
    return {};
  }
  // Runs before a record is kept, on the writing thread.
  std::function<void(const WALMessage&, bool synced)> on_write;
  struct Record {
    WALMessage msg;
    bool synced;
  };
  // "step:<name>", "vote:<type>/<round>[peer]", "proposal", "part",
  // "timeout:<step>", "end:<height>", a trailing "!" when synced.
  std::vector<std::string> Take() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& r : records) {
      std::string s;
      if (const auto* ev = std::get_if<et::EventDataRoundState>(&r.msg)) {
        s = "step:" + ev->Step;
      } else if (const auto* mi = std::get_if<msgInfo>(&r.msg)) {
        if (const auto* v = dynamic_cast<const VoteMessage*>(mi->Msg.get())) {
          s = fmt::format("vote:{}/{}", v->Vote->Type == et::PrevoteType ? "prevote" : "precommit", v->Vote->Round);
        } else if (dynamic_cast<const ProposalMessage*>(mi->Msg.get())) {
          s = "proposal";
        } else {
          s = "part";
        }
        if (!mi->PeerID.empty()) s += "[" + mi->PeerID + "]";
      } else if (const auto* ti = std::get_if<timeoutInfo>(&r.msg)) {
        s = "timeout:" + std::string(ti->Step.String());
      } else if (const auto* e = std::get_if<EndHeightMessage>(&r.msg)) {
        s = fmt::format("end:{}", e->Height);
      }
      out.push_back(s + (r.synced ? "!" : ""));
    }
    records.clear();
    return out;
  }
  std::mutex mu;
  std::vector<Record> records;
  int syncs = 0;
};

class ManualTicker final : public TimeoutTicker {
 public:
  framework::core::Queue<timeoutInfo>& Chan() override { return chan; }
  void ScheduleTimeout(timeoutInfo ti) override {
    std::lock_guard l(mu);
    scheduled.push_back(ti);
  }
  void SetLogger(engine::libs::log::LoggerRef) override {}
  Error Start() override { return {}; }
  Error Stop() override { return {}; }
  std::vector<timeoutInfo> Take() {
    std::lock_guard l(mu);
    return std::exchange(scheduled, {});
  }
  std::mutex mu;
  std::vector<timeoutInfo> scheduled;
  framework::core::Queue<timeoutInfo> chan{10};
};

class RecordingEvidence final : public EvidencePool {
 public:
  void ReportConflictingVotes(const et::VotePtr& a, const et::VotePtr& b) override {
    std::lock_guard l(mu);
    reports.emplace_back(a, b);
  }
  // A copy, for a test beside the running node.
  std::vector<std::pair<et::VotePtr, et::VotePtr>> Reports() {
    std::lock_guard l(mu);
    return reports;
  }
  std::mutex mu;
  std::vector<std::pair<et::VotePtr, et::VotePtr>> reports;
};

// Keeps "message" lines (with their level) for the tests to search.
class LineLogger final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  void Log(engine::libs::log::Level level, std::string_view msg,
           std::span<const engine::libs::log::Value> kv) override {
    std::string line = fmt::format("{}|{}", engine::libs::log::LevelName(level), msg);
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      if (kv[i].text() == "err") {
        const auto& v = kv[i + 1];
        line += "|err=" + (v.kind() == engine::libs::log::Value::Kind::kError ? v.AsError().Message()
                                                                              : std::string(v.text()));
      }
    }
    static const bool echo = std::getenv("QV_TEST_LOG") != nullptr;
    if (echo) fprintf(stderr, "%s\n", line.c_str());
    if (on_line) on_line(line);
    if (keep && !keep(line)) return;
    std::lock_guard l(mu);
    lines.push_back(std::move(line));
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return self.lock();
  }
  int Count(std::string_view needle) {
    std::lock_guard l(mu);
    int n = 0;
    for (const auto& s : lines) n += s.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard l(mu);
    lines.clear();
  }
  std::weak_ptr<LineLogger> self;
  std::function<void(const std::string&)> on_line;  // runs on the logging thread
  // When set, only the lines it accepts are kept (a long test's debug lines
  // would otherwise pile up); on_line still sees every line.
  std::function<bool(const std::string&)> keep;
  std::mutex mu;
  std::vector<std::string> lines;
};

inline std::shared_ptr<LineLogger> NewLineLogger() {
  auto l = std::make_shared<LineLogger>();
  l->self = l;
  return l;
}

// Fast timeouts of the defaults' shape.
inline config::ConsensusConfig TestConfig() {
  config::ConsensusConfig c;
  return c;
}

struct Harness {
  Chain chain;
  std::shared_ptr<RecordingWAL> wal = std::make_shared<RecordingWAL>();
  std::shared_ptr<ManualTicker> ticker = std::make_shared<ManualTicker>();
  std::shared_ptr<RecordingEvidence> evidence = std::make_shared<RecordingEvidence>();
  std::shared_ptr<LineLogger> log = NewLineLogger();
  std::shared_ptr<et::EventBus> bus = et::NewEventBus();
  std::unique_ptr<State> cs;
  std::vector<std::string> events;  // event-switch events, "NewRoundStep:<step>", "ValidBlock", "Vote"
  std::vector<std::pair<std::string, std::string>> faults;  // (peer, reason)
  int own = -1;                                            // index of the node's own validator; -1 none

  // `own_role`: "proposer" (own validator proposes round 0), "other" (it
  // does not), "none" (no private validator).
  explicit Harness(const std::string& own_role = "other", config::ConsensusConfig cfg = TestConfig(),
                   std::function<void(et::ConsensusParams&)> params = nullptr, std::vector<StateOption> opts = {})
      : chain(4) {
    if (params) {
      params(chain.state.ConsensusParams);
    }
    (void)chain.state_store->Save(chain.state);
    chain.genesis_saved = true;
    EXPECT_FALSE(bus->Start());
    cs = std::make_unique<State>(cfg, chain.state, chain.exec, chain.block_store, nullptr, evidence, std::move(opts));
    cs->SetLogger(log);
    cs->SetEventBus(bus);
    cs->SetTimeoutTicker(ticker);
    cs->SetWAL(wal);
    cs->SetPeerFaultHook([this](const std::string& peer, const Error& e) { faults.emplace_back(peer, e.Message()); });
    for (const auto& name : {EventNewRoundStep, EventValidBlock, EventVote}) {
      (void)cs->EventSwitch()->AddListenerForEvent("test", name, [this, name](const std::any& d) {
        if (name == EventNewRoundStep) {
          events.push_back(name + ":" +
                           std::string(std::any_cast<std::shared_ptr<RoundState>>(d)->Step.String()));
        } else {
          events.push_back(name);
        }
      });
    }
    const int proposer = ProposerIndex(0);
    if (own_role == "proposer") own = proposer;
    if (own_role == "other") own = (proposer + 1) % 4;
    if (own >= 0) cs->SetPrivValidator(Signer(own));
  }
  ~Harness() { (void)bus->Stop(); }

  RoundState& rs() { return cs->RoundStateRef(); }
  et::ValidatorSetPtr Vals() const { return chain.state.Validators; }
  std::shared_ptr<et::testutil::TestSigner> Signer(int idx) const {
    return chain.SignerOf(chain.state.Validators->Validators[static_cast<size_t>(idx)]->Address);
  }
  int ProposerIndex(int32_t round) const {
    auto vals = round == 0 ? chain.state.Validators->Copy() : chain.state.Validators->CopyIncrementProposerPriority(round);
    auto [idx, v] = chain.state.Validators->GetByAddress(vals->GetProposer()->Address.Bytes());
    return idx;
  }
  // A validator index that is neither own nor in `skip`.
  int Other(std::initializer_list<int> skip = {}) const {
    for (int i = 0; i < 4; ++i) {
      if (i == own) continue;
      bool skipped = false;
      for (int s : skip) skipped |= s == i;
      if (!skipped) return i;
    }
    return -1;
  }
  std::vector<int> Others() const {
    std::vector<int> out;
    for (int i = 0; i < 4; ++i)
      if (i != own) out.push_back(i);
    return out;
  }

  // At the current height unless `height` is given (0 and above).
  et::VotePtr Vote(int idx, int32_t type, const et::BlockID& id, int32_t round, int64_t height = -1,
                   bool extension = false) {
    auto v = std::make_shared<et::Vote>();
    v->Type = type;
    v->Height = height >= 0 ? height : rs().Height;
    v->Round = round;
    v->BlockID = id;
    v->Timestamp = framework::core::Time::Unix(1700000100 + idx, 0);
    v->ValidatorAddress = Vals()->Validators[static_cast<size_t>(idx)]->Address;
    v->ValidatorIndex = idx;
    auto pb = v->ToProto();
    if (extension) pb.set_extension("ext");
    auto s = Signer(idx);
    s->skip_extension = !extension;
    (void)s->SignVote(chain.genesis.ChainID, pb);
    s->skip_extension = false;
    v->Signature = pb.signature();
    v->Extension = pb.extension();
    v->ExtensionSignature = extension ? pb.extension_signature() : std::string();
    return v;
  }

  void Deliver(const MessagePtr& m, const std::string& peer = "peer") { cs->handleMsg(msgInfo{m, peer}); }
  void DeliverVote(const et::VotePtr& v, const std::string& peer = "peer") {
    auto m = std::make_shared<VoteMessage>();
    m->Vote = v;
    Deliver(m, peer);
  }
  // Votes of `idxs` for `id`, delivered one by one, then the node's own
  // messages handled.
  void Votes(std::initializer_list<int> idxs, int32_t type, const et::BlockID& id, int32_t round) {
    for (int i : idxs) DeliverVote(Vote(i, type, id, round));
    cs->processInternalQueue();
  }
  void Votes(const std::vector<int>& idxs, int32_t type, const et::BlockID& id, int32_t round) {
    for (int i : idxs) DeliverVote(Vote(i, type, id, round));
    cs->processInternalQueue();
  }

  struct Proposed {
    et::BlockPtr block;
    std::shared_ptr<et::PartSet> parts;
    et::BlockID id;
    et::ProposalPtr proposal;
  };
  // A block for the current height, proposed and signed by the proposer
  // of `round` (or by `signer` when given).
  Proposed MakeProposal(int32_t round, int32_t pol_round = -1, int signer = -1, std::string tx = "k=v") {
    Proposed p;
    auto proposerAddr = Vals()->Validators[static_cast<size_t>(ProposerIndex(round))]->Address;
    et::ExtendedCommit ec;
    if (rs().LastCommit) ec = *rs().LastCommit->MakeExtendedCommit(chain.state.ConsensusParams.ACI);
    if (!tx.empty()) (void)chain.mempool->CheckTx(et::Tx(tx), nullptr, {});
    auto st = cs->EngineStateRef();
    p.block = *chain.exec->CreateProposalBlock(framework::core::Background(), rs().Height, st, ec, proposerAddr);
    chain.mempool->Flush();
    p.parts = *p.block->MakePartSet(et::BlockPartSizeBytes);
    p.id = et::BlockID{p.block->Hash(), p.parts->Header()};
    p.proposal = et::NewProposal(rs().Height, round, pol_round, p.id, framework::core::Time::Unix(1700000050, 0));
    auto pb = p.proposal->ToProto();
    (void)Signer(signer >= 0 ? signer : ProposerIndex(round))->SignProposal(chain.genesis.ChainID, pb);
    p.proposal->Signature = pb.signature();
    return p;
  }
  void DeliverProposal(const Proposed& p, bool with_parts = true, const std::string& peer = "peer") {
    auto m = std::make_shared<ProposalMessage>();
    m->Proposal = p.proposal;
    Deliver(m, peer);
    if (with_parts) DeliverParts(p, peer);
    cs->processInternalQueue();
  }
  void DeliverParts(const Proposed& p, const std::string& peer = "peer") {
    for (uint32_t i = 0; i < p.parts->Total(); ++i) {
      auto bm = std::make_shared<BlockPartMessage>();
      bm->Height = p.block->Header.Height;
      bm->Round = p.proposal->Round;
      bm->Part = p.parts->GetPart(i);
      Deliver(bm, peer);
    }
    cs->processInternalQueue();
  }
  void Timeout(RoundStepType step, int32_t round, int64_t height = 0) {
    cs->handleTimeout(timeoutInfo{0, height ? height : rs().Height, round, step}, cs->GetRoundState());
    cs->processInternalQueue();
  }
  // Round 0 of the current height decided: a proposal from the round's
  // proposer, prevotes and precommits of the own validator and the first
  // two others.
  Proposed DecideHeight() {
    const auto o = Others();
    StartHeight();
    auto p = MakeProposal(0);
    DeliverProposal(p);
    Votes({o[0], o[1]}, et::PrevoteType, p.id, 0);
    Votes({o[0], o[1]}, et::PrecommitType, p.id, 0);
    return p;
  }
  // Enters round 0 of the current height (the new-height timeout).
  void StartHeight() { Timeout(types::RoundStepNewHeight, 0); }
  std::string Step() { return fmt::format("{}/{}/{}", rs().Height, rs().Round, rs().Step.String()); }
};

}  // namespace engine::consensus::testutil

#endif  // ENGINE_CONSENSUS_STATE_TEST_UTIL_H_
