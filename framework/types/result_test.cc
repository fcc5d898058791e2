/*
 * Exercises the builders, the log parser, the text forms and the unpacking of results, then the
 * block conversion. Small fakes stand in for a transaction and an unpacker, so the unpacking tests
 * need no registered types. Most cases check both a filled answer and what missing or malformed
 * input gives.
 */
#include "framework/types/result.h"

#include <gtest/gtest.h>

#include "framework/types/result_block.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "olvenar/types/block.pb.h"

namespace framework::types {
namespace {

std::shared_ptr<const google::protobuf::Message> CoinMsg() {
  auto c = std::make_shared<halvoro::base::v1beta1::Coin>();
  c->set_denom("a");
  c->set_amount("1");
  return c;
}

TEST(WrapServiceResult, HandlerErrorWins) {
  auto boom = errors::New("boom");
  // The handler's error has to win with a response and without one; the null case would otherwise
  // surface the packing error checked below.
  for (auto resp : {CoinMsg(), std::shared_ptr<const google::protobuf::Message>()}) {
    auto r = WrapServiceResult(nullptr, resp, boom);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), boom);
  }
  auto none = WrapServiceResult(nullptr, nullptr, errors::Error());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(),
            "expecting non nil value to create a new Any, failed packing protobuf message to Any");
}

TEST(WrapServiceResult, CarriesAllEventsOfTheManager) {
  EventManager em;
  em.EmitEvent(NewEvent("first"));
  em.EmitEvent(NewEvent("second"));
  em.EmitEvent(NewEvent("handler"));
  auto r = WrapServiceResult(&em, CoinMsg(), errors::Error());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Events.size(), 3u);
  EXPECT_EQ(r->Events[2].Type, "handler");
  // Two length-prefixed protobuf fields: tag 0x0a, length 1, "a", then tag 0x12, length 1, "1",
  // six bytes in all. The literal is split because "\x01a" would be read as one longer hex escape.
  EXPECT_EQ(r->Data, std::string("\x0a\x01" "a" "\x12\x01" "1", 6));
  ASSERT_EQ(r->MsgResponses.size(), 1u);
  EXPECT_EQ(r->MsgResponses[0].TypeUrl, "/halvoro.base.v1beta1.Coin");
  EXPECT_TRUE(r->Log.empty());
  EXPECT_EQ(r->GetEvents(), r->Events);
  // Without a manager the events are left empty and the call still succeeds.
  EXPECT_TRUE(WrapServiceResult(nullptr, CoinMsg(), errors::Error())->Events.empty());
}

TEST(NewResponseResultTx, FillsFromResult) {
  EXPECT_FALSE(NewResponseResultTx(nullptr, nullptr, "").has_value());
  ResultTx res;
  res.Hash = "\xab\x01";
  res.Height = 9;
  res.TxResult.Code = 5;
  res.TxResult.Codespace = "sdk";
  res.TxResult.Data = "\x0a\xff";
  res.TxResult.Log = "out of gas";
  res.TxResult.GasWanted = 10;
  res.TxResult.GasUsed = 11;
  res.TxResult.Events = {NewEvent("e")};
  auto tx = std::make_shared<Any>();
  tx->TypeUrl = "/x";
  auto r = NewResponseResultTx(&res, tx, "2024-03-05T06:07:08Z");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->TxHash, "AB01");
  EXPECT_EQ(r->Data, "0AFF");
  EXPECT_EQ(r->RawLog, "out of gas");
  EXPECT_FALSE(r->Logs.has_value());  // plain text is not JSON
  EXPECT_EQ(r->Height, 9);
  EXPECT_EQ(r->Code, 5u);
  EXPECT_EQ(r->GasUsed, 11);
  EXPECT_EQ(r->Tx, tx);
  EXPECT_EQ(r->Timestamp, "2024-03-05T06:07:08Z");
  EXPECT_EQ(r->Events.size(), 1u);
  EXPECT_FALSE(r->Empty());
  // The Any was set by hand and never went through an unpacker, so its cache is empty.
  EXPECT_EQ(r->GetTx(), nullptr);  // nothing unpacked

  // One log with one event and one attribute takes the parser through every nesting level; the
  // same text is also the form String writes.
  res.TxResult.Log = R"([{"msg_index":1,"log":"ok","events":[{"type":"t","attributes":[{"key":"k","value":"v"}]}]}])";
  r = NewResponseResultTx(&res, nullptr, "");
  ASSERT_TRUE(r->Logs.has_value());
  EXPECT_EQ(*r->Logs, (ACIMessageLogs{{1, "ok", {{"t", {{"k", "v"}}}}}}));
  EXPECT_EQ(r->GetTx(), nullptr);
}

TEST(NewResponseFormatBroadcastTx, FillsOnlyBroadcastFields) {
  EXPECT_FALSE(NewResponseFormatBroadcastTx(nullptr).has_value());
  // Filled by position: Code, Data, Log, Codespace, Hash.
  ResultBroadcastTx res{3, "\x01", "[]", "cs", "\xff"};
  auto r = NewResponseFormatBroadcastTx(&res);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Code, 3u);
  EXPECT_EQ(r->Data, "01");
  EXPECT_EQ(r->TxHash, "FF");
  EXPECT_EQ(r->RawLog, "[]");
  // "[]" must give a list that is present and empty, not an absent one.
  ASSERT_TRUE(r->Logs.has_value());
  EXPECT_TRUE(r->Logs->empty());
  EXPECT_EQ(r->Height, 0);
}

