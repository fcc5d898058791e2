// Operation records, parameter overrides, the collections store decoder and
// the random accounts.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <string>
#include <vector>

#include "collections/map.h"
#include "collections/testing_fixture.h"
#include "framework/errors/panic.h"
#include "framework/types/simulation/decoder.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/types/simulation/types.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::types::simulation {
namespace {

TEST(SimPrimitives, OperationMsgJSON) {
  halvoro::bank::v1beta1::MsgSend send;
  send.set_from_address("a");
  send.set_to_address("b");
  // The encoding is 0a 01 61 12 01 62; Go-style escaping of <, > and &.
  EXPECT_EQ(NewOperationMsg(send, true, "a <b> & c").String(),
            R"({"route":"bank","name":"/halvoro.bank.v1beta1.MsgSend","comment":"a \u003cb\u003e \u0026 c",)"
            R"("ok":true,"msg":"CgFhEgFi"})");
  auto noop = NoOpMsg("auth", "/halvoro.auth.v1beta1.MsgUpdateParams", "no account");
  // NoOpMsg leaves OK at its default and Msg absent, which is where the false and the null come
  // from.
  EXPECT_EQ(noop.String(),
            R"({"route":"auth","name":"/halvoro.auth.v1beta1.MsgUpdateParams","comment":"no account",)"
            R"("ok":false,"msg":null})");
  EXPECT_EQ(noop.MustMarshal(), noop.String());
  // An empty message still has a (empty) encoding: "" rather than null.
  halvoro::bank::v1beta1::MsgSend empty;
  EXPECT_EQ(NewOperationMsg(empty, false, "").String(),
            R"({"route":"bank","name":"/halvoro.bank.v1beta1.MsgSend","comment":"","ok":false,"msg":""})");

  // The logger joins its three arguments with bars, so one string per call pins both their order
  // and their values.
  std::vector<std::string> logged;
  auto logger = [&](const std::string& route, const std::string& op, const std::string& result) {
    logged.push_back(route + "|" + op + "|" + result);
  };
  NewOperationMsg(send, true, "").LogEvent(logger);
  noop.LogEvent(logger);
  EXPECT_EQ(logged, (std::vector<std::string>{"bank|/halvoro.bank.v1beta1.MsgSend|ok",
                                              "auth|/halvoro.auth.v1beta1.MsgUpdateParams|failure"}));
}

TEST(SimPrimitives, RouteFallsBackToTypeURL) {
  // Messages whose full names have no module part: no package at all, and a
  // package whose second component is empty is impossible, so one package.
  google::protobuf::DescriptorPool pool;
  google::protobuf::FileDescriptorProto file;
  file.set_name("bare.proto");
  file.add_message_type()->set_name("Bare");
  ASSERT_NE(pool.BuildFile(file), nullptr);
  google::protobuf::FileDescriptorProto one;
  one.set_name("one.proto");
  one.set_package("solo");
  one.add_message_type()->set_name("Thing");
  ASSERT_NE(pool.BuildFile(one), nullptr);
  google::protobuf::DynamicMessageFactory factory(&pool);
  struct Case {
    std::string name, route;
  };
  // "/Bare" yields no module name, so the route falls back to the whole type URL. "/solo.Thing"
  // yields "Thing", which is not empty, so the fallback stays out of it.
  for (const auto& c : std::vector<Case>{{"Bare", "/Bare"}, {"solo.Thing", "Thing"}}) {
    const auto* d = pool.FindMessageTypeByName(c.name);
    ASSERT_NE(d, nullptr);
    std::unique_ptr<google::protobuf::Message> m(factory.GetPrototype(d)->New());
    auto op = NewOperationMsg(*m, true, "");
    EXPECT_EQ(op.Name, "/" + c.name);
    EXPECT_EQ(op.Route, c.route) << c.name;
  }
}

TEST(SimPrimitives, AppParamsOverrideOrGenerate) {
  AppParams p{{"given", "7"}, {"empty", ""}, {"bad", "\"x\""}, {"amount", "\"12\""}};
  // Both sources start from the same seed, and only r is handed to GetOrGenerate. If their next
  // draws agree afterwards, nothing was taken from r.
  Rand r(1), untouched(1);
  uint32_t v = 0;
  // The generator can only produce 1000 to 1099, so a result of 7 must have come from the
  // override.
  p.GetOrGenerate("given", &v, r, [&](Rand& rr) { v = static_cast<uint32_t>(rr.Intn(100)) + 1000; });
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(r.Uint64(), untouched.Uint64());  // no draw for a given value

  // Present without a value counts as missing, as does an absent key.
  for (std::string key : {"empty", "absent"}) {
    // The second source repeats the draw the generator should make. Equal results show that the
    // generator ran and that nothing was drawn before it.
    Rand a(2), b(2);
    int64_t w = -1;
    p.GetOrGenerate(key, &w, a, [&](Rand& rr) { w = rr.Intn(100); });
    EXPECT_EQ(w, b.Intn(100)) << key;
  }
  // The target's type picks the decoder: math::Int accepts the quoted "12", while a built-in
  // integer target would refuse a JSON string.
  math::Int amount;
  p.GetOrGenerate("amount", &amount, r, [](Rand&) {});
  EXPECT_EQ(amount.String(), "12");

  uint64_t u = 0;
  try {
    // The override is well-formed JSON of the wrong kind, a string where a number is needed.
    // DecodeInteger returns the error, and GetOrGenerate adds the key and throws, so the next line
    // is reached only if no exception came.
    p.GetOrGenerate("bad", &u, r, [](Rand&) {});
    ADD_FAILURE() << "a malformed override must stop the set-up";
  } catch (const errors::Panic& e) {
    EXPECT_NE(e.text().find("simulation parameter bad"), std::string::npos) << e.text();
  }
}

TEST(SimPrimitives, StoreDecoderFromSchema) {
  collections::testing::Fixture f;
  auto sb = f.Builder();
  // The two collections have prefixes of different lengths, the single byte 01 and the pair 02 07,
  // so the decoder cannot settle on the first byte alone.
  auto m1 = collections::NewMap(sb, 1, "alpha", collections::Uint64Key, collections::Uint64Value);
  auto m2 = collections::NewMap(sb, collections::Bytes("\x02\x07"), "beta", collections::Uint64Key,
                                collections::Uint64Value);
  auto schema = sb.Build();
  ASSERT_TRUE(schema.has_value()) << schema.error().Message();
  auto decode = NewStoreDecoderFuncFromCollectionsSchema(*schema);
  // Writes the number as eight bytes with the highest first, as the value codec expects: 5 becomes
  // seven zero bytes and then 05.
  auto val = [](uint64_t v) {
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  // After the prefix comes just one letter, and the expected text holds only the two values, so
  // the rest of the key plays no part in the output.
  auto ok = decode({std::string("\x01k", 2), val(5)}, {std::string("\x01z", 2), val(7)});
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, "5\n7");

  struct Case {
    KVPair a, b;
    std::string err;
  };
  // In the first case both keys begin with a known prefix, but not the same one. In the others the
  // first key matches no collection; a lone 02 is only half of the prefix 02 07. The two messages
  // also differ in form: the mismatch prints lower-case hex, the unexpected key upper-case.
  std::vector<Case> cases = {
      {{std::string("\x02\x07k", 3), val(1)},
       {std::string("\x01k", 2), val(1)},
       std::string("prefix mismatch, keyA has prefix 0207 (\x02\x07), but keyB does not 016b (\x01k)")},
      // Shorter than every prefix, and under none of them.
      {{std::string(""), val(1)}, {std::string("\x01", 1), val(1)}, "unexpected key  ()"},
      {{std::string("\x02", 1), val(1)}, {std::string("\x01", 1), val(1)}, std::string("unexpected key 02 (\x02)")},
      {{std::string("\x09\xab", 2), val(1)}, {std::string("\x01", 1), val(1)},
       std::string("unexpected key 09AB (\x09\xab)")},
  };
  for (const auto& c : cases) {
    auto r = decode(c.a, c.b);
    ASSERT_FALSE(r.has_value()) << c.err;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // A value the collection's codec refuses fails the decoder with its error.
  auto bad = decode({std::string("\x01k", 2), "short"}, {std::string("\x01z", 2), val(7)});
  // "short" has five bytes where the value codec needs eight. The second value is good, so the
  // failure comes from the first alone.
  EXPECT_FALSE(bad.has_value());
}

TEST(SimPrimitives, AccountsAndLookups) {
  Rand a(77), b(77);
  auto accs = RandomAccounts(a, 3);
  auto again = RandomAccounts(b, 3);
  ASSERT_EQ(accs.size(), 3u);
  for (size_t i = 0; i < accs.size(); ++i) {
    EXPECT_EQ(accs[i].AddressBech32, again[i].AddressBech32);  // same seed, same accounts
    EXPECT_EQ(accs[i].Address.Bytes(), accs[i].PubKey->Address());
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // text begins with the prefix.
    EXPECT_EQ(accs[i].AddressBech32.rfind("halvoro1", 0), 0u);
    EXPECT_TRUE(accs[i].Equals(again[i]));
  }
  EXPECT_FALSE(accs[0].Equals(accs[1]));
  auto [found, ok] = FindAccount(accs, accs[2].Address);
  EXPECT_TRUE(ok);
  EXPECT_EQ(found.AddressBech32, accs[2].AddressBech32);
  // None of the accounts has an address of twenty 01 bytes. The second result is the found flag,
  // so false means there was no match, and the account returned with it has an empty address.
  auto [none, missing] = FindAccount(accs, AccAddress(std::string(20, '\x01')));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(none.Address.Empty());

  // The twin source shows that RandomAcc takes its index from one Intn over the number of
  // accounts, as the very first draw.
  Rand r(5), ref(5);
  auto [pick, idx] = RandomAcc(r, accs);
  EXPECT_EQ(idx, ref.Intn(3));
  EXPECT_EQ(pick.AddressBech32, accs[static_cast<size_t>(idx)].AddressBech32);
}

}  // namespace
}  // namespace framework::types::simulation
