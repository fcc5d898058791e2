// JSON texts from tests/oracles/aci_framing_vectors.py (Python's json and
// base64 modules).
#include "engine/aci/types/types.h"

#include <gtest/gtest.h>

#include "olvenar/aci/types.pb.h"
#include "olvenar/crypto/proof.pb.h"

namespace engine::aci::types {
namespace {

namespace pb = ::olvenar::aci;

// Compares the whole text, so key order, number form and the place of the null all count. The
// empty records show the defaults, and the full ones show nested records and extreme numbers.
TEST(ACIMessages, JSONFormsWriteEveryField) {
  pb::ExecTxResult code5;
  code5.set_code(5);
  pb::ResponseQuery full_query;
  full_query.set_code(3);
  full_query.set_log("l");
  full_query.set_info("i");
  // A 64-bit integer, so it is expected as the string "-1", while the 32-bit code appears as a
  // bare number.
  full_query.set_index(-1);
  full_query.set_key("k");
  // The explicit length keeps the zero byte, at which a plain C string would end. The two bytes ff
  // 00 become "/wA=" in base64.
  full_query.set_value(std::string("\xff\x00", 2));
  // With proof_ops present the null is not inserted; the empty query answer covers that branch.
  auto* op = full_query.mutable_proof_ops()->add_ops();
  op->set_type("t");
  op->set_key("k");
  op->set_data("d");
  full_query.set_height(9);
  full_query.set_codespace("sdk");
  pb::ResponseCheckTx check;
  check.set_code(1);
  check.set_data("\x01\x02");
  check.set_log("bad");
  check.set_gas_wanted(-5);
  // The largest int64 has more digits than a double can hold exactly, so the expected string shows
  // that none are lost.
  check.set_gas_used(INT64_MAX);
  auto* ev = check.add_events();
  ev->set_type("t");
  auto* attr = ev->add_attributes();
  attr->set_key("k");
  attr->set_value("v");
  attr->set_index(true);
  check.set_codespace("c");

  struct Case {
    std::string name;
    const google::protobuf::Message* msg;
    std::string json;
  } cases[] = {
      {"empty commit", &pb::ResponseCommit::default_instance(), R"({"retainHeight":"0"})"},
      {"empty attribute", &pb::EventAttribute::default_instance(), R"({"key":"","value":"","index":false})"},
      {"result with code 5", &code5,
       R"({"code":5,"data":"","log":"","info":"","gas_wanted":"0","gas_used":"0","events":[],"codespace":""})"},
      {"empty query answer", &pb::ResponseQuery::default_instance(),
       R"({"code":0,"log":"","info":"","index":"0","key":"","value":"","proofOps":null,"height":"0","codespace":""})"},
      {"full query answer", &full_query,
       R"({"code":3,"log":"l","info":"i","index":"-1","key":"aw==","value":"/wA=","proofOps":{"ops":[{"type":"t","key":"aw==","data":"ZA=="}]},"height":"9","codespace":"sdk"})"},
      {"full check answer", &check,
       R"({"code":1,"data":"AQI=","log":"bad","info":"","gas_wanted":"-5","gas_used":"9223372036854775807","events":[{"type":"t","attributes":[{"key":"k","value":"v","index":true}]}],"codespace":"c"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = MarshalJSON(*c.msg);
    // Stops before the result is dereferenced, and prints the converter's message.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.json);
    // And back to the same record.
    std::unique_ptr<google::protobuf::Message> back(c.msg->New());
    // Reads the expected text rather than the produced one, so this direction is tested
    // independently. For the empty query answer, "proofOps":null has to come back as an absent
    // record, or the serialized bytes would differ.
    ASSERT_FALSE(UnmarshalJSON(c.json, *back));
    EXPECT_EQ(back->SerializeAsString(), c.msg->SerializeAsString());
  }
}

TEST(ACIMessages, JSONReadingRefusesWhatTheRecordLacks) {
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  } cases[] = {
      {"known fields", R"({"code":2,"gas_wanted":"4"})", true},
      {"the declared name also reads", R"({"gas_used":"4","codespace":"x"})", true},
      {"unknown field", R"({"code":2,"sender":"x"})", false},
      {"malformed", R"({"code":)", false},
      {"wrong kind", R"({"code":"x"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ResponseCheckTx r;
    // Planted content that none of the texts mention, to show that reading replaces the record
    // instead of merging into it.
    r.set_log("left over");
    framework::errors::Error err = UnmarshalJSON(c.json, r);
    // An Error is false when absent, so !err means that the text was accepted.
    EXPECT_EQ(!err, c.ok) << (err ? err.Message() : "");
    // The content is checked after a successful read alone; refused texts are judged by their
    // error.
    if (c.ok) {
      EXPECT_EQ(r.log(), "");
    }
  }
}

TEST(ACIApplication, ResultTests) {
  struct Case {
    uint32_t code;
    // The code is unsigned, so UINT32_MAX stands for the top of its range and must count as a
    // failure like 1.
    bool ok;
  } codes[] = {{0, true}, {1, false}, {UINT32_MAX, false}};
  for (const Case& c : codes) {
    pb::ResponseCheckTx check;
    check.set_code(c.code);
    pb::ExecTxResult exec;
    exec.set_code(c.code);
    pb::ResponseQuery query;
    query.set_code(c.code);
    EXPECT_EQ(IsOK(check), c.ok);
    EXPECT_EQ(IsOK(exec), c.ok);
    EXPECT_EQ(IsOK(query), c.ok);
    EXPECT_EQ(IsErr(check), !c.ok);
    EXPECT_EQ(IsErr(exec), !c.ok);
    EXPECT_EQ(IsErr(query), !c.ok);
  }
  struct Status {
    int status;
    bool accepted;
    // Status 2 is neither accepted nor unknown, which shows that the two tests are not opposites.
    bool unknown;
  } statuses[] = {{0, false, true}, {1, true, false}, {2, false, false}};
  for (const Status& s : statuses) {
    SCOPED_TRACE(s.status);
    pb::ResponseProcessProposal pp;
    // Both enumerations use the same numbers for these statuses, so one integer can be cast to
    // either type.
    pp.set_status(static_cast<pb::ResponseProcessProposal::ProposalStatus>(s.status));
    pb::ResponseVerifyVoteExtension vv;
    vv.set_status(static_cast<pb::ResponseVerifyVoteExtension::VerifyStatus>(s.status));
    EXPECT_EQ(IsAccepted(pp), s.accepted);
    EXPECT_EQ(IsAccepted(vv), s.accepted);
    EXPECT_EQ(IsStatusUnknown(pp), s.unknown);
    EXPECT_EQ(IsStatusUnknown(vv), s.unknown);
  }
}

// Spells out the full name tables, so a renumbered, renamed or added value in the records makes
// this fail.
TEST(ACIApplication, EnumerationTables) {
  EXPECT_EQ(CheckTxType_name(), (EnumNames{{0, "NEW"}, {1, "RECHECK"}}));
  EXPECT_EQ(MisbehaviorType_name(), (EnumNames{{0, "UNKNOWN"}, {1, "DUPLICATE_VOTE"}, {2, "LIGHT_CLIENT_ATTACK"}}));
  EXPECT_EQ(ResponseOfferSnapshot_Result_name(),
            (EnumNames{{0, "UNKNOWN"}, {1, "ACCEPT"}, {2, "ABORT"}, {3, "REJECT"}, {4, "REJECT_FORMAT"},
                       {5, "REJECT_SENDER"}}));
  EXPECT_EQ(ResponseApplySnapshotChunk_Result_name(),
            (EnumNames{{0, "UNKNOWN"}, {1, "ACCEPT"}, {2, "ABORT"}, {3, "RETRY"}, {4, "RETRY_SNAPSHOT"},
                       {5, "REJECT_SNAPSHOT"}}));
  // One expected table serves both, as the two status enumerations declare the same three names.
  const EnumNames status{{0, "UNKNOWN"}, {1, "ACCEPT"}, {2, "REJECT"}};
  EXPECT_EQ(ResponseProcessProposal_ProposalStatus_name(), status);
  EXPECT_EQ(ResponseVerifyVoteExtension_VerifyStatus_name(), status);
  // Each value table is its name table turned round.
  std::pair<const EnumNames*, const EnumValues*> pairs[] = {
      {&CheckTxType_name(), &CheckTxType_value()},
      {&MisbehaviorType_name(), &MisbehaviorType_value()},
      {&ResponseOfferSnapshot_Result_name(), &ResponseOfferSnapshot_Result_value()},
      {&ResponseApplySnapshotChunk_Result_name(), &ResponseApplySnapshotChunk_Result_value()},
      {&ResponseProcessProposal_ProposalStatus_name(), &ResponseProcessProposal_ProposalStatus_value()},
      {&ResponseVerifyVoteExtension_VerifyStatus_name(), &ResponseVerifyVoteExtension_VerifyStatus_value()},
  };
  // Turning the value table round and comparing whole maps catches a missing entry as well as a
  // wrong number.
  for (const auto& [names, values] : pairs) {
    EnumNames inverse;
    for (const auto& [name, number] : *values) inverse.emplace(number, name);
    EXPECT_EQ(inverse, *names);
  }
  // at() throws for a name that is not there, so a lost entry cannot pass as a 0, as it could with
  // operator[].
  EXPECT_EQ(ResponseOfferSnapshot_Result_value().at("REJECT_SENDER"), 5);
  EXPECT_EQ(ResponseVerifyVoteExtension_VerifyStatus_value().at("REJECT"), 2);
  EXPECT_EQ(CheckTxType_value().at("RECHECK"), 1);
}

}  // namespace
}  // namespace engine::aci::types
