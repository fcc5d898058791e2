// Schema building and genesis JSON.
#include <gtest/gtest.h>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/testing_fixture.h"
#include "core/genesis/genesis.h"

namespace collections {
namespace {

namespace cg = ::core::genesis;

// Each block takes its own builder, because a recorded problem stays in the builder and a
// successful Build uses it up.
TEST(SchemaGenesis, BuildProblems) {
  testing::Fixture f;
  {
    auto sb = f.Builder();
    NewMap(sb, 1, "a", Uint64Key, Uint64Value);
    // Prefix 1 is the single byte 0x01, which begins 0x01 0x02. The two differ, so neither counts
    // as taken when registered, and only the check in Build refuses them.
    NewMap(sb, Bytes("\x01\x02"), "b", Uint64Key, Uint64Value);
    auto s = sb.Build();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "schema has overlapping prefixes 0x0102 and 0x01");
  }
  {
    auto sb = f.Builder();
    NewMap(sb, 1, "a", Uint64Key, Uint64Value);
    NewMap(sb, 1, "b", Uint64Key, Uint64Value);
    EXPECT_EQ(sb.Build().error().Message(), "prefix [1] already taken within schema");
  }
  for (std::string bad : {"1abc", "a-b", ""}) {
    auto sb = f.Builder();
    NewMap(sb, 1, bad, Uint64Key, Uint64Value);
    EXPECT_EQ(sb.Build().error().Message(), "name must match regex [A-Za-z][A-Za-z0-9_]*, got " + bad);
  }
  {
    auto sb = f.Builder();
    NewMap(sb, 1, "A_1", Uint64Key, Uint64Value);
    EXPECT_TRUE(sb.Build());
  }
  {
    auto sb = f.Builder();
    NewMap(sb, 1, "a", Uint64Key, Uint64Value);
    // Two problems in one builder: the name a comes back under the new prefix 2, then d repeats
    // the prefix of c. The joined message lists them in the order of registration.
    NewMap(sb, 2, "a", Uint64Key, Uint64Value);
    NewMap(sb, Bytes("\x03\x04"), "c", Uint64Key, Uint64Value);
    NewMap(sb, Bytes("\x03\x04"), "d", Uint64Key, Uint64Value);
    auto s = sb.Build();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "name a already taken within schema\nprefix [3 4] already taken within schema");
    // The builder is unchanged by a failed Build; a successful one uses it up.
    EXPECT_FALSE(sb.Build());
  }
  {
    auto sb = f.Builder();
    ASSERT_TRUE(sb.Build());
    EXPECT_THROW((void)sb.Build(), errors::Panic);
    // NewMap registers the map with the builder, so making a collection after a successful Build
    // is what panics.
    EXPECT_THROW(NewMap(sb, 1, "late", Uint64Key, Uint64Value), errors::Panic);
  }
}

TEST(SchemaGenesis, JoinedErrorsStayInTheChain) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto e1 = errors::New("first");
  auto e2 = errors::New("second");
  sb.AppendError(e1);
  sb.AppendError(e2);
  auto s = sb.Build();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "first\nsecond");
  // Joining keeps the errors themselves and not just their text, so callers can still match either
  // one.
  EXPECT_TRUE(errors::Is(s.error(), e1));
  EXPECT_TRUE(errors::Is(s.error(), e2));
}

TEST(SchemaGenesis, OrderAndDefaults) {
  testing::Fixture f;
  auto sb = f.Builder();
  NewMap(sb, 1, "params", Uint64Key, Uint64Value);
  NewMap(sb, 2, "Zeta", Uint64Key, Uint64Value);
  NewMap(sb, 3, "balances", Uint64Key, Uint64Value);
  auto schema = sb.Build();
  ASSERT_TRUE(schema);
  std::vector<std::string> names;
  for (const auto& c : schema->ListCollections()) names.push_back(c->GetName());
  // Registration order and prefixes do not matter here: byte-wise, Z (0x5A) sorts before b (0x62)
  // and p (0x70).
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "balances", "params"}));

  std::vector<std::string> visited;
  cg::RawJSONTarget t;
  auto target = t.Target();
  // An errors::Error is true when it holds a failure, whereas a Result is true on success, hence
  // ASSERT_FALSE here. The wrapper notes each field asked for and passes the call on to the real
  // target.
  ASSERT_FALSE(schema->DefaultGenesis([&](std::string_view field) {
    visited.emplace_back(field);
    return target(field);
  }));
  // Equality with the names shows that each collection opens its field once, in list order.
  EXPECT_EQ(visited, names);
  EXPECT_EQ(*t.JSON(), "{\n  \"Zeta\": [],\n  \"balances\": [],\n  \"params\": []\n}");
  EXPECT_EQ(*cg::RawJSONTarget().JSON(), "null");
}

// Members are initialized in declaration order, and this order is needed: the fixture before the
// builder, the collections after the builder, and schema last, since registering after Build
// panics.
struct Module {
  testing::Fixture f;
  SchemaBuilder sb = f.Builder();
  KeySet<std::string> accounts = NewKeySet(sb, 1, "accounts", StringKey);
  Map<Pair<std::string, std::string>, uint64_t> balances =
      NewMap(sb, 2, "balances", NewPairKeyCodec(StringKey, StringKey), Uint64Value);
  Item<std::string> params = NewItem(sb, 3, "params", StringValue);
  Sequence seq = NewSequence(sb, 4, "seq");
  Schema schema = *sb.Build();

