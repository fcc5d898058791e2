// Each record's JSON against the golden text that
// testdata/make_results_golden.py computes from the same inputs.
#include "engine/rpc/core/types/responses.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/tx.h"

namespace engine::rpc::core::types {
namespace {

// Each line holds a record name, a tab and its JSON. The split is at the first tab, so a later one
// stays in the value, and a line without a tab is skipped. A file that cannot be opened gives an
// empty map rather than an error, which the caller has to check.
std::map<std::string, std::string> LoadGolden() {
  std::map<std::string, std::string> out;
  std::ifstream in(QV_RPC_RESULTS_GOLDEN);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// Builds the string byte by byte, so a zero byte does not end it and values above 0x7F can be
// written as plain ints.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The key is the bytes 1 to 32, the length of an ed25519 public key. Being fixed, it gives the
// same address on every run, which the goldens depend on.
engine::crypto::PubKeyPtr TestPub() {
  std::string k;
  for (int i = 1; i <= 32; ++i) k.push_back(static_cast<char>(i));
  return *engine::crypto::ed25519::PubKeyFromBytes(k);
}

// These values are also inputs of the golden script, so a change here needs the same change there.
// The first member of Other is TxIndex, which the read-back test expects to be "on".
NodeInfo TestNodeInfo() {
  NodeInfo n;
  n.Info.ProtocolVersion = {8, 11, 0};
  n.Info.DefaultNodeID = std::string(40, 'a');
  n.Info.ListenAddr = "tcp://0.0.0.0:26656";
  n.Info.Network = "test-chain";
  n.Info.Version = "0.39.0";
  n.Info.Channels = HexBytes(Bytes({0x40, 0x20}));
  n.Info.Moniker = "node0";
  n.Info.Other = {"on", "tcp://127.0.0.1:26657"};
  return n;
}

ValidatorInfo TestValidatorInfo() {
  auto pub = TestPub();
  return ValidatorInfo{pub->Address(), pub, 10};
}

olvenar::aci::ExecTxResult AppResult() {
  olvenar::aci::ExecTxResult r;
  auto* ev = r.add_events();
  ev->set_type("app");
  auto* a = ev->add_attributes();
  a->set_key("key");
  a->set_value("k");
  a->set_index(true);
  return r;
}

// Hash is computed from the same bytes that go into Tx. The proof is for index 0 of a list holding
// just this transaction, and Proof stays unset unless asked for.
ResultTx TestTx(bool proof) {
  const engine::types::Tx tx(std::string("k=v"));
  ResultTx r;
  r.Hash = HexBytes(tx.Hash());
  r.Height = 3;
  r.TxResult = {AppResult()};
  r.Tx = tx;
  if (proof) r.Proof = engine::types::Txs{tx}.Proof(0);
  return r;
}

// A failed encoding is recorded without stopping the test. The empty string returned then differs
// from the expected JSON too, so the failure also shows under the record's name.
template <typename T>
std::string Encode(const T& v) {
  auto enc = json::Marshal(v);
  EXPECT_TRUE(enc.has_value()) << enc.error().Message();
  return enc ? *enc : std::string();
}

TEST(RPCResults, EveryRecordMatchesItsGolden) {
  RegisterResultJSONTypes();
  const auto golden = LoadGolden();
  // Without this stop a missing file would skip the comparison loop and show only as a size
  // mismatch at the end.
  ASSERT_FALSE(golden.empty()) << "no golden file at " << QV_RPC_RESULTS_GOLDEN;
  const engine::types::Tx tx(std::string("k=v"));
  const HexBytes blockHash(std::string(32, static_cast<char>(0xAB)));
  std::map<std::string, std::string> got;

  ResultStatus empty;
  empty.NodeInfo = TestNodeInfo();
  empty.SyncInfo.LatestBlockTime = framework::core::Time::Unix(0, 0);
  empty.SyncInfo.EarliestBlockTime = framework::core::Time::Unix(0, 0);
  empty.ValidatorInfo = TestValidatorInfo();
  got["status_empty"] = Encode(empty);

  ResultStatus half = empty;
  // The latest block time is 1700000000 s plus 500000000 ns, so half a second must appear as a
  // fraction, while the earliest time has none. One record thus covers both forms.
  half.SyncInfo = SyncInfo{blockHash, HexBytes(Bytes({1, 2})), 7, framework::core::Time::Unix(1700000000, 500000000),
                           blockHash, HexBytes(Bytes({1, 2})), 1, framework::core::Time::Unix(1700000000, 0), true};
  got["status_half_second"] = Encode(half);

  ResultNetInfo net{true, {"Listener(@127.0.0.1:26656)"}, 0, std::vector<Peer>{}};
  got["net_info_empty"] = Encode(net);

  got["broadcast_tx"] = Encode(ResultBroadcastTx{0, {}, "", "", HexBytes(tx.Hash())});

  // Only the check answer and the hash are filled. TxResult and Height keep their defaults, so the
  // golden also fixes how an unfilled result is written.
  ResultBroadcastTxCommit refused;
  refused.CheckTx.Msg.set_code(5);
  refused.CheckTx.Msg.set_log("refused");
  refused.CheckTx.Msg.set_codespace("app");
  refused.Hash = HexBytes(tx.Hash());
  got["broadcast_tx_commit_refused"] = Encode(refused);

  ResultCheckTx check;
  check.Msg.set_data("ok");
  check.Msg.set_gas_wanted(1);
  got["check_tx"] = Encode(check);

  got["tx_no_proof"] = Encode(TestTx(false));
  got["tx_with_proof"] = Encode(TestTx(true));

  // With nullopt there is no transaction list at all, which is a different state from a list that
  // is present, as in the next record.
  got["unconfirmed_count_only"] = Encode(ResultUnconfirmedTxs{2, 2, 6, std::nullopt});
  got["unconfirmed_list"] = Encode(ResultUnconfirmedTxs{1, 2, 6, std::vector<engine::types::Tx>{tx}});
  got["genesis_chunk"] = Encode(ResultGenesisChunk{0, 1, "eyJhIjoxfQ=="});
  got["health"] = Encode(ResultHealth{});
  got["dial_seeds"] = Encode(ResultDialSeeds{"Dialing seeds in progress. See /net_info for details"});
  got["broadcast_evidence"] = Encode(ResultBroadcastEvidence{std::string(32, '\x07')});

  ResultBlockResults br;
  br.Height = 4;
  br.TxsResults.push_back({AppResult()});
  olvenar::aci::Event be;
  be.set_type("block");
  auto* a = be.add_attributes();
  a->set_key("k");
  a->set_value("v");
  a->set_index(true);
  br.FinalizeBlockEvents.push_back({be});
  br.AppHash = Bytes({1, 2});
  got["block_results"] = Encode(br);

  auto pub = TestPub();
  auto val = std::make_shared<engine::types::Validator>();
  val->Address = pub->Address();
  val->PubKey = pub;
  val->VotingPower = 10;
  got["validators"] = Encode(ResultValidators{11, {val}, 1, 1});

  ResultACIInfo info;
  info.Response.Msg.set_data("kv");
  info.Response.Msg.set_version("1.0");
  info.Response.Msg.set_app_version(1);
  info.Response.Msg.set_last_block_height(5);
  info.Response.Msg.set_last_block_app_hash(Bytes({1, 2}));
  got["aci_info"] = Encode(info);

  ResultEvent ev;
  ev.Query = "ov.event='Tx'";
  ev.Events = {{"ov.event", {"Tx"}}, {"tx.hash", {HexBytes(tx.Hash()).String()}}};
  got["event_tx_hash_only"] = Encode(ev);

  // The loop runs over the goldens, so a golden without a record stops the test. The contains
  // check has to come first, because got[name] would insert an empty entry for a missing name.
  for (const auto& [name, want] : golden) {
    ASSERT_TRUE(got.contains(name)) << name;
    EXPECT_EQ(got[name], want) << name;
  }
  // Covers the other direction: every golden name is in got by now, so equal sizes mean that no
  // record was encoded without a golden.
  EXPECT_EQ(got.size(), golden.size());
}

// The rules the goldens do not spell out one by one.
TEST(RPCResults, EdgeCases) {
  // check_tx answers the bare application record: its first member is code.
  EXPECT_EQ(Encode(ResultCheckTx{}).rfind("{\"code\":0,", 0), 0u);
  // Without proof no "proof" member at all.
  EXPECT_EQ(Encode(TestTx(false)).find("\"proof\""), std::string::npos);
  // Counts are strings, listening a bare boolean.
  const std::string net = Encode(ResultNetInfo{false, {}, 0, std::vector<Peer>{}});
  EXPECT_NE(net.find("\"n_peers\":\"0\""), std::string::npos) << net;
  EXPECT_NE(net.find("\"listening\":false"), std::string::npos) << net;
  // The empty records.
  for (const std::string& s : {Encode(ResultSubscribe{}), Encode(ResultUnsubscribe{}),
                               Encode(ResultUnsafeFlushMempool{}), Encode(ResultHealth{})}) {
    EXPECT_EQ(s, "{}");
  }
}

TEST(RPCResults, TxIndexEnabledOnlyForExactlyOn) {
  struct Case {
    std::string value;
    bool want;
  };
  // "ON" guards against a comparison that ignores case, "off" against one that accepts whatever is
  // not empty.
  for (const Case& c : {Case{"on", true}, Case{"off", false}, Case{"", false}, Case{"ON", false}}) {
    ResultStatus st;
    st.NodeInfo.Info.Other.TxIndex = c.value;
    EXPECT_EQ(TxIndexEnabled(&st), c.want) << c.value;
  }
  EXPECT_FALSE(TxIndexEnabled(nullptr));
}

// The goldens check encoding only; this decodes what was encoded. Unmarshal returns an error that
// is true on failure, hence ASSERT_FALSE around it.
TEST(RPCResults, NodeInfoAndCheckTxReadBack) {
  auto enc = json::Marshal(TestNodeInfo());
  ASSERT_TRUE(enc.has_value());
  NodeInfo back;
  ASSERT_FALSE(json::Unmarshal(*enc, &back));
  EXPECT_EQ(back.Info.Moniker, "node0");
  EXPECT_EQ(back.Info.Channels.Bytes(), Bytes({0x40, 0x20}));
  EXPECT_EQ(back.Info.Other.TxIndex, "on");

  ResultBroadcastTxCommit c;
  // Code 3 and height 9 differ from the zero defaults, so a decoder that dropped either field
  // would be noticed.
  c.CheckTx.Msg.set_code(3);
  c.Height = 9;
  auto cenc = json::Marshal(c);
  ASSERT_TRUE(cenc.has_value());
  ResultBroadcastTxCommit cback;
  ASSERT_FALSE(json::Unmarshal(*cenc, &cback));
  EXPECT_EQ(cback.CheckTx.Msg.code(), 3u);
  EXPECT_EQ(cback.Height, 9);
}

}  // namespace
}  // namespace engine::rpc::core::types