TEST(ACIMessageLogs, ParseRejectsWrongShapes) {
  // "{}" and "[1]" fail on the kind of the list and of its entry. -1 fails the digit test, while
  // 4294967296 has an allowed length but is one above the uint32 maximum. The last two are not
  // JSON at all.
  for (const char* bad : {"{}", "[1]", R"([{"msg_index":-1}])", R"([{"msg_index":4294967296}])",
                          R"([{"log":5}])", R"([{"events":{}}])", "[", "not json"}) {
    EXPECT_FALSE(ParseACIMessageLogs(bad).has_value()) << bad;
  }
  // Null is a successful parse that holds no list, unlike the failures above.
  EXPECT_FALSE(ParseACIMessageLogs("null").value().has_value());
}

TEST(TextForms, LogsGasResultAndResponse) {
  EXPECT_EQ(String(std::optional<ACIMessageLogs>()), "");
  EXPECT_EQ(String(std::optional<ACIMessageLogs>(ACIMessageLogs{{0, "l", {{"t", {{"k", "v"}}}}}})),
            R"([{"msg_index":0,"log":"l","events":[{"type":"t","attributes":[{"key":"k","value":"v"}]}]}])");
  // Keys come out sorted, so used precedes wanted, and the numbers are quoted because protobuf
  // JSON writes 64-bit integers as strings.
  EXPECT_EQ((GasInfo{5, 3}).String(), "gas_used: \"3\"\ngas_wanted: \"5\"\n");

  Result r;
  r.Log = "done";
  r.Events = {NewEvent("e", {NewAttribute("k", "v")})};
  EXPECT_EQ(r.String(),
            "data: \"\"\nevents:\n- attributes:\n  - index: false\n    key: k\n    value: v\n  type: e\nlog: done\n"
            "msg_responses: []\n");

  TxResponse t;
  t.TxHash = "AB";
  std::string s = t.String();
  EXPECT_NE(s.find("txhash: AB\n"), std::string::npos) << s;
  // Logs is absent here, yet the text shows an empty list: the protobuf field is repeated and
  // cannot tell the two apart.
  EXPECT_NE(s.find("logs: []\n"), std::string::npos) << s;
  // A packed transaction of an unknown type cannot be written: empty text.
  t.Tx = std::make_shared<Any>();
  t.Tx->TypeUrl = "/no.such.Tx";
  t.Tx->Value = "x";
  // The whole text is lost, the hash included, not only the tx field.
  EXPECT_EQ(t.String(), "");
}

class FakeTx final : public HasMsgs {
 public:
  std::vector<std::shared_ptr<const google::protobuf::Message>> GetMsgs() const override { return {}; }
};

// Records each interface name it is asked for, refuses the type URL "/bad" and caches a FakeTx for
// any other.
class FakeUnpacker final : public codec::types::AnyUnpacker {
 public:
  errors::Error UnpackAny(Any& any, std::string_view iface) const override {
    seen.push_back(std::string(iface));
    if (any.TypeUrl == "/bad") return errors::New("no implementation");
    any.SetCachedValue(std::make_shared<FakeTx>());
    return errors::Error();
  }
  // Mutable because UnpackAny is const and still has to record its calls.
  mutable std::vector<std::string> seen;
};

TEST(TxResponse, UnpackInterfacesAndGetTx) {
  FakeUnpacker u;
  TxResponse none;
  // A false Error means success; the empty list of calls shows that the unpacker was not reached
  // without a Tx.
  EXPECT_FALSE(none.UnpackInterfaces(u));
  EXPECT_TRUE(u.seen.empty());
  EXPECT_TRUE(none.Empty());

  TxResponse t;
  t.Tx = std::make_shared<Any>();
  t.Tx->TypeUrl = "/tx";
  ASSERT_FALSE(t.UnpackInterfaces(u));
  EXPECT_NE(t.GetTx(), nullptr);

  SearchTxsResult page;
  // The copy of t shares its Any. The second entry has no Tx and is passed over, so the page's
  // error comes from the third.
  page.Txs = {std::make_shared<TxResponse>(t), std::make_shared<TxResponse>(), std::make_shared<TxResponse>()};
  page.Txs[2]->Tx = std::make_shared<Any>();
  page.Txs[2]->Tx->TypeUrl = "/bad";
  auto err = page.UnpackInterfaces(u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no implementation");
}

}  // namespace
}  // namespace framework::types

namespace framework::types {
namespace {

TEST(NewResponseResultBlock, ConvertsTheBlockOrGivesNone) {
  EXPECT_EQ(NewResponseResultBlock(nullptr, ""), nullptr);
  ResultBlock res;
  EXPECT_EQ(NewResponseResultBlock(&res, ""), nullptr);

  engine::types::Txs txs{engine::types::Tx("a"), engine::types::Tx("b")};
  auto commit = std::make_shared<engine::types::Commit>();
  commit->Height = 1;
  res.Block = engine::types::MakeBlock(2, txs, commit, {});
  res.Block->Header.ChainID = "c";
  auto pb = NewResponseResultBlock(&res, "2024-01-01T00:00:00Z");
  ASSERT_NE(pb, nullptr);
  // Comparing serialised bytes checks the whole block at once; the lines after it confirm that the
  // parts set above are really there.
  EXPECT_EQ(pb->SerializeAsString(), res.Block->ToProto()->SerializeAsString());
  EXPECT_EQ(pb->header().chain_id(), "c");
  EXPECT_EQ(pb->data().txs_size(), 2);
  EXPECT_TRUE(pb->has_evidence());
  EXPECT_EQ(pb->last_commit().height(), 1);

  // A header time the block's encoding cannot hold: none, not a failure.
  res.Block->Header.Time = core::Time::Unix(-62135596801, 0);
  // The time is one second before 0001-01-01T00:00:00Z, the earliest a protobuf Timestamp allows,
  // so ToProto fails and the builder turns that into null.
  EXPECT_EQ(NewResponseResultBlock(&res, ""), nullptr);
}

}  // namespace
}  // namespace framework::types
