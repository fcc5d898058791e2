// The "tx staking" commands run in process with --generate-only: each
// printed unsigned transaction is read back by python3's json module and
// its message compared field by field; every refusal prints nothing and
// hands nothing on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "framework/version/version.h"
#include "framework/x/staking/client/cli/testutil_test.h"

namespace framework::x::staking::client::cli {
namespace {

using testutil::kAcc1;
using testutil::kKey7JSON;
using testutil::kVal1;
using testutil::kVal2;
using testutil::kVal3;
using testutil::Line;

// The printed transaction as python3 reads it: one line per leaf of each
// message ("path=value", keys sorted, lists indexed), then "memo=<memo>".
std::string PyFields(const std::string& json) {
  testutil::TempDir dir;
  const std::string tx = dir.Write("tx.json", json);
  const std::string script = dir.Write("read.py", R"PY(
import json, sys
doc = json.load(open(sys.argv[1]))
def walk(prefix, v, out):
    if isinstance(v, dict):
        for k in sorted(v):
            walk(prefix + "." + k if prefix else k, v[k], out)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            walk("%s[%d]" % (prefix, i), x, out)
    else:
        out.append("%s=%s" % (prefix, "null" if v is None else v))
out = []
for m in doc["body"]["messages"]:
    walk("", m, out)
out.append("memo=" + doc["body"]["memo"])
print("\n".join(out))
)PY");
  const std::string cmd = "python3 " + script + " " + tx + " 2>&1";
  std::string result;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
  ::pclose(p);
  return result;
}

const std::string& App() { return ::framework::version::DefaultBuildSettings().AppName; }

TEST(StakingTxGroup, GroupHelpSuggestionsAndArgumentCounts) {
  Line l;
  auto& g = l.Group();
  EXPECT_EQ(g.Use, "staking");
  EXPECT_EQ(g.Short, "Staking transaction subcommands");
  EXPECT_TRUE(g.DisableFlagParsing);
  EXPECT_EQ(g.SuggestionsMinimumDistance, 2u);
  std::vector<std::string> names;
  for (const auto& c : g.Commands()) {
    names.push_back(c->Name());
    // The common transaction flags on every subcommand.
    EXPECT_NE(c->LookupFlag("generate-only"), nullptr) << c->Name();
    EXPECT_NE(c->LookupFlag("fees"), nullptr) << c->Name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"create-validator", "edit-validator", "delegate", "redelegate", "unbond",
                                             "cancel-unbond", "rotate-cons-pub-key"}));

