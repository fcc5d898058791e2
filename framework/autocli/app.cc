#include "framework/autocli/app.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <vector>

#include "framework/autocli/common.h"
#include "framework/autocli/msg.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace fm = framework::types::module;
using framework::cli::Command;

using CustomCommands = std::map<std::string, std::unique_ptr<Command>>;

// A hand-written or custom command is completed only when its descriptor
// asks for it.
errors::Error enhanceCustomCmd(const Builder& builder, Command& cmd, Kind kind, const ModuleOptionsPtr& options) {
  if (!options) return {};
  if (kind == Kind::kQuery) {
    if (!options->has_query() || !options->query().enhance_custom_command()) return {};
    return AddQueryServiceCommands(builder, cmd, options->query());
  }
  if (!options->has_tx() || !options->tx().enhance_custom_command()) return {};
  return AddMsgServiceCommands(builder, cmd, options->tx());
}

// enhanceQuery and enhanceMsg: a group of the module's name.
errors::Error enhanceModule(const Builder& builder, const std::string& module, Command& cmd,
                            const ModuleOptionsPtr& options, Kind kind) {
  const bool query = kind == Kind::kQuery;
  if (query ? !options->has_query() : !options->has_tx()) return {};
  const auto& d = query ? options->query() : options->tx();
  std::string text = d.short_();
  if (text.empty()) text = (query ? "Querying commands for the " : "Transactions commands for the ") + module + " module";
  auto group = topLevelCmd(module, std::move(text));
  if (auto err = query ? AddQueryServiceCommands(builder, *group, d) : AddMsgServiceCommands(builder, *group, d)) {
    return err;
  }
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
    if (auto err = enhanceModule(builder, name, group, opts, kind)) return err;
  }
  return {};
}

}  // namespace

errors::Error EnhanceRootCommand(const AppOptions& options, Command& root) {
  Builder builder;
  builder.GetClientConn = GetClientQueryConn;
  builder.AddQueryConnFlags = [](Command& cmd) {
    framework::client::flags::AddQueryFlagsToCmd(cmd);
    framework::client::flags::AddKeyringFlags(cmd.Flags());
  };
  builder.AddTxConnFlags = [](Command& cmd) { framework::client::flags::AddTxFlagsToCmd(cmd); };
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
