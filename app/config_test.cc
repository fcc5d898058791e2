/*
 * Checks the configuration at three levels: composing it into a bare container, choosing the home
 * directory from made-up inputs, and running the whole application over an in-memory database. The
 * container tests go through MustApply, and the application tests start from OpenMem, which gives
 * each its own empty database. HomeDirectory also writes process-wide state, the helpers' prefix
 * and the start-up values, which stays set for tests that run after it in the same process.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app.h"
#include "framework/autocli/helpers/home.h"
#include "framework/codec/proto_json.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/x/auth/tx/config/module.h"
#include "framework/x/tx/signing/resolvers.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/app/v1alpha1/query.pb.h"

namespace app {
namespace {

std::unique_ptr<App> OpenMem() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  return App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                  std::make_shared<framework::server::types::MapAppOptions>());
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppConfig, UnregisteredSettingsPanicWithTheContainerStackTrace) {
  // A deep copy, because the shared message is const and serves the whole process.
  auto cfg = std::make_shared<halvoro::app::v1alpha1::Config>(*AppConfigMessage());
  auto* bad = cfg->add_modules();
  bad->set_name("nope");
  // A real message type that no module registers as its settings, so the registry lookup finds
  // nothing. The entry is last, so all regular modules have been added by the time it fails.
  bad->mutable_config()->PackFrom(halvoro::app::v1alpha1::QueryConfigRequest(), "");
  namespace c = framework::runtime::container;
  try {
    MustApply(c::Configs("node", {AppConfigOf(cfg), c::Supply(framework::core::NewNopLogger())}));
    FAIL() << "no panic";
  } catch (const framework::errors::Panic& p) {
    // The trace runs from the innermost frame outwards: the module, the composing joiner,
    // AppConfig, then the "node" group made above.
    EXPECT_EQ(p.text(),
              "container: no module registered for settings halvoro.app.v1alpha1.QueryConfigRequest (module nope)\n"
              "\tat module nope\n"
              "\tat composed application configuration (1 of 2 in AppConfig)\n"
              "\tat AppConfig (1 of 2 in node)");
  }
}

// Compares addresses, not contents: a second resolver holding the same descriptors would fail
// here.
TEST(AppConfig, OneFileAndOneMessageTypeResolver) {
  namespace c = framework::runtime::container;
  auto ctr = MustApply(c::Configs("root", {AppConfig(), c::Supply(framework::core::NewNopLogger())}));
  auto files = ctr->Get<const framework::x::tx::signing::FileResolver*>();
  ASSERT_TRUE(files.has_value()) << files.error().Message();
  EXPECT_EQ(*files, &framework::x::auth::tx::config::ProvideProtoRegistry());
  auto types = ctr->Get<const framework::x::tx::signing::TypeResolver*>();
  ASSERT_TRUE(types.has_value()) << types.error().Message();
  EXPECT_EQ(*types, &framework::x::tx::signing::GlobalTypes());
}

TEST(AppConfig, ConfigQueryJSONMatchesGolden) {
  auto app = OpenMem();
  // Through the route the node's gRPC server and gateway call.
  auto answer = app->Base().GetGRPCQueryRouter()->Call(
      framework::core::Background(), "/halvoro.app.v1alpha1.Query/Config",
      halvoro::app::v1alpha1::QueryConfigRequest().SerializeAsString());
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  halvoro::app::v1alpha1::QueryConfigResponse resp;
  ASSERT_TRUE(resp.ParseFromString(*answer));
  // As the gateway answers it: protobuf JSON, field names as declared.
  auto json = framework::codec::ProtoMarshalJSON(resp);
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  // The newlines at the end of the file are dropped because the marshalled JSON has none. The rest
  // must match to the character, so a change to Build that alters the answer needs the golden file
  // updated too.
  std::string golden = ReadFile(std::string(QV_APP_TESTDATA) + "/config_query.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(*json, golden);
}

TEST(AppConfig, HomeDirectory) {
  // The client helpers' variable, as start-up sets it.
  framework::autocli::helpers::EnvPrefix = kAppName;
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Stands in for the whole environment: a name missing here counts as unset.
    Env env;
    // Empty means that an error is expected, and also makes the loop pass no user home.
    std::string want;
  };
  // In "the last flag wins", "--home" takes "/one" and skips over it, then "--home=/two/"
  // overwrites it with "/two/", which is cleaned to "/two".
  const Case cases[] = {
      {"flag, trailing separator dropped", {"start", "--home", "/data/node/"}, {}, "/data/node"},
      {"flag with =", {"start", "--home=/data/node/"}, {}, "/data/node"},
      {"a final --home is ignored", {"start", "--home"}, {}, "/users/q/.Quorvane"},
      {"flag wins over the variables", {"--home", "/a"}, {{"QUORVANE_HOME", "/b"}}, "/a"},
      {"settings variable, cleaned", {}, {{"QUORVANE_HOME", "/b/./c/"}}, "/b/c"},
      {"the unseparated form", {}, {{"QUORVANEHOME", "/d"}}, "/d"},
      {"the prefix as written", {}, {{"Quorvane_HOME", "/e"}}, "/e"},
      // With both set, the settings' variable decides: the root command's
      // settings read it too, so files never split between two homes.
      {"both variables", {}, {{"QUORVANE_HOME", "/b"}, {"Quorvane_HOME", "/e"}}, "/b"},
      {"nothing set", {}, {}, "/users/q/.Quorvane"},
      // The parser keeps the last value, and an empty one is no home.
      {"the last flag wins", {"--home", "/one", "--home=/two/"}, {}, "/two"},
      {"an empty flag falls through", {"--home="}, {{"Quorvane_HOME", "/e"}}, "/e"},
      {"no user home", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto getenv = [&](const std::string& k) -> std::optional<std::string> {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Every case but the last gets "/users/q", even where a flag or variable decides before it is
    // needed.
    auto got = NodeHome(c.args, getenv, c.want.empty() ? std::nullopt : std::optional<std::string>("/users/q"));
    if (c.want.empty()) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Uses the real environment and user home, unlike the cases above. If an earlier test already
  // made the call, this one does nothing and the prefix still holds.
  SetStartupValues({});
  EXPECT_EQ(EnvPrefix(), "Quorvane");
}

// The four open names and the five blocked ones together are the nine entries of
// ModuleAccountPermissions. A new module account belongs in one of the two groups.
TEST(AppConfig, BlockedModuleAccounts) {
  auto app = OpenMem();
  // Dereferences the lookup directly, so each name passed must be a module account known to the
  // auth keeper.
  auto addr = [&](const char* name) { return *app->AuthKeeper->GetModuleAddress(name); };
  // Coins may reach these module accounts...
  for (const char* open : {"gov", "key_rotation_fee_pool", "transfer", "interchainaccounts"}) {
    EXPECT_FALSE(app->BankKeeper->BlockedAddr(addr(open))) << open;
  }
  // ...and never these.
  for (const auto& blocked : BlockedModuleAccounts()) {
    EXPECT_TRUE(app->BankKeeper->BlockedAddr(addr(blocked.c_str()))) << blocked;
  }
}

}  // namespace
}  // namespace app
