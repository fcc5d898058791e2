// The create-validator file: its keys matched without regard to case, its
// checks in their order, strings required where the file wants text.
#include <gtest/gtest.h>

#include "framework/x/staking/client/cli/testutil_test.h"

namespace framework::x::staking::client::cli {
namespace {

using testutil::kKey7JSON;

// A complete file that parses, and the base for the cases in ChecksInOrder. The one-letter texts
// and the three rates all differ, so two swapped fields would show. The helper that edits it needs
// each colon directly after its key and some member after pubkey.
const std::string kFull = R"({"pubkey":)" + kKey7JSON + R"(,"amount":"5stake","moniker":"m","identity":"i",
  "website":"w","security":"s","details":"d","commission-rate":"0.1","commission-max-rate":"0.2",
  "commission-max-change-rate":"0.01","min-self-delegation":"3"})";

TEST(ValidatorJSONFile, ReadsTheElevenKeys) {
  testutil::Codecs c;
  testutil::TempDir dir;
  auto v = parseAndValidateValidatorJSON(c.cdc, dir.Write("v.json", kFull));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(v->Amount.String(), "5stake");
  ASSERT_NE(v->PubKey, nullptr);
  // kKey7JSON stands for 32 bytes of value 7, so this follows the key from JSON text to raw bytes.
  EXPECT_EQ(v->PubKey->Bytes(), std::string(32, '\x07'));
  EXPECT_EQ(v->Moniker, "m");
  EXPECT_EQ(v->Identity, "i");
  EXPECT_EQ(v->Website, "w");
  EXPECT_EQ(v->Security, "s");
  EXPECT_EQ(v->Details, "d");
  // Decimals print with 18 places, so "0.1" comes back with 17 zeros after the 1.
  EXPECT_EQ(v->CommissionRates.Rate.String(), "0.100000000000000000");
  EXPECT_EQ(v->CommissionRates.MaxRate.String(), "0.200000000000000000");
  EXPECT_EQ(v->CommissionRates.MaxChangeRate.String(), "0.010000000000000000");
  EXPECT_EQ(v->MinSelfDelegation.String(), "3");

  // The file is read from the path given; a missing one is the read error.
  auto missing = parseAndValidateValidatorJSON(c.cdc, dir.path + "/none.json");
  ASSERT_FALSE(missing.has_value());
  // Only the start is compared, since the rest of the message varies with the temporary path.
  EXPECT_EQ(missing.error().Message().substr(0, 5), "open ");
}

TEST(ValidatorJSONFile, KeysFoldCaseOthersIgnoredLaterWins) {
  testutil::Codecs c;
  // In the first row "Moniker" and "MONIKER" fill the same slot, so "upper" remains, and the
  // object under "unknown" is ignored although an object under a known text key would be an error.
  // In the second the moniker goes from a to b and the null keeps b, while the later amount
  // 9.9stake replaces 1stake and is cut to 9stake.
  struct Case {
    std::string text;
    std::string moniker, amount;
  } cases[] = {
      {R"({"Moniker":"up","MONIKER":"upper","pubKey":)" + kKey7JSON +
           R"(,"AMOUNT":"2stake","commission-RATE":"0.1","Commission-Max-Rate":"0.2",
             "commission-max-change-rate":"0.01","Min-Self-Delegation":"1","unknown":{"deep":[1,2]}})",
       "upper", "2stake"},
      // Two spellings of one key: the later one wins, a null changes nothing.
      {R"({"moniker":"a","Moniker":"b","moniker":null,"pubkey":)" + kKey7JSON +
           R"(,"amount":"1stake","amount":"9.9stake","commission-rate":"0.1","commission-max-rate":"0.2",
             "commission-max-change-rate":"0.01","min-self-delegation":"1"})",
       "b", "9stake"},
  };
  for (const auto& cs : cases) {
    auto v = parseValidatorJSON(c.cdc, cs.text);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(v->Moniker, cs.moniker);
    EXPECT_EQ(v->Amount.String(), cs.amount);
  }
}

