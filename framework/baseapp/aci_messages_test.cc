// The interface records against bytes written field by field by
// tests/oracles/aci_message_vectors.py (its output, aci_message_vectors.txt,
// copied here).
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "framework/core/bytes.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::baseapp {
namespace {

namespace aci = ::olvenar::aci;

// Serialises with a fixed order for map entries, so that equal messages give equal bytes and can
// be compared with a fixed string.
std::string Det(const google::protobuf::Message& m) {
  std::string out;
  {
    // The streams live in a scope of their own: the coded stream hands back its unused buffer only
    // when destroyed, so the string has its final length only after the closing brace.
    google::protobuf::io::StringOutputStream raw(&out);
    google::protobuf::io::CodedOutputStream coded(&raw);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

// Nested in several of the records below, where its 20 bytes show up as 0a08 and "transfer", then
// 1208 and the attribute.
aci::Event Ev() {
  aci::Event e;
  e.set_type("transfer");
  auto* a = e.add_attributes();
  a->set_key("k");
  a->set_value("v");
  a->set_index(true);
  return e;
}

// A template because ResponseCheckTx and ExecTxResult are unrelated types with the same setters.
// Both are expected to give identical bytes, so a field number that differs in just one of them
// shows up.
template <typename R>
void FillResult(R& r) {
  r.set_code(5);
  r.set_data("d");
  r.set_log("l");
  r.set_info("i");
  r.set_gas_wanted(7);
  r.set_gas_used(3);
  *r.add_events() = Ev();
  r.set_codespace("sdk");
}

aci::Validator Val() {
  aci::Validator v;
  v.set_address(std::string(20, '\x01'));
  // Power is field 3, not 2: after the 20 address bytes the record ends in 180a, tag 0x18 and the
  // value 10.
  v.set_power(10);
  return v;
}

// Seconds and nanos differ, so swapping them would show: the bytes are 0864 for 100 and 1005 for
// 5.
void Time(google::protobuf::Timestamp* t) {
  t->set_seconds(100);
  t->set_nanos(5);
}

aci::Misbehavior Mis() {
  aci::Misbehavior m;
  m.set_type(aci::DUPLICATE_VOTE);
  *m.mutable_validator() = Val();
  m.set_height(4);
  Time(m.mutable_time());
  m.set_total_voting_power(30);
  return m;
}

TEST(ACIMessages, FieldNumbersMatchTheHandWrittenBytes) {
  aci::ResponseCheckTx check;
  FillResult(check);
  aci::ExecTxResult exec;
  FillResult(exec);
  aci::TxResult txr;
  txr.set_height(9);
  txr.set_index(2);
  txr.set_tx("x");
  // Only the code is set, so the nested result shrinks to 0801 and the whole field to 22020801.
  // Unset fields write nothing.
  txr.mutable_result()->set_code(1);
  aci::ValidatorUpdate vu;
  // The key sits in a message of its own, hence two length prefixes: 0a22 for the 34 bytes of the
  // key message and 0a20 for the 32 key bytes inside it.
  vu.mutable_pub_key()->set_ed25519(std::string(32, '\x02'));
  vu.set_power(5);
  aci::VoteInfo vote;
  *vote.mutable_validator() = Val();
  vote.set_block_id_flag(olvenar::types::BLOCK_ID_FLAG_COMMIT);
  aci::CommitInfo commit;
  commit.set_round(1);
  *commit.add_votes() = vote;
  aci::RequestFinalizeBlock fin;
  fin.add_txs("a");
  // Two entries show that a repeated field writes its tag once for each: 0a0161, then 0a0162.
  fin.add_txs("b");
  *fin.mutable_decided_last_commit() = commit;
  *fin.add_misbehavior() = Mis();
  fin.set_hash("hash");
  fin.set_height(3);
  Time(fin.mutable_time());
  fin.set_next_validators_hash("nvh");
  fin.set_proposer_address("prop");
  aci::ResponseFinalizeBlock fres;
  *fres.add_events() = Ev();
  *fres.add_tx_results() = exec;
  *fres.add_validator_updates() = vu;
  fres.mutable_consensus_param_updates()->mutable_block()->set_max_bytes(1);
  // A negative int64 takes the full ten bytes of a varint, here 10 followed by nine ff and 01. The
  // query's index of -1 below does the same.
  fres.mutable_consensus_param_updates()->mutable_block()->set_max_gas(-1);
  fres.set_app_hash("apphash");
  aci::ResponseCommit rc;
  // The whole record is 1805, so this is field 3 although nothing comes before it.
  rc.set_retain_height(5);
  aci::Snapshot snap;
  snap.set_height(1);
  snap.set_format(2);
  snap.set_chunks(3);
  snap.set_hash("h");
  snap.set_metadata("m");
  aci::ResponseQuery q;
  q.set_code(1);
  q.set_log("log");
  q.set_info("info");
  q.set_index(-1);
  q.set_key("key");
  q.set_value("value");
  auto* op = q.mutable_proof_ops()->add_ops();
  op->set_type("t");
  op->set_key("k");
  op->set_data("d");
  q.set_height(7);
  q.set_codespace("cs");
  aci::RequestPrepareProposal prep;
  // Needs a varint of two bytes, low seven bits first: 1000 is 7 * 128 + 104, which gives e8 07.
  prep.set_max_tx_bytes(1000);
  prep.add_txs("a");
  prep.mutable_local_last_commit()->set_round(1);
  auto* ev = prep.mutable_local_last_commit()->add_votes();
  *ev->mutable_validator() = Val();
  // The votes of a proposal carry an extension and its signature, so the flag is field 5 here
  // (2802), while in the plain VoteInfo it is field 3 (1802).
  ev->set_vote_extension("ext");
  ev->set_extension_signature("sig");
  ev->set_block_id_flag(olvenar::types::BLOCK_ID_FLAG_COMMIT);
  *prep.add_misbehavior() = Mis();
  prep.set_height(3);
  Time(prep.mutable_time());
  prep.set_next_validators_hash("nvh");
  prep.set_proposer_address("prop");
  aci::ResponseApplySnapshotChunk apply;
  apply.set_result(aci::ResponseApplySnapshotChunk::RETRY);
  apply.add_refetch_chunks(1);
  // The chunk numbers are packed into one field: 1203 announces three bytes, 01 for the first
  // number and ac02 for 300.
  apply.add_refetch_chunks(300);
  apply.add_reject_senders("peer");

  // Named so that it outlives the table below, which keeps references; the attribute case refers
  // to a part inside this event.
  const aci::Event event = Ev();
  const aci::Validator val = Val();
  const aci::Misbehavior mis = Mis();
  struct Case {
    const char* name;
    const google::protobuf::Message& msg;
    const char* hex;
  } cases[] = {
      {"EventAttribute", event.attributes(0), "0a016b1201761801"},
      {"Event", event, "0a087472616e7366657212080a016b1201761801"},
      {"ResponseCheckTx", check, "08051201641a016c220169280730033a140a087472616e7366657212080a016b1201761801420373646b"},
      {"ExecTxResult", exec, "08051201641a016c220169280730033a140a087472616e7366657212080a016b1201761801420373646b"},
      {"TxResult", txr, "080910021a017822020801"},
      {"Validator", val, "0a140101010101010101010101010101010101010101180a"},
      {"ValidatorUpdate", vu, "0a220a2002020202020202020202020202020202020202020202020202020202020202021005"},
      {"VoteInfo", vote, "0a180a140101010101010101010101010101010101010101180a1802"},
      {"CommitInfo", commit, "0801121c0a180a140101010101010101010101010101010101010101180a1802"},
      {"Misbehavior", mis, "080112180a140101010101010101010101010101010101010101180a1804220408641005281e"},
      {"RequestFinalizeBlock", fin, "0a01610a016212200801121c0a180a140101010101010101010101010101010101010101180a18021a26080112180a140101"
       "010101010101010101010101010101010101180a1804220408641005281e22046861736828033204086410053a036e766842"
       "0470726f70"},
      {"ResponseFinalizeBlock", fres, "0a140a087472616e7366657212080a016b1201761801122a08051201641a016c220169280730033a140a087472616e736665"
       "7212080a016b1201761801420373646b1a260a220a2002020202020202020202020202020202020202020202020202020202"
       "020202021005220f0a0d080110ffffffffffffffffff012a0761707068617368"},
      {"ResponseCommit", rc, "1805"},
      {"Snapshot", snap, "0801100218032201682a016d"},
      {"ResponseQuery", q, "08011a036c6f672204696e666f28ffffffffffffffffff0132036b65793a0576616c7565420b0a090a017412016b1a016448"
       "0752026373"},
      {"RequestPrepareProposal", prep, "08e8071201611a2a080112260a180a140101010101010101010101010101010101010101180a1a0365787422037369672802"
       "2226080112180a140101010101010101010101010101010101010101180a1804220408641005281e28033204086410053a03"
       "6e7668420470726f70"},
      {"ResponseApplySnapshotChunk", apply, "0803120301ac021a0470656572"},
  };
  // A mismatch does not stop the loop, and the case's name is printed with it, so one run shows
  // every record that differs.
  for (const Case& c : cases) EXPECT_EQ(core::HexLower(Det(c.msg)), c.hex) << c.name;
}

}  // namespace
}  // namespace framework::baseapp
