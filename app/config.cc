/*
 * Builds one protobuf message that lists the modules with their packed settings, and turns it into
 * a container configuration. The account tables feed Build, whose message AppConfigMessage keeps
 * for the whole process. AppConfigOf then unpacks every entry into the message type found in
 * Registry and adds it to a container, and MustApply runs that and throws on failure. Apart from
 * this path, SetStartupValues fixes the process-wide home, prefix, denomination and address
 * settings, using NodeHome to choose the home. The shared objects are made on first use and never
 * freed, so references to them stay valid during process exit.
 */
#include "app/config.h"

#include <google/protobuf/any.pb.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/modules.h"
#include "framework/autocli/helpers/home.h"
#include "framework/errors/panic.h"
#include "framework/types/config.h"
#include "framework/types/helpers.h"
#include "halvoro/app/runtime/v1alpha1/module.pb.h"
#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "halvoro/authz/module/v1/module.pb.h"
#include "halvoro/bank/module/v1/module.pb.h"
#include "halvoro/consensus/module/v1/module.pb.h"
#include "halvoro/distribution/module/v1/module.pb.h"
#include "halvoro/epochs/module/v1/module.pb.h"
#include "halvoro/evidence/module/v1/module.pb.h"
#include "halvoro/feegrant/module/v1/module.pb.h"
#include "halvoro/genutil/module/v1/module.pb.h"
#include "halvoro/gov/module/v1/module.pb.h"
#include "halvoro/mint/module/v1/module.pb.h"
#include "halvoro/slashing/module/v1/module.pb.h"
#include "halvoro/staking/module/v1/module.pb.h"
#include "halvoro/tx/config/v1/config.pb.h"
#include "halvoro/upgrade/module/v1/module.pb.h"
#include "halvoro/vesting/module/v1/module.pb.h"
#include "quorvane/quorvane/module/v1/module.pb.h"

namespace app {

namespace c = ::framework::runtime::container;

// A vector of pairs rather than a map, because Build copies the entries into the auth settings in
// exactly this order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ModuleAccountPermissions() {
  static const auto* p = new std::vector<std::pair<std::string, std::vector<std::string>>>{
      {"fee_collector", {}},
      {"distribution", {}},
      {"mint", {"minter"}},
      {"bonded_tokens_pool", {"burner", "staking"}},
      {"not_bonded_tokens_pool", {"burner", "staking"}},
      {"key_rotation_fee_pool", {"burner"}},
      {"gov", {"burner"}},
      {"transfer", {"minter", "burner"}},
      {"interchainaccounts", {}},
  };
  return *p;
}

const std::vector<std::string>& BlockedModuleAccounts() {
  static const auto* b = new std::vector<std::string>{"fee_collector", "distribution", "mint", "bonded_tokens_pool",
                                                       "not_bonded_tokens_pool"};
  return *b;
}

