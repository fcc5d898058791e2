/*
 * Checks the road from create-validator flags to a finished message: a flag set is filled,
 * PrepareConfigForTxCreateValidator turns it into a configuration, and BuildCreateValidatorMsg
 * turns that into a message plus a transaction factory holding the memo. The first test looks at
 * the flag set and its help text alone, two tables then drive the whole road, and the last test
 * compares the set with the shared flag sets and the gentx command's help. Table rows start from a
 * fresh flag set, so no value carries over from one row to the next.
 */
#include "framework/x/staking/client/cli/tx.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <array>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/cli/command.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/genutil/client/cli/gentx.h"
#include "framework/x/auth/tx/address_codec.h"

namespace framework::x::staking::client::cli {
namespace {

// Passed to the builder and also used to compute the expected validator address, so both sides
// encode with the same prefix.
const x::auth::tx::Bech32AddressCodec kValCodec{"halvorovaloper"};

TEST(CreateValidatorBuilder, DefaultsTextAndFlags) {
  auto [fs, text] = CreateValidatorMsgFlagSet("10.0.0.7");
  EXPECT_EQ(text,
            "\n\tdelegation amount:           100000000stake"
            "\n\tcommission rate:             0.1"
            "\n\tcommission max rate:         0.2"
            "\n\tcommission max change rate:  0.01"
            "\n\tminimum self delegation:     1\n");
  // The address passed in becomes the ip flag's own value, without a call to Set.
  EXPECT_EQ(fs->GetString(FlagIP).value(), "10.0.0.7");
  EXPECT_EQ(fs->GetUint(FlagP2PPort).value(), 26656u);
  // These flags stay empty although the text above quotes defaults for three of them. The defaults
  // enter later, in the configuration: an unset amount becomes 100000000stake there.
  for (const char* name : {FlagAmount, FlagCommissionRate, FlagMinSelfDelegation, FlagPubKey}) {
    EXPECT_EQ(fs->GetString(name).value(), "") << name;
  }
}

TEST(CreateValidatorBuilder, ConfigMessageAndMemo) {
  auto key = crypto::keys::NewPubKey(crypto::keys::kEd25519, std::string(32, '\x07'));
  framework::client::Context ctx;
  // The message check below encodes these same 20 bytes, which ties the validator address to the
  // context's sender.
  ctx.FromAddress = framework::types::AccAddress(std::string(20, '\x01'));
  // An empty amount, rate or min_self means that the row does not check it, and rate decides for
  // all three rates. An empty memo is still compared: it expects the built factory to hold no
  // memo.
  struct Case {
    std::vector<std::pair<std::string, std::string>> flags;
    bool generate_only;
    std::string node_id;
    std::string err;  // of building; empty: built
    std::string memo;
    std::string amount, rate, max_rate, max_change, min_self;
    bool notice;
  };
  const std::vector<Case> cases = {
      {{}, true, "n0", "", "n0@1.2.3.4:26656", "100000000stake", "100000000000000000", "200000000000000000",
       "10000000000000000", "1", false},
      {{{"commission-rate", "0.05"}, {"amount", "1.5stake"}}, true, "n0", "", "n0@1.2.3.4:26656", "1stake",
       "50000000000000000", "200000000000000000", "10000000000000000", "1", false},
      {{{"ip", ""}}, true, "n0", "", "", "100000000stake", "", "", "", "1", true},
      {{{"p2p-port", "0"}}, true, "n0", "", "", "", "", "", "", "", false},
      {{}, false, "n0", "", "", "", "", "", "", "", false},
      {{}, true, "", "", "", "", "", "", "", "", false},
      {{{"min-self-delegation", "abc"}}, true, "n0", "minimum self delegation must be a positive integer: invalid request",
       "", "", "", "", "", "", false},
      {{{"min-self-delegation", "0"}}, true, "n0", "", "n0@1.2.3.4:26656", "", "", "", "", "0", false},
      {{{"amount", "1stake,2atom"}}, true, "n0", "invalid decimal coin expression: 1stake,2atom", "", "", "", "", "",
       "", false},
  };
  for (const Case& c : cases) {
    auto [fs, text] = CreateValidatorMsgFlagSet("1.2.3.4");
    // Set only stores the text for the staking flags: "abc" as a minimum self delegation is
    // accepted here and refused when the message is built.
    for (const auto& [k, v] : c.flags) ASSERT_FALSE(fs->Set(k, v)) << k;
    std::ostringstream err;
    auto cfg = PrepareConfigForTxCreateValidator(*fs, "moni", c.node_id, "chain-1", key, err);
    // Preparation has to succeed even in the rows with a bad amount or minimum, because their
    // errors are expected from the build step.
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
    // Only the empty ip writes a notice. Port 0 also leaves the memo unset, but silently.
    EXPECT_EQ(err.str().empty(), !c.notice);
    if (c.notice) {
      EXPECT_EQ(err.str(), "failed to retrieve an external IP; the tx's memo field will be unset");
    }
    // The factory starts with an empty memo, so a memo found afterwards can only come from the
    // builder.
    auto built = BuildCreateValidatorMsg(ctx, *cfg, framework::client::tx::Factory().WithMemo(""), c.generate_only,
                                         kValCodec);
    if (!c.err.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error().Message();
    EXPECT_EQ(built->Factory.Memo(), c.memo);
    const auto& m = *built->Msg;
    EXPECT_EQ(m.validator_address(), kValCodec.BytesToString(std::string(20, '\x01')).value());
    EXPECT_EQ(m.description().moniker(), "moni");
    if (!c.amount.empty()) {
      // The message keeps number and denomination apart; joining them gives the same form as the
      // flag, such as 1stake.
      EXPECT_EQ(m.value().amount() + m.value().denom(), c.amount);
    }
    if (!c.rate.empty()) {
      // The rates travel as their values scaled by 10^18.
      EXPECT_EQ(m.commission().rate(), c.rate);
      EXPECT_EQ(m.commission().max_rate(), c.max_rate);
      EXPECT_EQ(m.commission().max_change_rate(), c.max_change);
    }
    if (!c.min_self.empty()) {
      EXPECT_EQ(m.min_self_delegation(), c.min_self);
    }
  }
}

// The genesis side's own edge cases: every staking setting defaulted, each
// on its own; the memo only in generate-only mode with node id, ip and port.
TEST(GentxValidatorFlags, DefaultsMemoAndMinimumSelfDelegation) {
  auto key = crypto::keys::NewPubKey(crypto::keys::kEd25519, std::string(32, '\x07'));
  framework::client::Context ctx;
  ctx.FromAddress = framework::types::AccAddress(std::string(20, '\x01'));
  // memo has three readings: "-" expects the build to fail with err, an empty string expects the
  // factory's own memo to survive, and other text is the generated memo that replaces it.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> flags;
    bool generate_only;
    // The configuration's amount, rate, maximum rate, maximum change rate
    // and minimum self delegation.
    std::array<std::string, 5> config;
    bool notice;
    std::string memo;   // "-": the message is not built
    std::string err;    // of building
    std::string value;  // the self-delegation sent
  };
  // The configuration holds the flags' text unparsed, so 1.5stake and abc appear there as typed;
  // the first becomes 1stake in the message and the second fails the build. An amount of 5stake
  // with a minimum of 500 still builds, since the builder does not compare the two.
  const std::vector<Case> cases = {
      {"no staking flags", {}, true, {"100000000stake", "0.1", "0.2", "0.01", "1"}, false, "n0@1.2.3.4:26656", "",
       "100000000stake"},
      {"only a rate", {{"commission-rate", "0.05"}}, true, {"100000000stake", "0.05", "0.2", "0.01", "1"}, false,
       "n0@1.2.3.4:26656", "", "100000000stake"},
      {"empty ip", {{"ip", ""}}, true, {"100000000stake", "0.1", "0.2", "0.01", "1"}, true, "", "", "100000000stake"},
      {"port 0", {{"p2p-port", "0"}}, true, {"100000000stake", "0.1", "0.2", "0.01", "1"}, false, "", "",
       "100000000stake"},
      {"not generate-only", {{"note", ""}}, false, {"100000000stake", "0.1", "0.2", "0.01", "1"}, false, "", "",
       "100000000stake"},
      {"min-self-delegation abc", {{"min-self-delegation", "abc"}}, true, {"100000000stake", "0.1", "0.2", "0.01", "abc"},
       false, "-", "minimum self delegation must be a positive integer: invalid request", ""},
      // Left to the gentx's execution.
      {"min-self-delegation 0", {{"min-self-delegation", "0"}}, true, {"100000000stake", "0.1", "0.2", "0.01", "0"},
       false, "n0@1.2.3.4:26656", "", "100000000stake"},
      {"amount below the minimum", {{"min-self-delegation", "500"}, {"amount", "5stake"}}, true,
       {"5stake", "0.1", "0.2", "0.01", "500"}, false, "n0@1.2.3.4:26656", "", "5stake"},
      {"an amount with a fraction", {{"amount", "1.5stake"}}, true, {"1.5stake", "0.1", "0.2", "0.01", "1"}, false,
       "n0@1.2.3.4:26656", "", "1stake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [fs, text] = CreateValidatorMsgFlagSet("1.2.3.4");
    // One row sets "note", so the flag is added before the row's flags are applied. That row gives
    // it an empty value and still expects "note text", which shows that the kept memo comes from
    // the factory and not from this flag.
    fs->String("note", "", "", "");
    for (const auto& [k, v] : c.flags) ASSERT_FALSE(fs->Set(k, v)) << k;
    std::ostringstream err;
    auto cfg = PrepareConfigForTxCreateValidator(*fs, "moni", "n0", "chain-1", key, err);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
    // The extra parentheses are needed: the preprocessor does not group by braces, so the commas
    // in the array would otherwise split it into several macro arguments.
    EXPECT_EQ((std::array<std::string, 5>{cfg->Amount, cfg->CommissionRate, cfg->CommissionMaxRate,
                                          cfg->CommissionMaxChangeRate, cfg->MinSelfDelegation}),
              c.config);
    EXPECT_EQ(err.str(), c.notice ? "failed to retrieve an external IP; the tx's memo field will be unset" : "");
    // Starting from a non-empty memo tells a kept memo from a cleared one, which the empty start
    // in the previous test cannot do.
    auto built = BuildCreateValidatorMsg(ctx, *cfg, framework::client::tx::Factory().WithMemo("note text"),
                                         c.generate_only, kValCodec);
    if (c.memo == "-") {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error().Message();
    EXPECT_EQ(built->Factory.Memo(), c.memo.empty() ? "note text" : c.memo);
    EXPECT_EQ(built->Msg->value().amount() + built->Msg->value().denom(), c.value);
  }
}

// One definition per flag: the create-validator set takes the shared sets'
// flags with their help texts, and the gentx help lists each once.
TEST(GentxValidatorFlags, SharedFlagsDefinedOnce) {
  auto [fs, text] = CreateValidatorMsgFlagSet("");
  // Owns the shared sets for the whole loop, because Sorted hands out plain pointers to their
  // flags.
  std::vector<std::unique_ptr<::framework::cli::FlagSet>> shared;
  shared.push_back(FlagSetCommissionCreate());
  shared.push_back(FlagSetMinSelfDelegation());
  shared.push_back(FlagSetAmount());
  shared.push_back(FlagSetPublicKey());
  for (const auto& set : shared) {
    for (const auto* f : set->Sorted()) {
      const auto* got = fs->Lookup(f->Name);
      // Must stop the test on a missing flag, as the next lines dereference the pointer.
      ASSERT_NE(got, nullptr) << f->Name;
      EXPECT_EQ(got->Usage, f->Usage) << f->Name;
      EXPECT_EQ(got->DefValue, "") << f->Name;
    }
  }
  EXPECT_EQ(fs->Lookup("ip")->Usage, "The node's public P2P IP");
  EXPECT_EQ(fs->Lookup("p2p-port")->DefValue, "26656");
  EXPECT_EQ(fs->Lookup("moniker")->Usage, "The validator's (optional) moniker");

  // The command is built only for its help and is not run here.
  auto gentx = x::genutil::client::cli::GenTxCmd(nullptr, "/tmp/none");
  const std::string help = gentx->Flags().FlagUsages();
  // The leading dashes and the trailing space make each search match a whole flag name:
  // "--commission-rate " is not found inside "--commission-max-rate ".
  for (const std::string name : {"--commission-rate ", "--commission-max-rate ", "--commission-max-change-rate ",
                                 "--min-self-delegation ", "--amount ", "--pubkey ", "--ip ", "--p2p-port ",
                                 "--node-id ", "--moniker ", "--website ", "--security-contact ", "--details ",
                                 "--identity "}) {
    size_t count = 0;
    // Each search resumes one character after the last hit. A flag missing from the help gives 0
    // and one listed twice gives 2, and both fail.
    for (size_t at = help.find(name); at != std::string::npos; at = help.find(name, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << name;
  }
  // The gentx help must quote the defaults text word for word, so changing one without the other
  // fails here.
  EXPECT_NE(gentx->Long.find(text), std::string::npos);
}

}  // namespace
}  // namespace framework::x::staking::client::cli