  // Without a subcommand the group prints its help.
  ASSERT_EQ(l.Exec({}, true), "");
  EXPECT_NE(l.out.str().find("Staking transaction subcommands"), std::string::npos);
  EXPECT_NE(l.out.str().find("cancel-unbond"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delegat"}, "unknown command \"delegat\" for \"staking\"\n\nDid you mean this?\n\tdelegate\n"},
      {{"delegate", kVal1}, "accepts 2 arg(s), received 1"},
      {{"redelegate", kVal1, kVal2}, "accepts 3 arg(s), received 2"},
      {{"unbond", kVal1, "1stake", "x"}, "accepts 2 arg(s), received 3"},
      {{"cancel-unbond", kVal1, "1stake"}, "accepts 3 arg(s), received 2"},
      {{"create-validator"}, "accepts 1 arg(s), received 0"},
      {{"rotate-cons-pub-key", "a", "b"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Line r;
    EXPECT_EQ(r.Exec(c.args, c.args.size() == 1 && c.args[0] == "delegat"), c.err);
    EXPECT_EQ(r.out.str(), "");
    EXPECT_EQ(r.handler.calls, 0);
  }
}

TEST(StakingTxGroup, LongHelpAndExamples) {
  Line l;
  auto find = [&](const std::string& name) -> ::framework::cli::Command& {
    for (const auto& c : l.Group().Commands()) {
      if (c->Name() == name) return *c;
    }
    throw std::runtime_error(name);
  };
  const std::string& a = App();
  EXPECT_EQ(find("delegate").Long,
            "Delegate an amount of liquid coins to a validator from your wallet.\n\nExample:\n$ " + a +
                " tx staking delegate halvorovalopers1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 1000stake --from mykey");
  EXPECT_EQ(find("redelegate").Long,
            "Redelegate an amount of illiquid staking tokens from one validator to another.\n\nExample:\n$ " + a +
                " tx staking redelegate halvorovalopers1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj "
                "halvorovalopers1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 100stake --from mykey");
  EXPECT_EQ(find("unbond").Long, "Unbond an amount of bonded shares from a validator.\n\nExample:\n$ " + a +
                                     " tx staking unbond halvorovaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj "
                                     "100stake --from mykey");
  const std::string cancel = "$ " + a +
                             " tx staking cancel-unbond halvorovaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj "
                             "100stake 2 --from mykey";
  EXPECT_EQ(find("cancel-unbond").Long,
            "Cancel Unbonding Delegation and delegate back to the validator.\n\nExample:\n" + cancel);
  EXPECT_EQ(find("cancel-unbond").Example, cancel);
  EXPECT_EQ(find("rotate-cons-pub-key").Long,
            "Rotate a validator consensus public key.\n\nExample:\n$ " + a +
                " tx staking rotate-cons-pub-key '{\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":\"...\"}' "
                "--from myvalidator");
  EXPECT_EQ(find("edit-validator").Long, "");
  EXPECT_EQ(find("edit-validator").Example, "");

  auto& cv = find("create-validator");
  EXPECT_EQ(cv.Long,
            "Create a new validator initialized with a self-delegation by submitting a JSON file with the new "
            "validator details.");
  std::vector<std::string> lines;
  std::istringstream in(cv.Example);
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], "$ " + a + " tx staking create-validator path/to/validator.json --from keyname");
  EXPECT_EQ(lines[2], "Where validator.json contains:");
  EXPECT_EQ(lines[4], "{");
  const std::string pk = "\t\"pubkey\": {\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":\"";
  ASSERT_EQ(lines[5].substr(0, pk.size()), pk);
  EXPECT_EQ(lines[5].size(), pk.size() + 44 + 3);  // the key, then "\"},"
  EXPECT_EQ(lines[6], "\t\"amount\": \"1000000stake\",");
  EXPECT_EQ(lines[9], "\t\"website\": \"validator's (optional) website\",");
  EXPECT_EQ(lines[15], "\t\"min-self-delegation\": \"1\"");
  EXPECT_EQ(lines[16], "}");
  EXPECT_EQ(lines[18], "where we can get the pubkey using \"" + a + " olvenar show-validator\"");
  EXPECT_EQ(cv.LookupFlag("ip")->Usage,
            "The node's public IP. It takes effect only when used in combination with --generate-only");
  EXPECT_EQ(cv.LookupFlag("node-id")->Usage, "The node's ID");
  EXPECT_EQ(cv.LookupFlag("p2p-port"), nullptr);
}

TEST(DelegationCmds, UnsignedTransactionsHoldTheMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string fields;
  } cases[] = {
      {{"delegate", kVal1, "1000stake"},
       "@type=/halvoro.staking.v1beta1.MsgDelegate\namount.amount=1000\namount.denom=stake\ndelegator_address=" +
           kAcc1 + "\nvalidator_address=" + kVal1 + "\nmemo=\n"},
      // A fraction is dropped; a zero coin is sent for the chain to judge.
      {{"delegate", kVal1, " 1.9stake "},
       "@type=/halvoro.staking.v1beta1.MsgDelegate\namount.amount=1\namount.denom=stake\ndelegator_address=" +
           kAcc1 + "\nvalidator_address=" + kVal1 + "\nmemo=\n"},
      {{"delegate", kVal1, "0.4stake", "--note", "hi"},
       "@type=/halvoro.staking.v1beta1.MsgDelegate\namount.amount=0\namount.denom=stake\ndelegator_address=" +
           kAcc1 + "\nvalidator_address=" + kVal1 + "\nmemo=hi\n"},
      {{"redelegate", kVal1, kVal2, "100stake"},
       "@type=/halvoro.staking.v1beta1.MsgBeginRedelegate\namount.amount=100\namount.denom=stake\n"
       "delegator_address=" + kAcc1 + "\nvalidator_dst_address=" + kVal2 + "\nvalidator_src_address=" + kVal1 +
           "\nmemo=\n"},
      {{"unbond", kVal3, "7stake"},
       "@type=/halvoro.staking.v1beta1.MsgUndelegate\namount.amount=7\namount.denom=stake\ndelegator_address=" +
           kAcc1 + "\nvalidator_address=" + kVal3 + "\nmemo=\n"},
      {{"cancel-unbond", kVal1, "100stake", "2"},
       "@type=/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation\namount.amount=100\namount.denom=stake\n"
       "creation_height=2\ndelegator_address=" + kAcc1 + "\nvalidator_address=" + kVal1 + "\nmemo=\n"},
      // A negative height is the chain's to refuse.
      {{"cancel-unbond", "--", kVal1, "100stake", "-3"},
       "@type=/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation\namount.amount=100\namount.denom=stake\n"
       "creation_height=-3\ndelegator_address=" + kAcc1 + "\nvalidator_address=" + kVal1 + "\nmemo=\n"},
      {{"cancel-unbond", kVal1, "100stake", "+9223372036854775807"},
       "@type=/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation\namount.amount=100\namount.denom=stake\n"
       "creation_height=9223372036854775807\ndelegator_address=" + kAcc1 + "\nvalidator_address=" + kVal1 +
           "\nmemo=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Line l;
    ASSERT_EQ(l.Exec(c.args), "");
    EXPECT_EQ(l.handler.calls, 1);
    EXPECT_EQ(PyFields(l.out.str()), c.fields);
  }
}