  std::string Export() {
    cg::RawJSONTarget t;
    auto err = schema.ExportGenesis(f.ctx, t.Target());
    EXPECT_FALSE(err) << err.Message();
    return *t.JSON();
  }
  // Validation comes first and InitGenesis is not reached when it fails, so a malformed text is
  // refused before the import writes to the store.
  errors::Error Import(std::string_view json) {
    auto src = cg::SourceFromRawJSON(json);
    if (!src) return src.error();
    if (auto err = schema.ValidateGenesis(*src)) return err;
    return schema.InitGenesis(f.ctx, *src);
  }
};

// Written by hand: the expected genesis of the fixture.
constexpr std::string_view kGenesis = R"({
  "accounts": [
    {
      "key": "alice"
    },
    {
      "key": "bob"
    }
  ],
  "balances": [
    {
      "key": [
        "alice",
        "atom"
      ],
      "value": "7"
    },
    {
      "key": [
        "alice",
        "stake"
      ],
      "value": "100"
    },
    {
      "key": [
        "bob",
        "stake"
      ],
      "value": "3"
    }
  ],
  "params": [
    {
      "key": "item",
      "value": "a\u003cb"
    }
  ],
  "seq": [
    {
      "key": "item",
      "value": "5"
    }
  ]
})";

TEST(SchemaGenesis, ExportImportFixture) {
  Module m;
  EXPECT_EQ(m.Export(), "{\n  \"accounts\": [],\n  \"balances\": [],\n  \"params\": [],\n  \"seq\": []\n}");
  // Set out of key order, so the sorted pairs in kGenesis (alice/atom, alice/stake, bob/stake)
  // come from the walk over stored keys.
  ASSERT_FALSE(m.balances.Set(m.f.ctx, NewPair<std::string, std::string>("bob", "stake"), 3));
  ASSERT_FALSE(m.balances.Set(m.f.ctx, NewPair<std::string, std::string>("alice", "stake"), 100));
  ASSERT_FALSE(m.balances.Set(m.f.ctx, NewPair<std::string, std::string>("alice", "atom"), 7));
  ASSERT_FALSE(m.accounts.Set(m.f.ctx, "bob"));
  ASSERT_FALSE(m.accounts.Set(m.f.ctx, "alice"));
  ASSERT_FALSE(m.seq.Set(m.f.ctx, 5));
  ASSERT_FALSE(m.params.Set(m.f.ctx, "a<b"));
  EXPECT_EQ(m.Export(), kGenesis);

  Module fresh;
  ASSERT_FALSE(fresh.Import(kGenesis));
  EXPECT_EQ(fresh.Export(), kGenesis);
  EXPECT_EQ(*fresh.params.Get(fresh.f.ctx), "a<b");
  // The raw key is the prefix byte 0x01 and the five letters of alice, six bytes. The literal is
  // split because the hex escape would otherwise take the a as another digit.
  EXPECT_EQ(*fresh.f.Store()->Get(std::string("\x01" "alice", 6)), "");
}

TEST(SchemaGenesis, ImportEdgeCases) {
  struct Case {
    std::string json;
    std::string error;  // empty: success
  };
  // An explicit null is kept as member text, unlike a missing value, so a key set refuses it.
  // Member names match regardless of letter case, as KEY and Key show.
  std::vector<Case> cases = {
      {R"({"seq": {}})", "failed genesis validation of seq: expected [ got {"},
      {R"({"seq": []})", ""},
      {R"({"seq": [{"key": "itemx", "value": "1"}]})",
       "failed genesis validation of seq: collections: encoding error: invalid item json key bytes"},
      {R"({"accounts": [{"key": "a", "value": null}]})",
       "failed genesis validation of accounts: collections: encoding error: expected nil json bytes, got: 6e756c6c"},
      {R"({"accounts": [{"KEY": "a"}, {"Key": "b"}]})", ""},
      {R"({"balances": [1]})", "failed genesis validation of balances: json: cannot unmarshal 1 into a genesis entry object"},
      {R"({})", ""},  // a collection the genesis lacks imports nothing
  };
  // A new module per case keeps entries imported by one case out of the next.
  for (const auto& c : cases) {
    Module m;
    auto err = m.Import(c.json);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.json << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error) << c.json;
    }
  }
  Module m;
  ASSERT_FALSE(m.Import(R"({"accounts": [{"KEY": "a"}, {"Key": "b"}]})"));
  EXPECT_TRUE(*m.accounts.Has(m.f.ctx, "a"));
  EXPECT_TRUE(*m.accounts.Has(m.f.ctx, "b"));
  EXPECT_FALSE(cg::SourceFromRawJSON("[1]"));

  // Texts that are not whole JSON values reach a collection through other
  // sources: the array is read up to its end and nothing after it.
  class TextReader final : public cg::Reader {
   public:
    explicit TextReader(std::string t) : t_(std::move(t)) {}
    errors::Result<std::string_view> ReadAll() override { return std::string_view(t_); }
    errors::Error Close() override { return {}; }

   private:
    std::string t_;
  };
  auto balances = *m.schema.GetCollection("balances");
  TextReader trailing(R"([{"key": ["a","b"], "value": "1"}] and more)");
  EXPECT_FALSE(balances->ImportGenesis(m.f.ctx, trailing));
  // The entry read before the trailing words is in the store, its JSON string "1" decoded to the
  // number 1.
  EXPECT_EQ(*m.balances.Get(m.f.ctx, NewPair<std::string, std::string>("a", "b")), 1u);
  // After an entry the array must go on or end, so a brace in that place fails.
  TextReader brace(R"([{"key": ["a","b"], "value": "1"}})");
  EXPECT_EQ(balances->ValidateGenesis(brace).Message(), "expected ] got }");
  EXPECT_TRUE(cg::SourceFromRawJSON("null"));
}

}  // namespace
}  // namespace collections