TEST(ValidatorJSONFile, ChecksInOrder) {
  testutil::Codecs c;
  // Each case replaces one member of the full file (or removes it: null
  // value "DROP").
  auto with = [&](const std::string& key, const std::string& value) {
    // Edits a copy, so each case differs from kFull only in its own member.
    std::string text = kFull;
    const std::string k = "\"" + key + "\":";
    // The quotes and the colon are part of the search, so "commission-rate" cannot match within a
    // longer name. The key must occur in kFull: otherwise at is npos and replace throws.
    const size_t at = text.find(k);
    // A plain member ends at the next comma or, for the last one, at the closing brace. This works
    // because those values contain neither character.
    size_t end = text.find_first_of(",}", at);
    // The key's value is an object with commas of its own, so its end is sought at the brace
    // followed by a comma. Adding 1 takes in the brace and leaves the comma.
    if (key == "pubkey") end = text.find("},", at) + 1;
    // Replacing the member with an unknown one, not deleting it, keeps the commas valid. The
    // parser ignores "dropped", so the key counts as absent.
    std::string member = value == "DROP" ? "\"dropped\":0" : k + value;
    text.replace(at, end - at, member);
    return text;
  };
  struct Case {
    std::string text;
    std::string err;  // "*" prefix: only the start of the text is fixed
  } cases[] = {
      {with("amount", "DROP"), "must specify amount of coins to bond"},
      {with("amount", R"("")"), "must specify amount of coins to bond"},
      {with("amount", R"("1stake,2atom")"), "invalid decimal coin expression: 1stake,2atom"},
      // The amount comes first, then the key.
      {[&] {
         // Breaks two things at once: the amount is empty and the key is renamed to "pubkez", 8
         // characters including quotes. Getting the amount's message proves that the amount is
         // checked first.
         std::string t = with("amount", R"("")");
         return t.replace(t.find("\"pubkey\""), 8, "\"pubkez\"");
       }(),
       "must specify amount of coins to bond"},
      {with("pubkey", "DROP"), "must specify the JSON encoded pubkey"},
      {with("pubkey", R"({"@type":"/halvoro.crypto.ed25519.PubKey","key":"!"})"), "*"},
      {with("pubkey", R"("text")"), "*"},
      {with("moniker", R"("")"), "must specify the moniker name"},
      {with("commission-rate", "DROP"), "must specify all validator commission parameters"},
      {with("commission-max-change-rate", R"("")"), "must specify all validator commission parameters"},
      {with("commission-max-rate", R"("x")"), "*"},
      {with("min-self-delegation", "DROP"), "must specify minimum self delegation"},
      {with("min-self-delegation", R"("abc")"), "minimum self delegation must be a positive integer: invalid request"},
      {with("min-self-delegation", R"("1.5")"), "minimum self delegation must be a positive integer: invalid request"},
      // Strings required where the file wants text.
      {with("commission-rate", "0.1"), "create-validator file: commission-rate must be a JSON string"},
      {with("amount", "true"), "create-validator file: amount must be a JSON string"},
      {with("moniker", R"({"a":1})"), "create-validator file: moniker must be a JSON string"},
      {R"([1])", "create-validator file: not a JSON object"},
      {"", "*"},
      {"{\"moniker\":\"m\"", "*"},
      {std::string(100000, '[') + std::string(100000, ']'), "*"},
      {"{\"pubkey\":" + std::string(5000, '{'), "*"},
  };
  for (const auto& cs : cases) {
    // Shortens the trace, because the longest case has 200000 characters.
    SCOPED_TRACE(cs.text.substr(0, 120));
    auto v = parseValidatorJSON(c.cdc, cs.text);
    ASSERT_FALSE(v.has_value());
    if (cs.err == "*") {
      // For a bare "*" any non-empty message will do; these errors come from the JSON, key and
      // decimal parsers, whose wording is not pinned here.
      EXPECT_NE(v.error().Message(), "");
    } else {
      EXPECT_EQ(v.error().Message(), cs.err);
    }
  }
}

}  // namespace
}  // namespace framework::x::staking::client::cli
