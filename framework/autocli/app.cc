#include "framework/autocli/app.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <vector>

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace fm = framework::types::module;
using framework::cli::Command;

bool names(const std::string& text, const std::string& name) {
  return text == name || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == ' ');
}

std::unique_ptr<Command> topLevelCmd(std::string use, std::string short_text) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->SuggestionsMinimumDistance = 2;
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) { return framework::client::ValidateCmd(cmd, args); };
  return c;
}

using CustomCommands = std::map<std::string, std::unique_ptr<Command>>;

enum class Kind { kQuery, kTx };

// Only the query side is generated: transaction groups get the modules'
// custom commands alone.
errors::Error enhanceCustomCmd(const Builder& builder, Command& cmd, Kind kind, const ModuleOptionsPtr& options) {
  if (kind != Kind::kQuery || !options || !options->has_query() || !options->query().enhance_custom_command()) {
    return {};
  }
  return AddQueryServiceCommands(builder, cmd, options->query());
}

errors::Error enhanceQuery(const Builder& builder, const std::string& module, Command& cmd,
                           const ModuleOptionsPtr& options) {
  if (!options->has_query()) return {};
  const auto& d = options->query();
  auto group = topLevelCmd(module, d.short_().empty() ? "Querying commands for the " + module + " module" : d.short_());
  if (auto err = AddQueryServiceCommands(builder, *group, d)) return err;
  cmd.AddCommand(std::move(group));
  return {};
}

errors::Error enhanceCommandCommon(const Builder& builder, Command& group, Kind kind, const AppOptions& options,
                                   CustomCommands& custom) {
  std::map<std::string, ModuleOptionsPtr> modules = options.ModuleOptions;
  for (const auto& [name, m] : options.Modules) {
    if (modules.contains(name)) continue;
    const auto* own = dynamic_cast<const HasAutoCLIConfig*>(m.get());
    modules[name] = own != nullptr ? own->AutoCLIOptions() : nullptr;
  }
  for (const auto& [name, opts] : modules) {
    // A hand-written command of the module's name stays, completed when its
    // options ask for it.
    if (Command* existing = findSubCommand(group, name)) {
      if (opts) {
        if (auto err = enhanceCustomCmd(builder, *existing, kind, opts)) return err;
      }
      continue;
    }
    if (auto it = custom.find(name); it != custom.end() && it->second) {
      if (Command* existing = findSubCommand(group, it->second->Name())) {
        if (opts) {
          if (auto err = enhanceCustomCmd(builder, *existing, kind, opts)) return err;
        }
        continue;
      }
      if (opts) {
        if (auto err = enhanceCustomCmd(builder, *it->second, kind, opts)) return err;
      }
      group.AddCommand(std::move(it->second));
      continue;
    }
    if (!opts) continue;
    if (kind == Kind::kQuery) {
      if (auto err = enhanceQuery(builder, name, group, opts)) return err;
    }
  }
  return {};
}

}  // namespace

Command* findSubCommand(Command& cmd, const std::string& name) {
  std::vector<Command*> subs;
  for (const auto& c : cmd.Commands()) subs.push_back(c.get());
  std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (Command* c : subs) {
    if (names(c->Use, name)) return c;
    for (const auto& alias : c->Aliases) {
      if (names(alias, name)) return c;
    }
  }
  return nullptr;
}

errors::Error EnhanceRootCommand(const AppOptions& options, Command& root) {
  Builder builder;
  builder.GetClientConn = GetClientQueryConn;
  builder.AddQueryConnFlags = [](Command& cmd) {
    framework::client::flags::AddQueryFlagsToCmd(cmd);
    framework::client::flags::AddKeyringFlags(cmd.Flags());
  };
  return EnhanceRootCommandWithBuilder(options, root, builder);
}

errors::Error EnhanceRootCommandWithBuilder(const AppOptions& options, Command& root, const Builder& builder) {
  if (!options.AddressCodec) return errors::New("address codec is required in flag builder");
  if (!options.ValidatorAddressCodec) return errors::New("validator address codec is required in flag builder");
  if (!options.ConsensusAddressCodec) return errors::New("consensus address codec is required in flag builder");

  Builder withFlags = builder;
  if (!withFlags.FlagBuilder) {
    auto fb = std::make_shared<flag::Builder>();
    fb->TypeResolver = internal::GlobalTypeResolver();
    fb->FileResolver = google::protobuf::DescriptorPool::generated_pool();
    fb->AddressCodec = options.AddressCodec;
    fb->ValidatorAddressCodec = options.ValidatorAddressCodec;
    fb->ConsensusAddressCodec = options.ConsensusAddressCodec;
    withFlags.FlagBuilder = std::move(fb);
  }
  CustomCommands queries, txs;
  for (const auto& [name, m] : options.Modules) {
    if (auto* q = dynamic_cast<fm::HasGetQueryCmd*>(m.get())) {
      if (auto cmd = q->GetQueryCmd()) queries[name] = std::move(cmd);
    }
    if (auto* t = dynamic_cast<fm::HasGetTxCmd*>(m.get())) {
      if (auto cmd = t->GetTxCmd()) txs[name] = std::move(cmd);
    }
  }

  if (Command* query = findSubCommand(root, "query")) {
    if (auto err = enhanceCommandCommon(withFlags, *query, Kind::kQuery, options, queries)) return err;
  } else {
    auto group = topLevelCmd("query", "Querying subcommands");
    group->Aliases = {"q"};
    auto err = enhanceCommandCommon(withFlags, *group, Kind::kQuery, options, queries);
    root.AddCommand(std::move(group));
    if (err) return err;
  }
  if (Command* tx = findSubCommand(root, "tx")) {
    if (auto err = enhanceCommandCommon(withFlags, *tx, Kind::kTx, options, txs)) return err;
  } else {
    auto group = topLevelCmd("tx", "Transaction subcommands");
    auto err = enhanceCommandCommon(withFlags, *group, Kind::kTx, options, txs);
    root.AddCommand(std::move(group));
    if (err) return err;
  }
  return {};
}

}  // namespace framework::autocli