namespace {

// Assembles the message from scratch on each call; AppConfigMessage makes sure this happens once.
// The block-hook and genesis lists are plain names, separate from the module entries added further
// down, so a new module has to be placed in both.
std::shared_ptr<const halvoro::app::v1alpha1::Config> Build() {
  halvoro::app::runtime::v1alpha1::Module rt;
  rt.set_app_name(kAppName);
  // Repeated fields keep insertion order, so the order of the names in these lists is what the
  // runtime settings carry. A name may appear in several: staking and quorvane are both begin and
  // end blockers.
  for (const char* n : {"upgrade", "auth"}) rt.add_pre_blockers(n);
  for (const char* n : {"mint", "distribution", "slashing", "evidence", "staking", "authz", "epochs", "ibc", "quorvane"}) {
    rt.add_begin_blockers(n);
  }
  for (const char* n : {"bank", "gov", "staking", "feegrant", "quorvane"}) rt.add_end_blockers(n);
  for (const char* n : {"consensus", "auth", "bank", "distribution", "staking", "slashing", "gov", "mint", "genutil",
                        "evidence", "authz", "feegrant", "vesting", "upgrade", "epochs", "ibc", "transfer",
                        "interchainaccounts", "quorvane"}) {
    rt.add_init_genesis(n);
  }
  auto* o = rt.add_override_store_keys();
  o->set_module_name("auth");
  o->set_kv_store_key("acc");

  halvoro::auth::module::v1::Module auth;
  auth.set_bech32_prefix("halvoro");
  // An account with no permissions still gets an entry: fee_collector yields its name with an
  // empty permission list, while bonded_tokens_pool yields burner and staking.
  for (const auto& [account, perms] : ModuleAccountPermissions()) {
    auto* p = auth.add_module_account_permissions();
    p->set_account(account);
    for (const auto& perm : perms) p->add_permissions(perm);
  }
  auth.set_enable_unordered_transactions(true);
  halvoro::bank::module::v1::Module bank;
  for (const auto& b : BlockedModuleAccounts()) bank.add_blocked_module_accounts_override(b);

  auto cfg = std::make_shared<halvoro::app::v1alpha1::Config>();
  // Appends one entry. The packed value records the type of the settings as well as their bytes,
  // and AppConfigOf uses that type to find the module.
  auto add = [&](const char* name, const google::protobuf::Message& settings) {
    auto* m = cfg->add_modules();
    m->set_name(name);
    m->mutable_config()->PackFrom(settings, "");
  };
  // Entries reach the container in the order of these calls, since AppConfigOf walks the list from
  // front to back.
  add("runtime", rt);
  add("auth", auth);
  // A default settings message is still needed for a module without options: its type is what
  // selects the registered module.
  add("vesting", halvoro::vesting::module::v1::Module());
  add("bank", bank);
  add("staking", halvoro::staking::module::v1::Module());
  add("slashing", halvoro::slashing::module::v1::Module());
  add("tx", halvoro::tx::config::v1::Config());
  add("genutil", halvoro::genutil::module::v1::Module());
  add("authz", halvoro::authz::module::v1::Module());
  add("upgrade", halvoro::upgrade::module::v1::Module());
  add("distribution", halvoro::distribution::module::v1::Module());
  add("evidence", halvoro::evidence::module::v1::Module());
  add("mint", halvoro::mint::module::v1::Module());
  add("feegrant", halvoro::feegrant::module::v1::Module());
  add("gov", halvoro::gov::module::v1::Module());
  add("consensus", halvoro::consensus::module::v1::Module());
  add("epochs", halvoro::epochs::module::v1::Module());
  add("quorvane", quorvane::quorvane::module::v1::Module());
  return cfg;
}

// Normalises by text alone, without touching the disk or following symbolic links. For "/b/./c/"
// the normal form is "/b/c/", and the loop drops the last slash to give "/b/c". The size check
// keeps the root "/" intact.
std::string Clean(const std::string& p) {
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

const std::shared_ptr<const halvoro::app::v1alpha1::Config>& AppConfigMessage() {
  static const auto* cfg = new std::shared_ptr<const halvoro::app::v1alpha1::Config>(Build());
  return *cfg;
}

// The lambda fills the registry before the static pointer is set, so concurrent first callers wait
// and none sees it half filled. RegisterAll must therefore not call Registry() itself.
const c::ModuleRegistry& Registry() {
  static const c::ModuleRegistry* r = [] {
    auto* reg = new c::ModuleRegistry();
    RegisterAll(*reg);
    return reg;
  }();
  return *r;
}

// The joiner captures the shared pointer by value, which keeps the message alive for as long as
// the returned configuration exists. The first module that fails ends the loop, and the message is
// then not supplied.
c::Config AppConfigOf(std::shared_ptr<const halvoro::app::v1alpha1::Config> config) {
  // Compose: each module's packed settings as the message type its module
  // registered.
  c::Config compose{"composed application configuration", [config](c::Container& ctr) -> framework::errors::Error {
                      for (const auto& m : config->modules()) {
                        // Names the module in the stack trace of any failure in this iteration, as
                        // in "at module nope".
                        c::Frame f(ctr, "module " + m.name());
                        std::string type = m.config().type_url();
                        // Keeps what follows the last slash, which is the full message name; a URL
                        // without a slash is used whole.
                        if (auto slash = type.rfind('/'); slash != std::string::npos) type = type.substr(slash + 1);
                        // The lookup goes by settings type, not by module name; the name only
                        // labels errors and the added module.
                        const c::ModuleEntry* e = Registry().Find(type);
                        if (e == nullptr) {
                          return f.Fail(framework::errors::Newf(
                              "container: no module registered for settings {} (module {})", type, m.name()));
                        }
                        // The registered message serves as a prototype: New() makes an empty one
                        // of the same concrete type, owned by the shared pointer.
                        std::shared_ptr<google::protobuf::Message> msg(e->Config->New());
                        if (!m.config().UnpackTo(msg.get())) {
                          return f.Fail(framework::errors::Newf("container: cannot unpack the settings of module {}",
                                                                m.name()));
                        }
                        if (auto err = ctr.AddModule({m.name(), std::move(msg)}); err) return f.Fail(err);
                      }
                      ctr.Supply(config);
                      return {};
                    }};
  c::Config basics{"custom module basics", [](c::Container& ctr) {
                     SupplyCustomBasics(ctr);
                     return framework::errors::Error();
                   }};
  // The position of each part shows up in stack traces, "(1 of 2 in AppConfig)" for the
  // composition, so reordering them changes error texts.
  return c::Configs("AppConfig", {std::move(compose), std::move(basics)});
}

c::Config AppConfig() { return AppConfigOf(AppConfigMessage()); }

std::unique_ptr<c::Container> MustApply(const c::Config& config) {
  auto ctr = c::Apply(Registry(), config);
  if (!ctr.has_value()) throw framework::errors::Panic(ctr.error());
  return std::move(*ctr);
}

// Environment and user home come in as parameters, so the choice can be tested without touching
// the process.
framework::errors::Result<std::string> NodeHome(
    const std::vector<std::string>& args, const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::optional<std::string>& userHome) {
  // What the command line will read as "home" comes first, so that the
  // files made before it parses (client.toml) land in the home the command
  // then uses: its parser keeps the last value given, and the settings bind
  // QUORVANE_HOME (QUORVANEHOME copied to it).
  std::optional<std::string> flag;
  // A separate value is consumed with its flag, so it is never read as a flag itself. A "--home"
  // in last place has no value and matches neither branch.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home" && i + 1 < args.size()) {
      flag = args[i + 1];
      ++i;
    } else if (args[i].starts_with("--home=")) {
      flag = args[i].substr(7);
    }
  }
  // Only the last flag counts: "--home=/a" followed by "--home=" leaves an empty value, and the
  // search goes on to the variables.
  if (flag && !flag->empty()) return Clean(*flag);
  for (const char* var : {"QUORVANE_HOME", "QUORVANEHOME"}) {
    if (auto v = getenv(var); v && !v->empty()) return Clean(*v);
  }
  // The arguments were looked at above: an empty --home is no home.
  return framework::autocli::helpers::GetNodeHomeDirectory(".Quorvane", {}, getenv, userHome);
}

