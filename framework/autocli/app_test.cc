#include "framework/autocli/app.h"

#include <gtest/gtest.h>

#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::autocli {
namespace {

namespace fm = framework::types::module;
using framework::cli::Command;

std::unique_ptr<Command> group(const std::string& use, const std::string& short_text) {
  auto c = std::make_unique<Command>();
  c->Use = use;
  c->Short = short_text;
  return c;
}

// A module with whichever custom commands it is given.
class Module final : public fm::AppModuleBasic, public fm::HasGetTxCmd, public fm::HasGetQueryCmd {
 public:
  Module(std::string name, std::string tx, std::string query)
      : name_(std::move(name)), tx_(std::move(tx)), query_(std::move(query)) {}
  std::string Name() const override { return name_; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  std::unique_ptr<Command> GetTxCmd() override { return tx_.empty() ? nullptr : group(tx_, "custom tx of " + name_); }
  std::unique_ptr<Command> GetQueryCmd() override {
    return query_.empty() ? nullptr : group(query_, "custom query of " + name_);
  }

 private:
  std::string name_, tx_, query_;
};

class Codec final : public x::tx::signing::AddressCodec {
 public:
  errors::Result<core::Bytes> StringToBytes(std::string_view) const override { return core::Bytes(); }
  errors::Result<std::string> BytesToString(core::BytesView) const override { return std::string(); }
};

AppOptions options() {
  AppOptions o;
  o.AddressCodec = o.ValidatorAddressCodec = o.ConsensusAddressCodec = std::make_shared<Codec>();
  o.Modules["bank"] = std::make_shared<Module>("bank", "bank [cmd]", "");
  o.Modules["named"] = std::make_shared<Module>("named", "", "other-name");
  o.Modules["plain"] = std::make_shared<Module>("plain", "", "");
  o.Modules["handwritten"] = std::make_shared<Module>("handwritten", "handwritten", "");
  return o;
}

std::vector<std::string> listing(Command& c) {
  std::vector<std::string> out;
  for (const auto& s : c.Commands()) {
    if (s->Name() != "help") out.push_back(s->Name() + ": " + s->Short);
  }
  return out;
}

TEST(AutoCLIEnhance, CustomCommandsJoinTheGroupsHandWrittenOnesWin) {
  Command root;
  root.Use = "app";
  auto tx = group("tx", "Transactions subcommands");
  tx->AddCommand(group("handwritten", "mine"));
  root.AddCommand(std::move(tx));
  ASSERT_FALSE(EnhanceRootCommand(options(), root));

  Command* t = findSubCommand(root, "tx");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(listing(*t), (std::vector<std::string>{"handwritten: mine", "bank: custom tx of bank"}));
  // The missing query group is made, its custom command under its own name;
  // a module without commands gets none.
  Command* q = findSubCommand(root, "q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Use, "query");
  EXPECT_EQ(q->Short, "Querying subcommands");
  EXPECT_EQ(listing(*q), (std::vector<std::string>{"other-name: custom query of named"}));
}

TEST(AutoCLIEnhance, MissingCodecsAndLookups) {
  struct Case {
    void (*drop)(AppOptions&);
    std::string error;
  } cases[] = {
      {[](AppOptions& o) { o.AddressCodec.reset(); }, "address codec is required in flag builder"},
      {[](AppOptions& o) { o.ValidatorAddressCodec.reset(); }, "validator address codec is required in flag builder"},
      {[](AppOptions& o) { o.ConsensusAddressCodec.reset(); }, "consensus address codec is required in flag builder"},
  };
  for (const auto& c : cases) {
    AppOptions o = options();
    c.drop(o);
    Command root;
    auto err = EnhanceRootCommand(o, root);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(root.Commands().empty());
  }

  Command root;
  root.AddCommand(group("tx-extra", ""));
  root.AddCommand(group("tx [args]", ""));
  EXPECT_EQ(findSubCommand(root, "tx")->Use, "tx [args]");
  EXPECT_EQ(findSubCommand(root, "t"), nullptr);
}

// A module that reports only command options.
class OptionsModule final : public fm::AppModuleBasic, public HasAutoCLIConfig {
 public:
  explicit OptionsModule(bool enhance) : enhance_(enhance) {}
  std::string Name() const override { return "bank"; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  ModuleOptionsPtr AutoCLIOptions() const override {
    auto o = std::make_shared<halvoro::autocli::v1::ModuleOptions>();
    o->mutable_query()->set_service("halvoro.bank.v1beta1.Query");
    o->mutable_query()->set_enhance_custom_command(enhance_);
    return o;
  }

 private:
  bool enhance_;
};

TEST(AutoCLIEnhance, QueryOptionsMakeMethodCommands) {
  // Without a command of the module's name: a group of generated commands.
  AppOptions o = options();
  o.Modules = {{"bank", std::make_shared<OptionsModule>(false)}};
  Command root;
  ASSERT_FALSE(EnhanceRootCommandWithBuilder(o, root, Builder{}));
  Command* bank = findSubCommand(*findSubCommand(root, "query"), "bank");
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->Short, "Querying commands for the bank module");
  EXPECT_NE(findSubCommand(*bank, "all-balances"), nullptr);

  // A hand-written command stays; completed only when the options ask, its
  // own sub-command winning over a generated one of the same name.
  for (bool enhance : {false, true}) {
    o.Modules = {{"bank", std::make_shared<OptionsModule>(enhance)}};
    Command r;
    auto q = group("query", "mine");
    auto mine = group("bank", "hand-written");
    mine->AddCommand(group("params", "my params"));
    q->AddCommand(std::move(mine));
    r.AddCommand(std::move(q));
    ASSERT_FALSE(EnhanceRootCommandWithBuilder(o, r, Builder{}));
    Command* b = findSubCommand(*findSubCommand(r, "query"), "bank");
    EXPECT_EQ(b->Short, "hand-written");
    EXPECT_EQ(findSubCommand(*b, "params")->Short, "my params");
    EXPECT_EQ(findSubCommand(*b, "all-balances") != nullptr, enhance);
  }
}

// A module with a custom tx command and tx options.
class TxModule final : public fm::AppModuleBasic, public fm::HasGetTxCmd, public HasAutoCLIConfig {
 public:
  TxModule(bool custom, bool enhance) : custom_(custom), enhance_(enhance) {}
  std::string Name() const override { return "bank"; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  std::unique_ptr<Command> GetTxCmd() override {
    if (!custom_) return nullptr;
    auto c = group("bank", "custom");
    c->AddCommand(group("send", "my send"));
    return c;
  }
  ModuleOptionsPtr AutoCLIOptions() const override {
    auto o = std::make_shared<halvoro::autocli::v1::ModuleOptions>();
    o->mutable_tx()->set_service("halvoro.bank.v1beta1.Msg");
    o->mutable_tx()->set_enhance_custom_command(enhance_);
    return o;
  }

 private:
  bool custom_, enhance_;
};

TEST(AutoCLIEnhance, TxOptionsMakeMethodCommands) {
  // Links the bank's messages into the program's descriptors.
  ASSERT_NE(halvoro::bank::v1beta1::MsgSend::descriptor(), nullptr);
  struct Case {
    bool custom, enhance;
    std::string short_text;
    std::vector<std::string> commands;
  } cases[] = {
      {false, false, "Transactions commands for the bank module",
       {"send", "multi-send", "update-params", "set-send-enabled"}},
      {true, false, "custom", {"send"}},
      // The custom send wins over the generated one.
      {true, true, "custom", {"send", "multi-send", "update-params", "set-send-enabled"}},
  };
  for (const auto& c : cases) {
    AppOptions o = options();
    o.Modules = {{"bank", std::make_shared<TxModule>(c.custom, c.enhance)}};
    Command root;
    ASSERT_FALSE(EnhanceRootCommand(o, root));
    Command* bank = findSubCommand(*findSubCommand(root, "tx"), "bank");
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->Short, c.short_text);
    std::vector<std::string> got;
    for (const auto& s : bank->Commands()) got.push_back(s->Name());
    EXPECT_EQ(got, c.commands);
    EXPECT_EQ(findSubCommand(*bank, "send")->Short, c.custom ? "my send" : "Execute the Send RPC method");
    if (!c.custom) {
      EXPECT_NE(findSubCommand(*bank, "send")->LookupFlag("from"), nullptr);
    }
  }

  // The first failure ends the enhancement; the query group built before
  // it stays.
  AppOptions o = options();
  o.Modules = {{"bank", std::make_shared<TxModule>(false, false)}};
  auto bad = std::make_shared<halvoro::autocli::v1::ModuleOptions>();
  bad->mutable_tx()->set_service("halvoro.bank.v1beta1.Msg");
  bad->mutable_tx()->add_rpc_command_options()->set_rpc_method("Nothing");
  o.ModuleOptions["bank"] = bad;
  Command root;
  auto err = EnhanceRootCommand(o, root);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "rpc method \"Nothing\" not found for service \"halvoro.bank.v1beta1.Msg\"");
  EXPECT_NE(findSubCommand(root, "query"), nullptr);
  EXPECT_NE(findSubCommand(root, "tx"), nullptr);
}

}  // namespace
}  // namespace framework::autocli