TEST(DelegationCmds, RefusalsPrintAndSendNothing) {
  const std::string hrp_err =
      "hrp does not match bech32 prefix: expected 'halvorovaloper' got 'halvoro': internal logic error";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delegate", kAcc1, "1stake"}, hrp_err},
      {{"delegate", kVal1, "stake"}, ""},
      {{"redelegate", kVal1, kAcc1, "1stake"}, hrp_err},
      {{"redelegate", kAcc1, kVal1, "1stake"}, hrp_err},
      {{"redelegate", kVal1, kVal2, "1.stake,2atom"}, ""},
      {{"unbond", kAcc1, "1stake"}, hrp_err},
      {{"unbond", kVal1, "-1stake"}, ""},
      {{"cancel-unbond", kAcc1, "1stake", "2"}, hrp_err},
      {{"cancel-unbond", kVal1, "1stake", "abc"}, "invalid height: invalid height: 0"},
      {{"cancel-unbond", kVal1, "1stake", ""}, "invalid height: invalid height: 0"},
      {{"cancel-unbond", kVal1, "1stake", "2.5"}, "invalid height: invalid height: 0"},
      {{"cancel-unbond", kVal1, "1stake", "+-2"}, "invalid height: invalid height: 0"},
      {{"cancel-unbond", kVal1, "1stake", "9223372036854775808"},
       "invalid height: invalid height: 9223372036854775807"},
      {{"cancel-unbond", "--", kVal1, "1stake", "-9223372036854775809"},
       "invalid height: invalid height: -9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Line l;
    const std::string err = l.Exec(c.args);
    if (c.err.empty()) {
      EXPECT_NE(err, "");  // the coin parser's own text
    } else {
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(l.out.str(), "");
    EXPECT_EQ(l.handler.calls, 0);
  }
}

TEST(EditValidatorCmd, DescriptionMarkersAndOptionalFields) {
  const std::string keep = "[do-not-modify]";
  struct Case {
    std::vector<std::string> args;
    std::string fields;  // empty: compare `err`
    std::string err;
  } cases[] = {
      {{"edit-validator"},
       "@type=/halvoro.staking.v1beta1.MsgEditValidator\ncommission_rate=\ndescription.details=" + keep +
           "\ndescription.identity=" + keep + "\ndescription.moniker=" + keep + "\ndescription.security_contact=" +
           keep + "\ndescription.website=" + keep + "\nmin_self_delegation=\nvalidator_address=" + kVal1 +
           "\nmemo=\n",
       ""},
      // Any argument is ignored; an empty identity is sent as empty.
      {{"edit-validator", "ignored", "--identity", "", "--new-moniker", "neo", "--commission-rate", "0.25",
        "--min-self-delegation", "5"},
       "@type=/halvoro.staking.v1beta1.MsgEditValidator\ncommission_rate=250000000000000000\ndescription.details=" +
           keep + "\ndescription.identity=\ndescription.moniker=neo\ndescription.security_contact=" + keep +
           "\ndescription.website=" + keep + "\nmin_self_delegation=5\nvalidator_address=" + kVal1 + "\nmemo=\n",
       ""},
      {{"edit-validator", "--commission-rate", "x"}, "", "invalid new commission rate: "},
      {{"edit-validator", "--min-self-delegation", "abc"}, "",
       "minimum self delegation must be a positive integer: invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    Line l;
    const std::string err = l.Exec(c.args);
    if (!c.fields.empty()) {
      ASSERT_EQ(err, "");
      EXPECT_EQ(PyFields(l.out.str()), c.fields);
      continue;
    }
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(l.out.str(), "");
    EXPECT_EQ(l.handler.calls, 0);
  }
  Line l;
  auto* flag = l.Group().Commands()[1]->LookupFlag("new-moniker");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->DefValue, keep);
  EXPECT_EQ(flag->Usage, "The validator's name");
  EXPECT_EQ(l.Group().Commands()[1]->LookupFlag("commission-rate")->Usage, "The new commission rate percentage");
}

TEST(RotateConsPubKeyCmd, KeyDecodedAndSent) {
  {
    Line l;
    ASSERT_EQ(l.Exec({"rotate-cons-pub-key", kKey7JSON}), "");
    EXPECT_EQ(PyFields(l.out.str()),
              "@type=/halvoro.staking.v1beta1.MsgRotateConsPubKey\nnew_pubkey.@type=/halvoro.crypto.ed25519.PubKey\n"
              "new_pubkey.key=" + testutil::kKey7 + "\nvalidator_address=" + kVal1 + "\nmemo=\n");
  }
  for (const std::string& bad : {std::string("{"), std::string("{}"), std::string(R"({"@type":"/nope","key":"AA=="})"),
                                std::string("[1,2]"), std::string(std::string(300, '[') + std::string(300, ']'))}) {
    SCOPED_TRACE(bad.substr(0, 20));
    Line l;
    const std::string err = l.Exec({"rotate-cons-pub-key", bad});
    const std::string prefix = "invalid consensus pubkey JSON: ";
    EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
    EXPECT_GT(err.size(), prefix.size());
    EXPECT_EQ(l.out.str(), "");
    EXPECT_EQ(l.handler.calls, 0);
  }
}

// A file in the help example's form with `extra` members put first (a
// later member wins) and `drop` left out.
std::string ValidatorFile(const std::string& extra = "", const std::string& drop = "") {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"pubkey", kKey7JSON},
      {"amount", "\"1000000stake\""},
      {"moniker", "\"myvalidator\""},
      {"identity", "\"id\""},
      {"website", "\"web\""},
      {"security", "\"sec\""},
      {"details", "\"det\""},
      {"commission-rate", "\"0.1\""},
      {"commission-max-rate", "\"0.2\""},
      {"commission-max-change-rate", "\"0.01\""},
      {"min-self-delegation", "\"1\""},
  };
  std::string s = "{" + extra;
  for (const auto& [k, v] : members) {
    if (k == drop) continue;
    if (s.size() > 1) s += ",";
    s += "\"" + k + "\":" + v;
  }
  return s + "}";
}

