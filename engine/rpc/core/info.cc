// The running node: status, network, the operator's dial methods, the
// consensus round state, the application's info and queries, evidence.
#include <fmt/format.h>

#include "engine/consensus/peer_state.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/rpc/core/env.h"

namespace engine::rpc::core {

namespace fe = framework::errors;
namespace fc = framework::core;

namespace {

// Carried as nanoseconds since the epoch, so a zero time reads as the epoch.
fc::Time FromUnixNanos(const fc::Time& t) { return fc::Time::Unix(t.UnixSeconds(), t.Nanosecond()); }

}  // namespace

// Returns a copy of this node's entry in the validator set at the height. An unloadable set, a
// missing key and a node outside the set each give a successful result holding a null pointer, so
// callers must test both the result and the pointer.
Result<engine::types::ValidatorPtr> Environment::validatorAtHeight(int64_t height) {
  auto vals = StateStore->LoadValidators(height);
  if (!vals || !PubKey) return engine::types::ValidatorPtr();
  const auto addr = PubKey->Address();
  for (const auto& v : (*vals)->Validators) {
    // Entries may be null, so each is tested before its address is compared.
    if (v && v->Address.Bytes() == addr.Bytes()) return std::make_shared<engine::types::Validator>(*v);
  }
  return engine::types::ValidatorPtr();
}

Result<types::ResultStatus> Environment::Status(Context&) {
  types::ResultStatus out;
  auto& si = out.SyncInfo;
  // Preset to the epoch so that a store without blocks reports that instead of a default time.
  si.EarliestBlockTime = fc::Time::Unix(0, 0);
  si.LatestBlockTime = fc::Time::Unix(0, 0);
  if (auto base = BlockStore->LoadBaseMeta()) {
    si.EarliestBlockHeight = base->Header.Height;
    si.EarliestAppHash = base->Header.AppHash;
    si.EarliestBlockHash = base->BlockID.Hash;
    si.EarliestBlockTime = FromUnixNanos(base->Header.Time);
  }
  si.LatestBlockHeight = BlockStore->Height();
  // Height 0 means that the store has no blocks, so there is no latest block to describe.
  if (si.LatestBlockHeight != 0) {
    if (auto meta = BlockStore->LoadBlockMeta(si.LatestBlockHeight)) {
      si.LatestBlockHash = meta->BlockID.Hash;
      si.LatestAppHash = meta->Header.AppHash;
      si.LatestBlockTime = FromUnixNanos(meta->Header.Time);
    }
  }
  int64_t power = 0;
  // Asks for the set at the height in progress: with the store at 2 and consensus running, that is
  // height 3. Without an entry for this node the power stays 0 and the status call still succeeds.
  if (auto v = validatorAtHeight(latestUncommittedHeight()); v && *v) power = (*v)->VotingPower;
  // Without a consensus reactor the node counts as not catching up.
  si.CatchingUp = ConsensusReactor && ConsensusReactor->WaitSync();
  if (P2PTransport) {
    // Node info of another type leaves the field at its default, whereas NetInfo turns the same
    // case for a peer into an error.
    if (auto ni = std::dynamic_pointer_cast<const engine::p2p::DefaultNodeInfo>(P2PTransport->NodeInfo())) {
      out.NodeInfo.Info = *ni;
    }
  }
  if (PubKey) out.ValidatorInfo.Address = PubKey->Address();
  out.ValidatorInfo.PubKey = PubKey;
  out.ValidatorInfo.VotingPower = power;
  return out;
}

Result<types::ResultNetInfo> Environment::NetInfo(Context&) {
  types::ResultNetInfo out;
  // Creates the list up front, so a node without peers answers with an empty list and not an
  // absent one.
  out.Peers.emplace();
  Error err;
  P2PPeers->Peers().ForEach([&](const engine::p2p::PeerPtr& peer) {
    auto info = peer->NodeInfo();
    auto ni = std::dynamic_pointer_cast<const engine::p2p::DefaultNodeInfo>(info);
    if (!ni) {
      const engine::p2p::NodeInfo* raw = info.get();
      // The dereferenced pointer gives the object's actual type. typeid throws on a dereferenced
      // null pointer, hence the test first.
      err = fe::Newf("peer {} has the invalid node info type: {} ", peer->ID(), raw ? typeid(*raw).name() : "<nil>");
      // Leaves the callback for this peer alone; the walk goes on, and the stored error fails the
      // whole call after it.
      return;
    }
    types::Peer p;
    p.NodeInfo.Info = *ni;
    p.IsOutbound = peer->IsOutbound();
    if (auto st = peer->Status()) p.ConnectionStatus.Status = *st;
    p.RemoteIP = peer->RemoteIP();
    out.Peers->push_back(std::move(p));
  });
  if (err) return fe::Fail(err);
  out.Listening = P2PTransport->IsListening();
  out.Listeners = P2PTransport->Listeners();
  // Taken from the finished list, so the number agrees with the entries returned.
  out.NPeers = static_cast<int64_t>(out.Peers->size());
  return out;
}

Result<types::ResultDialSeeds> Environment::UnsafeDialSeeds(Context&, std::vector<std::string> seeds) {
  if (seeds.empty()) return fe::Fail(fe::New("no seeds provided"));
  Logger->Info("DialSeeds", {"seeds", fmt::format("[{}]", fmt::join(seeds, " "))});
  // Dialing goes on after the call has returned, so success here does not mean that a seed was
  // reached.
  if (Error err = P2PPeers->DialPeersAsync(seeds)) return fe::Fail(err);
  return types::ResultDialSeeds{"Dialing seeds in progress. See /net_info for details"};
}

Result<types::ResultDialPeers> Environment::UnsafeDialPeers(Context&, std::vector<std::string> peers, bool persistent,
                                                            bool unconditional, bool private_) {
  if (peers.empty()) return fe::Fail(fe::New("no peers provided"));
  // The IDs are extracted before anything is changed, so one malformed address rejects the whole
  // request.
  auto ids = getIDs(peers);
  if (!ids) return fe::Fail(ids.error());
  Logger->Info("DialPeers", {"peers", fmt::format("[{}]", fmt::join(peers, " ")), "persistent", persistent,
                             "unconditional", unconditional, "private", private_});
  // The marks are set before dialing begins, so they are in place when the connections come up.
  // Persistent peers are recorded by full address, private and unconditional ones by ID alone.
  if (persistent) {
    if (Error err = P2PPeers->AddPersistentPeers(peers)) return fe::Fail(err);
  }
  if (private_) {
    if (Error err = P2PPeers->AddPrivatePeerIDs(*ids)) return fe::Fail(err);
  }
  if (unconditional) {
    if (Error err = P2PPeers->AddUnconditionalPeerIDs(*ids)) return fe::Fail(err);
  }
  if (Error err = P2PPeers->DialPeersAsync(peers)) return fe::Fail(err);
  return types::ResultDialPeers{"Dialing peers in progress. See /net_info for details"};
}

Result<types::ResultDumpConsensusState> Environment::DumpConsensusState(Context&) {
  types::ResultDumpConsensusState out;
  out.Peers.emplace();
  Error err;
  // Without a switch the peer list stays empty and the round state is still returned.
  if (P2PPeers) {
    P2PPeers->Peers().ForEach([&](const engine::p2p::PeerPtr& peer) {
      auto ps = engine::consensus::GetPeerState(*peer);
      // A peer with no consensus state attached is left out and is not an error.
      if (!ps) return;
      auto j = ps->MarshalJSON();
      if (!j) {
        err = fe::WithCause(fmt::format("failed to marshal peer {} state: {}", peer->ID(), j.error().Message()),
                            j.error());
        return;
      }
      auto addr = peer->SocketAddr();
      // The peer's ID stands in when it has no socket address, so the entry can still be told
      // apart.
      out.Peers->push_back(types::PeerStateInfo{addr ? addr->String() : peer->ID(), types::RawJSON{std::move(*j)}});
    });
  }
  if (err) return fe::Fail(err);
  auto rs = ConsensusState->GetRoundStateJSON();
  if (!rs) return fe::Fail(rs.error());
  // The state is already JSON text and is carried as it is, without being parsed again.
  out.RoundState.Text = std::move(*rs);
  return out;
}

// Returns the shorter form of the round state and does not look at the peers.
Result<types::ResultConsensusState> Environment::GetConsensusState(Context&) {
  auto rs = ConsensusState->GetRoundStateSimpleJSON();
  if (!rs) return fe::Fail(rs.error());
  return types::ResultConsensusState{types::RawJSON{std::move(*rs)}};
}

// Uses the background context, so the call to the application carries no deadline from the
// request.
Result<types::ResultACIInfo> Environment::ACIInfo(Context&) {
  auto res = ProxyAppQuery->Info(fc::Background(), engine::proxy::RequestInfo());
  if (!res) return fe::Fail(res.error());
  return types::ResultACIInfo{{std::move(*res)}};
}

Result<types::ResultACIQuery> Environment::ACIQuery(Context&, std::string path, HexBytes data, int64_t height,
                                                    bool prove) {
  olvenar::aci::RequestQuery req;
  req.set_path(std::move(path));
  req.set_data(data.Bytes());
  // The height goes to the application as given; it is not checked against the block store, unlike
  // heights that pass through getHeight.
  req.set_height(height);
  req.set_prove(prove);
  auto res = ProxyAppQuery->Query(fc::Background(), req);
  if (!res) return fe::Fail(res.error());
  return types::ResultACIQuery{{std::move(*res)}};
}

// The order matters: a null pointer is refused before it is used, and evidence that fails its own
// basic check does not reach the pool. Both later failures keep the original error as cause under
// a prefix naming the step. The answer is the evidence's hash.
Result<types::ResultBroadcastEvidence> Environment::BroadcastEvidence(Context&, engine::types::EvidencePtr evidence) {
  if (!evidence) return fe::Fail(fe::New("no evidence was provided"));
  if (Error err = evidence->ValidateBasic()) {
    return fe::Fail(fe::WithCause("evidence.ValidateBasic failed: " + err.Message(), err));
  }
  if (Error err = EvidencePool->AddEvidence(evidence)) {
    return fe::Fail(fe::WithCause("failed to add evidence: " + err.Message(), err));
  }
  return types::ResultBroadcastEvidence{evidence->Hash()};
}

}  // namespace engine::rpc::core