namespace {
// Written by SetStartupValues and read through DefaultNodeHome, which returns a reference to this
// same string. Call SetStartupValues before starting threads that read it.
std::string& HomeSlot() {
  static auto* h = new std::string();
  return *h;
}
std::string& EnvPrefixSlot() {
  static auto* p = new std::string();
  return *p;
}
}  // namespace

const std::string& DefaultNodeHome() { return HomeSlot(); }
const std::string& EnvPrefix() { return EnvPrefixSlot(); }

void SetStartupValues(const std::vector<std::string>& args) {
  static std::once_flag once;
  // Later calls do nothing, whatever their arguments. If the body throws, the flag stays unset and
  // the next call runs it again.
  std::call_once(once, [&] {
    // Both prefixes are set before NodeHome runs, because its last fallback builds a variable name
    // from the helpers' prefix.
    EnvPrefixSlot() = kAppName;
    // The home's own variable is Quorvane_HOME.
    framework::autocli::helpers::EnvPrefix = kAppName;
    auto home = NodeHome(
        args,
        [](const std::string& name) -> std::optional<std::string> {
          // An unset variable becomes nullopt, while one set to nothing arrives as an empty
          // string, which NodeHome skips.
          const char* v = std::getenv(name.c_str());
          return v ? std::optional<std::string>(v) : std::nullopt;
        },
        framework::autocli::helpers::UserHomeDirectory());
    if (!home) throw framework::errors::Panic(home.error().Message());
    HomeSlot() = std::move(*home);
    framework::types::SetDefaultBondDenom("stake");
    auto& cfg = framework::types::GetConfig();
    // A configuration that is already sealed keeps its coin type and prefixes. Otherwise all
    // setters run first and Seal comes last.
    if (!cfg.IsSealed()) {
      cfg.SetCoinType(118);
      // The account prefix is the same text that Build gives the auth module; change the two
      // together.
      cfg.SetBech32PrefixForAccount("halvoro", "halvoropub");
      cfg.SetBech32PrefixForValidator("halvorovaloper", "halvorovaloperpub");
      cfg.SetBech32PrefixForConsensusNode("halvorovalcons", "halvorovalconspub");
      cfg.Seal();
    }
  });
}

}  // namespace app