TEST(CreateValidatorCmd, FileToUnsignedTransaction) {
  Line l;
  const std::string path = l.home.Write("v.json", ValidatorFile());
  ASSERT_EQ(l.Exec({"create-validator", path, "--ip", "1.2.3.4", "--node-id", "n0", "--note", "memo text"}), "");
  EXPECT_EQ(PyFields(l.out.str()),
            "@type=/halvoro.staking.v1beta1.MsgCreateValidator\n"
            "commission.max_change_rate=10000000000000000\ncommission.max_rate=200000000000000000\n"
            "commission.rate=100000000000000000\ndelegator_address=\ndescription.details=det\n"
            "description.identity=id\ndescription.moniker=myvalidator\ndescription.security_contact=sec\n"
            "description.website=web\nmin_self_delegation=1\npubkey.@type=/halvoro.crypto.ed25519.PubKey\n"
            "pubkey.key=" + testutil::kKey7 + "\nvalidator_address=" + kVal1 + "\nvalue.amount=1000000\n"
            "value.denom=stake\nmemo=memo text\n");
}

TEST(CreateValidatorCmd, RefusalsPrintAndSendNothing) {
  struct Case {
    std::string file;  // empty: no file at all
    std::string err;
  } cases[] = {
      {"", "open "},
      {"not json", ""},
      {ValidatorFile("", "amount"), "must specify amount of coins to bond"},
      // Checked by the message's own check once the file has been read.
      {ValidatorFile(R"("min-self-delegation":"0")", "min-self-delegation"),
       "minimum self delegation must be a positive integer: invalid request"},
      {ValidatorFile(R"("min-self-delegation":"2000000")", "min-self-delegation"),
       "validator's self delegation must be greater than their minimum self delegation"},
      {ValidatorFile(R"("commission-rate":"0.3")", "commission-rate"), "commission cannot be more than the max rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Line l;
    const std::string path = c.file.empty() ? l.home.path + "/missing.json" : l.home.Write("v.json", c.file);
    const std::string err = l.Exec({"create-validator", path});
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(l.out.str(), "");
    EXPECT_EQ(l.handler.calls, 0);
  }
}

}  // namespace
}  // namespace framework::x::staking::client::cli
