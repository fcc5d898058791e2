#include "framework/autocli/app.h"

#include <algorithm>
#include <vector>

#include "framework/client/cmd.h"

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

void enhanceCommandCommon(Command& group, const AppOptions& options, CustomCommands& custom) {
  std::vector<std::string> modules;
  for (const auto& [name, _] : options.Modules) modules.push_back(name);
  for (const auto& [name, _] : options.ModuleOptions) {
    if (!options.Modules.contains(name)) modules.push_back(name);
  }
  for (const auto& name : modules) {
    // A hand-written command of the module's name stays as it is.
    if (findSubCommand(group, name) != nullptr) continue;
    auto it = custom.find(name);
    if (it == custom.end() || !it->second) continue;
    std::string own = it->second->Name();
    if (findSubCommand(group, own) != nullptr) continue;
    group.AddCommand(std::move(it->second));
  }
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
  if (!options.AddressCodec) return errors::New("address codec is required in flag builder");
  if (!options.ValidatorAddressCodec) return errors::New("validator address codec is required in flag builder");
  if (!options.ConsensusAddressCodec) return errors::New("consensus address codec is required in flag builder");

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
    enhanceCommandCommon(*query, options, queries);
  } else {
    auto group = topLevelCmd("query", "Querying subcommands");
    group->Aliases = {"q"};
    enhanceCommandCommon(*group, options, queries);
    root.AddCommand(std::move(group));
  }
  if (Command* tx = findSubCommand(root, "tx")) {
    enhanceCommandCommon(*tx, options, txs);
  } else {
    auto group = topLevelCmd("tx", "Transaction subcommands");
    enhanceCommandCommon(*group, options, txs);
    root.AddCommand(std::move(group));
  }
  return {};
}

}  // namespace framework::autocli
