/*
 * Checks the validator command's flags, its reading of the height argument and the request it
 * sends, using a fake client placed in the context. The fixture's run executes a command line
 * under a new root and keeps the output; the fake stores the height and page values of its latest
 * call and answers with one fixed validator. Tests then compare what the node was asked with what
 * the arguments said.
 */
#include "framework/client/rpc/validators.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/validator.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/zarv_rpc_test_util.h"

namespace framework::client::rpc {
namespace {

class FakeValidators final : public testutil::UnimplementedZarvRPC {
 public:
  int calls = 0;
  std::optional<int64_t> height;
  std::optional<int> page, perPage;
  Result<ResultValidators> Validators(const RequestContextRef&, std::optional<int64_t> h, std::optional<int> p,
                                      std::optional<int> pp) override {
    ++calls;
    height = h;
    page = p;
    perPage = pp;
    ResultValidators r;
    // Without a height the answer is for block 30, so the response names a block in both cases.
    r.BlockHeight = h.value_or(30);
    r.Total = 1;
    auto v = std::make_shared<engine::types::Validator>();
    v->PubKey = *engine::crypto::ed25519::PubKeyFromBytes(std::string(32, '\x11'));
    // Derived from the key, so the validator's address and key belong together.
    v->Address = engine::libs::bytes::HexBytes(v->PubKey->Address());
    v->VotingPower = 10;
    r.Validators.push_back(v);
    return r;
  }
};

class ZarvValidatorSetCmd : public ::testing::Test {
 protected:
  std::shared_ptr<FakeValidators> node = std::make_shared<FakeValidators>();
  std::string out;
  errors::Error run(const std::vector<std::string>& args) {
    cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    std::ostringstream o, e;
    client::SetCmdClientContext(root, client::Context{});
    auto fake = node;
    root.PersistentPreRunE = [&o, fake](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      client::Context ctx;
      ctx.NodeURI = "tcp://127.0.0.1:1";  // as client.toml names it
      // The fake goes in as the context's client, so requests land in it and not at the address
      // above.
      ctx.Client = fake;
      ctx.Output = &o;
      return client::SetCmdClientContextHandler(cmd, std::move(ctx));
    };
    root.AddCommand(ValidatorCommand());
    root.SetOut(&o);
    root.SetErr(&e);
    errors::Error err = root.ExecuteArgs(args);
    out = o.str();
    return err;
  }
};

TEST_F(ZarvValidatorSetCmd, ShapeAndFlags) {
  auto c = ValidatorCommand();
  EXPECT_EQ(c->Use, "zarv-validator-set [height]");
  EXPECT_EQ(c->Aliases, (std::vector<std::string>{"zarvik-validator-set", "olvenar-validator-set"}));
  EXPECT_EQ(c->Short, "Get the full Zarvik validator set at given height");
  struct F {
    std::string name, shorthand, def;
  };
  for (const F& f : std::vector<F>{{"node", "", "tcp://localhost:26657"}, {"output", "o", "text"},
                                   {"page", "", "1"}, {"limit", "", "100"}}) {
    const cli::Flag* fl = c->Flags().Lookup(f.name);
    ASSERT_NE(fl, nullptr) << f.name;
    EXPECT_EQ(fl->Shorthand, f.shorthand);
    EXPECT_EQ(fl->DefValue, f.def);
  }
}

TEST_F(ZarvValidatorSetCmd, HeightsBelowOneMeanTheLatest) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int64_t> height;
    std::string err;
  };
  // In the -4 case the -- ends the flags, so that -4 is read as a height and not as a flag. The
  // height given in the failing cases is not compared.
  const std::vector<Case> cases = {
      {{"zarv-validator-set"}, std::nullopt, ""},
      {{"zarv-validator-set", "0"}, std::nullopt, ""},
      {{"zarvik-validator-set", "--", "-4"}, std::nullopt, ""},
      {{"olvenar-validator-set", "7", "--page", "2", "--limit", "5"}, 7, ""},
      {{"zarv-validator-set", "abc"}, std::nullopt, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"zarv-validator-set", "1", "2"}, std::nullopt, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    // One fake serves all cases, so its counter starts over for each.
    node->calls = 0;
    errors::Error err = run(c.args);
    if (!c.err.empty()) {
      ASSERT_TRUE(err) << c.args.back();
      EXPECT_EQ(err.Message(), c.err);
      // A bad argument must fail before the node is asked.
      EXPECT_EQ(node->calls, 0);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(node->calls, 1);
    EXPECT_EQ(node->height, c.height);
    EXPECT_EQ(out.find("block_height"), 0u) << out;  // YAML of the text output, keys sorted
    EXPECT_NE(out.find("halvorovalcons1"), std::string::npos) << out;
  }
  // These are still the values of the case with height 7, page 2 and limit 5: the two cases after
  // it fail before reaching the fake, so nothing overwrites them.
  EXPECT_EQ(node->page, 2);
  EXPECT_EQ(node->perPage, 5);
}

}  // namespace
}  // namespace framework::client::rpc
