// Evidence for the network tests (tests only): the pool a node keeps in its
// home, votes signed with a validator's raw key, and the evidence blocks
// hold. `N` is a node of the test network (Node, or one on the libp2p
// switch): it has `chain`, `Home()` and the service registry.
#ifndef ENGINE_NETTEST_EVIDENCE_H_
#define ENGINE_NETTEST_EVIDENCE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/config.h"
#include "engine/evidence/pool.h"
#include "engine/nettest/nettest.h"
#include "engine/types/time/time.h"
#include "engine/types/vote_test_util.h"

namespace engine::nettest {

// The pool over the home's "evidence" database, given to the block
// executor and to consensus: kept as the services "evidence" and
// "evidence db".
template <typename N>
Error AddEvidencePool(N& n) {
  config::Config cfg;
  cfg.Base.RootDir = n.Home();
  auto opened = config::DefaultDBProvider(config::DBContext{"evidence", &cfg});
  if (!opened) return opened.error();
  std::shared_ptr<db::DB> evdb(std::move(*opened));
  auto pool = engine::evidence::Pool::New(evdb, n.chain->state_store, n.chain->block_store);
  if (!pool) return pool.error();
  n.chain->evpool = *pool;
  n.chain->cs_evpool = *pool;
  n.AddService("evidence", *pool);
  n.AddService("evidence db", evdb);
  return {};
}

// A prevote of the validator with `seed` (and `index`), signed with its raw
// key: the file signer would refuse the second of a pair.
inline engine::types::VotePtr Prevote(const std::string& chainID, int seed, int32_t index, int64_t h, int32_t r,
                                      engine::types::BlockID id) {
  engine::types::testutil::TestSigner signer(seed);
  auto v = std::make_shared<engine::types::Vote>();
  v->Type = engine::types::PrevoteType;
  v->Height = h;
  v->Round = r;
  v->BlockID = std::move(id);
  v->Timestamp = engine::types::time::Now();
  v->ValidatorAddress = signer.Pub()->Address();
  v->ValidatorIndex = index;
  auto pb = v->ToProto();
  (void)signer.SignVote(chainID, pb);
  v->Signature = pb.signature();
  return v;
}

inline engine::types::BlockID FakeBlockID(char c) {
  return engine::types::BlockID{engine::types::HexBytes(std::string(32, c)),
                                {1, engine::types::HexBytes(std::string(32, c))}};
}

template <typename N>
int32_t IndexOf(N& n, int seed) {
  auto st = n.chain->cs->GetState();
  auto [idx, val] = st.Validators->GetByAddress(engine::types::testutil::TestSigner(seed).Pub()->Address().Bytes());
  if (!val) throw framework::errors::Panic("no such validator");
  return idx;
}

// Every evidence item of blocks 1..top on the node, with its height.
template <typename N>
std::vector<std::pair<int64_t, engine::types::EvidencePtr>> CommittedEvidence(N& n, int64_t top) {
  std::vector<std::pair<int64_t, engine::types::EvidencePtr>> out;
  for (int64_t h = 1; h <= top; ++h) {
    auto b = n.chain->block_store->LoadBlock(h);
    if (!b) continue;
    for (const auto& e : b->Evidence.Evidence) out.emplace_back(h, e);
  }
  return out;
}

// Valid duplicate-vote evidence against validator 1 (the test signs with
// its key) at a height `n` has stored.
template <typename N>
engine::types::DuplicateVoteEvidencePtr ValidDVE(N& n, int64_t h) {
  const std::string chainID = n.chain->genesis.ChainID;
  const int32_t idx = IndexOf(n, 1);
  auto vals = n.chain->state_store->LoadValidators(h);
  auto meta = n.chain->block_store->LoadBlockMeta(h);
  if (!vals || !meta) throw framework::errors::Panic("no block or validators at that height");
  auto e = engine::types::NewDuplicateVoteEvidence(Prevote(chainID, 1, idx, h, 0, FakeBlockID('a')),
                                                   Prevote(chainID, 1, idx, h, 0, FakeBlockID('x')),
                                                   meta->Header.Time, vals->get());
  if (!e) throw framework::errors::Panic(e.error());
  return *e;
}

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_EVIDENCE_H_
