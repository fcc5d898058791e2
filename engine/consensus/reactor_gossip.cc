// The three tasks per peer that push to it what it lacks: the data task
// (proposal, proof-of-lock bits, parts, stored parts for a peer behind),
// the vote task (votes in an order that depends on the peer's step, the
// last commit, stored commits for a peer further behind) and the
// majority-query task. Choices among missing items are random, so peers
// forward different items to each other early.
#include <fmt/format.h>

#include "engine/consensus/reactor.h"
#include "engine/types/canonical.h"

namespace engine::consensus {

namespace et = ::engine::types;
namespace p2p = ::engine::p2p;
namespace bits = ::engine::libs::bits;
using engine::libs::log::LoggerRef;

// ---- data -------------------------------------------------------------------

pickedPart pickPartToSend(const LoggerRef& logger, engine::state::BlockStore& store, const RoundState& rs,
                          PeerState& ps, const PeerRoundState& prs) {
  // Parts of the block we are gathering come first, if the peer names the same part set header;
  // otherwise the two bit arrays would not speak of the same parts. The candidates are what we
  // hold and the peer lacks: parts 0, 1 and 3 here against part 1 there leave 0 and 3, and one of
  // them is drawn.
  if (rs.ProposalBlockParts && rs.ProposalBlockParts->HasHeader(prs.ProposalBlockPartSetHeader)) {
    auto own = rs.ProposalBlockParts->BitArray();
    auto theirs = bits::Copy(prs.ProposalBlockParts.get());
    // A peer without a bit array is taken to hold nothing, so our whole set is on offer.
    auto lacking = theirs ? own->Sub(*theirs) : own;
    auto [index, ok] = bits::PickRandom(lacking.get());
    if (ok) return {rs.ProposalBlockParts->GetPart(index), true};
  }
  const int64_t base = store.Base();
  // The store serves a peer strictly behind us but not below its base: with base 5 and our height
  // 10, peer heights 5 to 9 qualify.
  if (base > 0 && 0 < prs.Height && prs.Height < rs.Height && prs.Height >= base) {
    auto hlog = logger->With(std::initializer_list<engine::libs::log::Value>{"height", prs.Height});
    if (!prs.ProposalBlockParts) {
      auto meta = store.LoadBlockMeta(prs.Height);
      if (!meta) {
        hlog->Error("Failed to load block meta", {"blockstoreBase", base, "blockstoreHeight", store.Height()});
        return {};
      }
      // Catch-up needs part bits to tell what is missing, so they are set up from the stored
      // header before a part can be chosen on the next pass.
      ps.InitProposalBlockParts(meta->BlockID.PartSetHeader);
      return {nullptr, true};  // the copied peer state is stale: look again
    }
    // With no_pause false, a failed send leads the data task to its sleep; a part of the current
    // block is followed by another pass at once, sent or not.
    if (auto part = pickPartForCatchup(hlog, rs, prs, store)) return {part, false};
  }
  return {};
}

// Draws one part that the peer lacks of a stored block. The caller has already checked the peer's
// height against the store and that its part bits exist. Null means the peer has every part, the
// block meta or the part could not be loaded, or the headers differ.
std::shared_ptr<const et::Part> pickPartForCatchup(const LoggerRef& logger, const RoundState& rs,
                                                   const PeerRoundState& prs, engine::state::BlockStore& store) {
  auto missing = bits::Not(prs.ProposalBlockParts.get());
  auto [index, ok] = bits::PickRandom(missing.get());
  if (!ok) return nullptr;
  auto meta = store.LoadBlockMeta(prs.Height);
  if (!meta) {
    logger->Error("Failed to load block meta",
                  {"ourHeight", rs.Height, "blockstoreBase", store.Base(), "blockstoreHeight", store.Height()});
    return nullptr;
  }
  // The peer's bits may describe another proposal than the block stored for that height. An index
  // taken from them would then select a part that does not belong to the peer's part set.
  if (!meta->BlockID.PartSetHeader.Equals(prs.ProposalBlockPartSetHeader)) {
    logger->Info("Peer ProposalBlockPartSetHeader mismatch, sleeping",
                 {"blockPartSetHeader", meta->BlockID.PartSetHeader.String(), "peerBlockPartSetHeader",
                  prs.ProposalBlockPartSetHeader.String()});
    return nullptr;
  }
  auto part = store.LoadBlockPart(prs.Height, static_cast<uint32_t>(index));
  if (!part) {
    logger->Error("Could not load part", {"index", index, "blockPartSetHeader", meta->BlockID.PartSetHeader.String(),
                                          "peerBlockPartSetHeader", prs.ProposalBlockPartSetHeader.String()});
    return nullptr;
  }
  return part;
}

// Every pass takes fresh copies of our round state and the peer's, tries a part, then the
// proposal, and sleeps if neither applied.
void Reactor::gossipDataRoutine(p2p::PeerPtr peer, PeerStatePtr ps) {
  auto logger = Logger->With(std::initializer_list<engine::libs::log::Value>{"peer", peer->ID()});
  auto& store = *conS_->BlockStore();
  const auto sleep = conS_->Config().PeerGossipSleepDuration;
  while (!stopping_ && IsRunning() && peer->IsRunning()) {
    RoundState rs = getRoundState();
    PeerRoundState prs = ps->GetRoundState();
    auto picked = pickPartToSend(logger, store, rs, *ps, prs);
    if (picked.part) {
      if (ps->SendPartSetHasPart(picked.part, prs) || picked.no_pause) continue;
    } else if (picked.no_pause) {
      continue;
    }
    // A peer at our height that does not yet know our part set header gets no part above and
    // arrives here. The round must match as well as the height, since a proposal is made for one
    // round.
    if (rs.Height == prs.Height && rs.Round == prs.Round && rs.Proposal && !prs.Proposal) {
      ps->SendProposalSetHasProposal(logger, rs, prs);
      continue;
    }
    if (!sleepOrStop(sleep, peer)) return;
  }
}

// ---- votes ------------------------------------------------------------------

et::VotePtr pickVoteCurrentHeight(const LoggerRef& logger, const RoundState& rs, const PeerRoundState& prs,
                                  PeerState& ps) {
  // The first set that yields a vote wins, so the order of the checks is the priority. Say we are
  // in round 3 and the peer is at the precommit step of round 2 with proof-of-lock round 1: the
  // checks for earlier steps are passed over, then precommits of round 2, prevotes of round 2 and
  // prevotes of round 1 are tried in turn.
  auto pick = [&](const et::VoteSetPtr& set) -> et::VotePtr { return set ? ps.PickVoteToSend(*set) : nullptr; };
  auto prevotes = [&](int32_t r) { return rs.Votes ? rs.Votes->Prevotes(r) : nullptr; };
  auto precommits = [&](int32_t r) { return rs.Votes ? rs.Votes->Precommits(r) : nullptr; };
  // False for a peer without a round (-1) and for one in a later round than ours.
  const bool inRound = prs.Round != -1 && prs.Round <= rs.Round;
  if (prs.Step == types::RoundStepNewHeight) {
    if (auto v = pick(rs.LastCommit)) {
      logger->Debug("Picked rs.LastCommit to send");
      return v;
    }
  }
  if (prs.Step <= types::RoundStepPropose && inRound && prs.ProposalPOLRound != -1) {
    if (auto pol = prevotes(prs.ProposalPOLRound)) {
      if (auto v = pick(pol)) {
        logger->Debug("Picked rs.Prevotes(prs.ProposalPOLRound) to send", {"round", prs.ProposalPOLRound});
        return v;
      }
    }
  }
  if (prs.Step <= types::RoundStepPrevoteWait && inRound) {
    if (auto v = pick(prevotes(prs.Round))) {
      logger->Debug("Picked rs.Prevotes(prs.Round) to send", {"round", prs.Round});
      return v;
    }
  }
  if (prs.Step <= types::RoundStepPrecommitWait && inRound) {
    if (auto v = pick(precommits(prs.Round))) {
      logger->Debug("Picked rs.Precommits(prs.Round) to send", {"round", prs.Round});
      return v;
    }
  }
  // Earlier steps have tried this set above, so the check matters for a peer past PrevoteWait
  // whose precommits gave nothing.
  if (inRound) {
    if (auto v = pick(prevotes(prs.Round))) {
      logger->Debug("Picked rs.Prevotes(prs.Round) to send", {"round", prs.Round});
      return v;
    }
  }
  // Unlike the first proof-of-lock check, this one asks for neither an early step nor a round up
  // to ours, so it also serves a peer ahead of us in rounds.
  if (prs.ProposalPOLRound != -1) {
    if (auto v = pick(prevotes(prs.ProposalPOLRound))) {
      logger->Debug("Picked rs.Prevotes(prs.ProposalPOLRound) to send", {"round", prs.ProposalPOLRound});
      return v;
    }
  }
  return nullptr;
}

// The source depends on how far the peer is behind. At our height 10, a peer at 10 is served from
// the live vote sets, one at 9 from the last commit in memory, and one at 8 or lower, down to the
// store's base, from a stored commit. A peer ahead of us gets null.
et::VotePtr pickVoteToSend(const LoggerRef& logger, State& conS, const RoundState& rs, PeerState& ps,
                           const PeerRoundState& prs) {
  if (rs.Height == prs.Height) {
    return pickVoteCurrentHeight(logger->With(std::initializer_list<engine::libs::log::Value>{"height", prs.Height}),
                                 rs, prs, ps);
  }
  // Without the test for 0, a peer with no height yet would match while we are at height 1.
  if (prs.Height != 0 && rs.Height == prs.Height + 1) {
    if (rs.LastCommit) {
      if (auto v = ps.PickVoteToSend(*rs.LastCommit)) {
        logger->Debug("Picked rs.LastCommit to send", {"height", prs.Height});
        return v;
      }
    }
    return nullptr;
  }
  auto& store = *conS.BlockStore();
  const int64_t base = store.Base();
  if (base > 0 && prs.Height > 0 && prs.Height <= rs.Height - 2 && prs.Height >= base) {
    bool ext;
    {
      // The lock covers just the read of the shared consensus parameters; the commit is loaded
      // after its release.
      std::shared_lock l(conS.Mutex());
      ext = conS.EngineStateRef().ConsensusParams.ACI.VoteExtensionsEnabled(prs.Height);
    }
    std::shared_ptr<et::ExtendedCommit> ec;
    if (ext) {
      ec = store.LoadBlockExtendedCommit(prs.Height);
    } else if (auto c = store.LoadBlockCommit(prs.Height)) {
      // A plain commit is wrapped so that one reader serves both kinds.
      ec = c->WrappedExtendedCommit();
    }
    if (!ec) return nullptr;
    et::ExtendedCommitReader reader(ec);
    if (auto v = ps.PickVoteToSend(reader)) {
      logger->Debug("Picked Catchup commit to send", {"height", prs.Height});
      return v;
    }
  }
  return nullptr;
}

void Reactor::gossipVotesRoutine(p2p::PeerPtr peer, PeerStatePtr ps) {
  auto logger = Logger->With(std::initializer_list<engine::libs::log::Value>{"peer", peer->ID()});
  const auto sleep = conS_->Config().PeerGossipSleepDuration;
  // Keeps an idle task from logging on every pass. The first idle pass logs and sets 1; each later
  // one goes 1, 2 and back to 1 in silence. After a vote is sent the value stays 2, the next pass
  // turns it to 0, and the next idle spell is logged again.
  int throttle = 0;
  while (!stopping_ && IsRunning() && peer->IsRunning()) {
    RoundState rs = getRoundState();
    PeerRoundState prs = ps->GetRoundState();
    if (throttle == 1) throttle = 2;
    else if (throttle == 2) throttle = 0;
    if (auto vote = pickVoteToSend(logger, *conS_, rs, *ps, prs)) {
      if (ps->sendVoteSetHasVote(vote)) continue;
      logger->Debug("Failed to send vote to peer", {"height", prs.Height, "vote", vote->String()});
    }
    if (throttle == 0) {
      auto pv = rs.Votes ? rs.Votes->Prevotes(rs.Round) : nullptr;
      auto pc = rs.Votes ? rs.Votes->Precommits(rs.Round) : nullptr;
      logger->Debug("No votes to send, sleeping",
                    {"rs.Height", rs.Height, "prs.Height", prs.Height, "localPV",
                     bits::String(pv ? pv->BitArray().get() : nullptr), "peerPV", bits::String(prs.Prevotes.get()),
                     "localPC", bits::String(pc ? pc->BitArray().get() : nullptr), "peerPC",
                     bits::String(prs.Precommits.get())});
      throttle = 1;
    } else if (throttle == 2) {
      throttle = 1;
    }
    if (!sleepOrStop(sleep, peer)) return;
  }
}

// ---- majority queries -------------------------------------------------------

void Reactor::queryMaj23Routine(p2p::PeerPtr peer, PeerStatePtr ps) {
  const auto sleep = conS_->Config().PeerQueryMaj23SleepDuration;
  // Sends one claim and then sleeps, so claims to a peer are spaced out. A false result means the
  // task has to end.
  auto query = [&](int64_t h, int32_t r, int32_t type, const et::BlockID& id) {
    VoteSetMaj23Message m;
    m.Height = h;
    m.Round = r;
    m.Type = type;
    m.BlockID = id;
    (void)SendMessage(*peer, StateChannel, m, false);
    return sleepOrStop(sleep, peer);
  };
  auto majority = [&](const et::VoteSetPtr& set) -> std::optional<et::BlockID> {
    if (!set) return std::nullopt;
    auto [id, ok] = set->TwoThirdsMajority();
    if (!ok) return std::nullopt;
    return id;
  };
  while (!stopping_ && IsRunning() && peer->IsRunning()) {
    {
      // Each block takes its own copies, because the query before it may have slept while both
      // sides moved on.
      RoundState rs = getRoundState();
      PeerRoundState prs = ps->GetRoundState();
      if (rs.Height == prs.Height && rs.Votes) {
        if (auto id = majority(rs.Votes->Prevotes(prs.Round)))
          if (!query(prs.Height, prs.Round, et::PrevoteType, *id)) return;
      }
    }
    {
      RoundState rs = getRoundState();
      PeerRoundState prs = ps->GetRoundState();
      if (rs.Height == prs.Height && rs.Votes) {
        if (auto id = majority(rs.Votes->Precommits(prs.Round)))
          if (!query(prs.Height, prs.Round, et::PrecommitType, *id)) return;
      }
    }
    {
      RoundState rs = getRoundState();
      PeerRoundState prs = ps->GetRoundState();
      if (rs.Height == prs.Height && rs.Votes && prs.ProposalPOLRound >= 0) {
        if (auto id = majority(rs.Votes->Prevotes(prs.ProposalPOLRound)))
          if (!query(prs.Height, prs.ProposalPOLRound, et::PrevoteType, *id)) return;
      }
    }
    {
      // For a peer catching up, the round and block come from the commit we hold for its height,
      // so our own round state is not needed.
      PeerRoundState prs = ps->GetRoundState();
      auto& store = *conS_->BlockStore();
      if (prs.CatchupCommitRound != -1 && prs.Height >= 1 && prs.Height <= store.Height() &&
          prs.Height >= store.Base()) {
        if (auto c = conS_->LoadCommit(prs.Height))
          if (!query(prs.Height, c->Round, et::PrecommitType, c->BlockID)) return;
      }
    }
    // Also keeps a pass that had nothing to claim from spinning.
    if (!sleepOrStop(sleep, peer)) return;
  }
}

}  // namespace engine::consensus
