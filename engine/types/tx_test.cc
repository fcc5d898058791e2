/*
 * Pins transaction hashing, sizes, proofs and their JSON, and the results hash, partly against
 * fixed vectors and partly against values built from plain SHA-256. The transactions of Three feed
 * the list hash, the proofs and the JSON, so a change to them invalidates several literals at
 * once. Validator updates and the signature cache are checked at the end with data of their own.
 */
#include "engine/types/tx.h"

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/types/results.h"
#include "engine/types/validation.h"
#include "engine/types/validator_updates.h"
#include "engine/types/validator_test_util.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/crypto/keys.pb.h"
#include "olvenar/crypto/proof.pb.h"
#include "olvenar/types/tx.pb.h"

namespace engine::types {
namespace {

using framework::core::HexLower;

Txs Three() { return Txs{Tx("tx1"), Tx("tx2"), Tx("tx3")}; }

TEST(Txs, HashIndexAndText) {
  EXPECT_EQ(Tx(std::string("\x01\xab", 2)).String(), "Tx{01AB}");
  EXPECT_EQ(HexLower(Three().Hash()), "5732471026f00afd6c7f3d11bbef4fc3b5e47b97a248037d33283bee1034f2ac");
  // One transaction: SHA-256(00 || SHA-256(tx)).
  Txs one{Tx("tx1")};
  EXPECT_EQ(one.Hash(), engine::crypto::Sha256(std::string(1, '\0') + engine::crypto::Sha256("tx1")));
  EXPECT_EQ(Txs{}.Hash(), engine::crypto::Sha256(""));
  // The repeated "a" shows that the first position wins.
  Txs dup{Tx("a"), Tx("b"), Tx("a")};
  EXPECT_EQ(dup.Index(Tx("a")), 0);
  EXPECT_EQ(dup.Index(Tx("zz")), -1);
  EXPECT_EQ(dup.IndexByHash(Tx("b").Hash()), 1);
  // The first 31 bytes of the right digest: a prefix must not count as a match.
  EXPECT_EQ(dup.IndexByHash(Tx("b").Hash().substr(0, 31)), -1);
  auto k = Tx("b").Key();
  EXPECT_EQ(std::string(k.begin(), k.end()), Tx("b").Hash());
  // Vectors from python3 hashlib.
  EXPECT_EQ(HexLower(std::string(k.begin(), k.end())),
            "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
  // Long enough to span several 64-byte SHA-256 blocks, unlike the one-byte input above.
  auto k250 = Tx(std::string(250, 'x')).Key();
  EXPECT_EQ(HexLower(std::string(k250.begin(), k250.end())),
            "086d4a1c293bde318dc1fec9a21b9d828ba7637bcbdc5cdb42662fd84b733e9f");
  Txs order{Tx("ab"), Tx("a")};
  EXPECT_TRUE(order.Less(1, 0));  // a proper prefix sorts first
}

TEST(Txs, SizeArithmetic) {
  // The two sides of the step in the length prefix: 1 + 1 + 127 = 129 and 1 + 2 + 128 = 131,
  // together 260.
  std::vector<Tx> txs{Tx(std::string(127, 'a')), Tx(std::string(128, 'b'))};
  EXPECT_EQ(ComputeProtoSizeForTxs(txs), 260);
  EXPECT_EQ(ComputeProtoSizeForTxs({}), 0);
  EXPECT_EQ(ComputeProtoSizeForTxs({Tx("")}), 2);
  EXPECT_EQ(ComputeProtoSizeForTxs({Tx(std::string(200, 'c'))}), 203);
  Txs list(txs.begin(), txs.end());
  // The limit is inclusive: exactly 260 passes, one less does not.
  EXPECT_TRUE(list.Validate(260).IsAbsent());
  EXPECT_EQ(list.Validate(259).Message(), "transaction data size exceeds maximum 259");
  EXPECT_TRUE(Txs{}.Validate(0).IsAbsent());
}

TEST(TxProof, ProvesAndRejects) {
  auto txs = Three();
  auto root = txs.Hash();
  for (int i = 0; i < txs.Len(); ++i) {
    auto p = txs.Proof(i);
    EXPECT_EQ(p.RootHash.Bytes(), root);
    EXPECT_TRUE(p.Validate(root).IsAbsent()) << i;
  }
  struct Case {
    std::string name;
    std::function<void(TxProof&, std::string&)> mutate;
    std::string want;
  };
  // Each case breaks one thing. A changed Data leaves root, index and total valid, so the first
  // three checks of Validate pass and only the merkle check can catch it.
  std::vector<Case> cases = {
      {"data", [](TxProof& p, std::string&) { p.Data = Tx("tx9"); }, "proof is not internally consistent"},
      {"root", [](TxProof&, std::string& r) { r[0] ^= 1; }, "proof matches different data hash"},
      {"index", [](TxProof& p, std::string&) { p.Proof.Index = -1; }, "proof index cannot be negative"},
      {"total", [](TxProof& p, std::string&) { p.Proof.Total = 0; }, "proof total must be positive"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, since mutate changes the proof or the root in place.
    auto p = txs.Proof(1);
    auto r = root;
    c.mutate(p, r);
    EXPECT_EQ(p.Validate(r).Message(), c.want) << c.name;
  }
  auto pb = txs.Proof(2).ToProto();
  EXPECT_EQ(pb.root_hash(), root);
  EXPECT_EQ(pb.data(), "tx3");
  EXPECT_EQ(pb.proof().total(), 3);
  EXPECT_EQ(pb.proof().index(), 2);
}

// The output is compared as text, so field order and form count: the root is upper-case hex, byte
// strings are base64 and the 64-bit numbers are quoted.
TEST(TxProof, JSON) {
  namespace json = engine::libs::json;
  // From tests/oracles/validator_vectors.py (txproof_json).
  const std::string want =
      R"({"root_hash":"5732471026F00AFD6C7F3D11BBEF4FC3B5E47B97A248037D33283BEE1034F2AC","data":"dHgy",)"
      R"("proof":{"total":"3","index":"1","leaf_hash":"/oM0/wOCYVahUKKYzuwrLssSPTpwn/UJoXgEupMwP+Y=",)"
      R"("aunts":["k0B+K/lMD3fpDwXFxvtZ8yVmxYVc1YrgWf0RIj6P7l0=","kZEeeUrGrPU34cHHybwk1T7GQMdPHGFOUlgccHNqc34="]}})";
  auto p = Three().Proof(1);
  EXPECT_EQ(*json::Marshal(p), want);
  TxProof back;
  ASSERT_FALSE(json::Unmarshal(want, &back));
  EXPECT_EQ(back.Data, Tx("tx2"));
  EXPECT_EQ(back.Proof, p.Proof);
  // The proof read back still verifies, so JSON keeps everything Validate needs.
  EXPECT_TRUE(back.Validate(Three().Hash()).IsAbsent());

  // An empty transaction and a proof without aunts: null data, no "aunts".
  EXPECT_EQ(*json::Marshal(TxProof{}),
            R"({"root_hash":"","data":null,"proof":{"total":"0","index":"0","leaf_hash":null}})");
  TxProof empty;
  // Fields left out of the input are no error.
  ASSERT_FALSE(json::Unmarshal(R"({"data":""})", &empty));
  EXPECT_EQ(empty.Data.size(), 0u);

  // Each input fails for its own reason: the base64 length, the JSON kind, a hex digit, and a
  // 64-bit number without quotes.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"data":"dHg"})", "illegal base64 data: bad length"},
      {R"({"data":5})", "json: cannot unmarshal number into a value of kind base64 string"},
      {R"({"root_hash":"XY"})", "invalid hex byte 0x58 at position 0"},
      {R"({"proof":{"total":3}})", R"(invalid 64-bit integer encoding "3", expected string)"},
  };
  for (const auto& c : cases) {
    TxProof got;
    EXPECT_EQ(json::Unmarshal(c.in, &got).Message(), c.err) << c.in;
  }
}

TEST(ACIResults, HashCoversOnlyCodeDataAndGas) {
  olvenar::aci::ExecTxResult a;
  a.set_code(1);
  a.set_data("\xab");
  a.set_gas_wanted(100);
  a.set_gas_used(50);
  a.set_log("log");
  a.set_info("info");
  a.set_codespace("cs");
  a.add_events()->set_type("ev");
  // With only a log set, b reduces to an empty record, yet it still counts as a leaf.
  olvenar::aci::ExecTxResult b;
  b.set_log("other");
  auto h = NewResults({a, b}).Hash();
  EXPECT_EQ(HexLower(h), "b4a4920c21e8291a4187b3086fa7996afe3262b282dd51060609b28314da2dda");
  // Only the log differs from a, so the reduced hash must stay while the hash over whole records,
  // further down, must change.
  auto a2 = a;
  a2.set_log("different");
  EXPECT_EQ(NewResults({a2, b}).Hash(), h);
  // Unreduced, the log text changes the hash.
  auto p1 = std::make_shared<olvenar::aci::ExecTxResult>(a);
  auto p2 = std::make_shared<olvenar::aci::ExecTxResult>(a2);
  EXPECT_NE(ACIResults({p1}).Hash(), ACIResults({p2}).Hash());
  EXPECT_EQ(NewResults({}).Hash(), engine::crypto::Sha256(""));
}

TEST(ACIResults, ResultsHashOfAnAnswer) {
  // tests/oracles/validator_vectors.py results_hash_5: large codes and gas,
  // negative gas, empty and non-empty data; the first vector again.
  olvenar::aci::ResponseFinalizeBlock resp;
  // Every result also gets a log and an event, which ResultsHash has to leave out.
  auto add = [&](uint32_t code, std::string data, int64_t gw, int64_t gu) {
    auto* r = resp.add_tx_results();
    r->set_code(code);
    r->set_data(std::move(data));
    r->set_gas_wanted(gw);
    r->set_gas_used(gu);
    r->set_log("not hashed");
    r->add_events()->set_type("nor this");
  };
  // The code 300 and the length 200 need two varint bytes each, -1 needs ten, and 1 << 40 needs
  // six, being 41 bits in groups of seven.
  add(300, std::string(200, 'x'), -1, int64_t{1} << 40);
  // Nothing is written for this one, so its leaf is empty.
  add(0, "", 0, 0);
  add(1, "", 5, 0);
  // A single zero byte is still data, so the field is written with length 1.
  add(0, std::string(1, '\0'), 0, -7);
  add(4294967295u, "", 0, 0);
  EXPECT_EQ(HexLower(ResultsHash(resp.tx_results())),
            "36abe3f9a1bab8756b8c7acd7ace885382207c829b482d6a18a26bfbefe778f1");
  resp.clear_tx_results();
  // The two results of the previous test once reduced, with the same expected root: the
  // hand-written encoding has to agree with the generated one.
  add(1, "\xab", 100, 50);
  add(0, "", 0, 0);
  EXPECT_EQ(HexLower(ResultsHash(resp.tx_results())),
            "b4a4920c21e8291a4187b3086fa7996afe3262b282dd51060609b28314da2dda");
  resp.clear_tx_results();
  EXPECT_EQ(ResultsHash(resp.tx_results()), engine::crypto::Sha256(""));
}

TEST(ValidatorUpdates, BothWays) {
  auto v = testutil::Val(7, 42);
  auto app = ov2pb::Validator(*v);
  EXPECT_EQ(app.address(), v->PubKey->Address().Bytes());
  EXPECT_EQ(app.power(), 42);
  auto vs = *NewValidatorSet({testutil::Val(1, 10), testutil::Val(2, 5)});
  auto ups = ov2pb::ValidatorUpdates(*vs);
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].pub_key().ed25519(), std::string(32, '\x01'));
  EXPECT_EQ(ups[1].power(), 5);
  // Zero power is accepted on the way back and kept as it is.
  ups[1].set_power(0);
  auto back = pb2ov::ValidatorUpdates(ups);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0]->Address, vs->Validators[0]->Address);
  EXPECT_EQ((*back)[1]->VotingPower, 0);
  EXPECT_TRUE(pb2ov::ValidatorUpdates({})->empty());
  olvenar::aci::ValidatorUpdate bad;
  // Five bytes where an Ed25519 public key has 32: the conversion reports an error instead of
  // returning updates.
  bad.mutable_pub_key()->set_ed25519("short");
  auto err = pb2ov::ValidatorUpdates({bad});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "invalid size for PubKeyEd25519. Got 5, expected 32");
}

TEST(SignatureCache, AddAndGet) {
  auto c = NewSignatureCache();
  EXPECT_FALSE(c.Get("sig").second);
  c.Add("sig", {"addr1", "bytes1"});
  // The same signature again replaces the entry, so the count stays at 1 and the later address is
  // returned.
  c.Add("sig", {"addr2", "bytes2"});
  EXPECT_EQ(c.Len(), 1);
  auto [v, ok] = c.Get("sig");
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.ValidatorAddress, "addr2");
  EXPECT_EQ(v.VoteSignBytes, "bytes2");
}

}  // namespace
}  // namespace engine::types
