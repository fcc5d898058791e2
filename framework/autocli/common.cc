#include "framework/autocli/common.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <map>

#include "framework/autocli/internal/naming.h"
#include "framework/autocli/internal/version.h"
#include "framework/autocli/msg.h"
#include "framework/autocli/query.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace pb = ::google::protobuf;
namespace ac = ::halvoro::autocli::v1;
using cli::Command;

bool names(const std::string& text, const std::string& name) {
  return text == name || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == ' ');
}

}  // namespace

std::unique_ptr<Command> topLevelCmd(std::string use, std::string short_text) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->SuggestionsMinimumDistance = 2;
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) { return client::ValidateCmd(cmd, args); };
  return c;
}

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

errors::Result<std::unique_ptr<Command>> buildMethodCommandCommon(const Builder& builder,
                                                                  const pb::MethodDescriptor& m,
                                                                  const ac::RpcCommandOptions* options, ExecFunc exec) {
  static const ac::RpcCommandOptions kNone;
  const ac::RpcCommandOptions& o = options != nullptr ? *options : kNone;
  if (!builder.FlagBuilder) return errors::Fail(errors::New("flag builder is required"));
  if (auto err = builder.FlagBuilder->ValidateAndComplete()) return errors::Fail(err);
  const flag::Builder& fb = *builder.FlagBuilder;
  auto c = std::make_unique<Command>();
  c->Use = o.use().empty() ? internal::DescriptorKebabName(m.name()) : o.use();
  c->Short = o.short_().empty() ? "Execute the " + m.name() + " RPC method" : o.short_();
  c->Long = o.long_();
  c->Example = o.example();
  c->Aliases.assign(o.alias().begin(), o.alias().end());
  c->SuggestFor.assign(o.suggest_for().begin(), o.suggest_for().end());
  c->Deprecated = o.deprecated();
  c->Version = o.version();
  c->SilenceUsage = true;
  // Empty until the command runs: values parsed from then on (key names of
  // addresses) read the running command's client context through it.
  auto slot = std::make_shared<flag::CtxSlot>();
  // The options may gain the signer's flag option; the command keeps its own copy.
  ac::RpcCommandOptions flagOptions = o;
  auto binder = fb.AddMessageFlags(slot, c->Flags(), *internal::ResolveMessageType(*fb.TypeResolver, *m.input_type()),
                                   flagOptions);
  if (!binder) return errors::Fail(binder.error());
  c->Args = (*binder)->ArgsRule;
  c->RunE = [binder = *binder, slot, exec = std::move(exec)](Command& cmd,
                                                             const std::vector<std::string>& args) -> errors::Error {
    slot->Context = &cmd.Context();
    errors::Error bound;
    auto request = binder->BuildMessage(args, bound);
    if (bound) return bound;
    // The client context signs with the "from" key: a signer given as its
    // own flag or as an argument becomes that key.
    const flag::SignerInfo& signer = binder->SignerInfo;
    if (!signer.FieldName.empty()) {
      if (signer.IsFlag && signer.FlagName != client::flags::kFlagFrom) {
        const cli::Flag* f = cmd.LookupFlag(signer.FlagName);
        if (auto err = cmd.Flags().Set(client::flags::kFlagFrom, f != nullptr ? f->Value->String() : "")) return err;
      } else if (!signer.IsFlag && static_cast<size_t>(signer.PositionalArgIndex) < args.size()) {
        if (auto err = cmd.Flags().Set(client::flags::kFlagFrom, args[signer.PositionalArgIndex])) return err;
      }
    }
    return exec(cmd, *request);
  };
  return c;
}

errors::Error addServiceCommands(const Builder& builder, Command& cmd, const ac::ServiceCommandDescriptor& d,
                                 Kind kind) {
  for (const auto& [name, sub] : d.sub_commands()) {
    Command* target = findSubCommand(cmd, name);
    std::unique_ptr<Command> made;
    if (target == nullptr) {
      std::string text = sub.short_();
      if (text.empty()) {
        text = (kind == Kind::kQuery ? "Querying commands for the " : "Tx commands for the ") + sub.service() +
               " service";
      }
      made = topLevelCmd(name, std::move(text));
      target = made.get();
    }
    if (auto err = addServiceCommands(builder, *target, sub, kind)) return err;
    // An existing group is filled in place and stays listed once.
    if (made && !sub.enhance_custom_command()) cmd.AddCommand(std::move(made));
  }
  if (d.service().empty()) return {};
  const pb::DescriptorPool* pool = builder.FlagBuilder && builder.FlagBuilder->FileResolver != nullptr
                                       ? builder.FlagBuilder->FileResolver
                                       : pb::DescriptorPool::generated_pool();
  const pb::ServiceDescriptor* service = pool->FindServiceByName(d.service());
  if (service == nullptr) {
    return errors::Newf("can't find service {}: {}", d.service(), "not found");
  }
  std::map<std::string, const ac::RpcCommandOptions*> byMethod;
  for (const auto& o : d.rpc_command_options()) {
    if (service->FindMethodByName(o.rpc_method()) == nullptr) {
      return errors::Newf("rpc method {:?} not found for service {:?}", o.rpc_method(), service->full_name());
    }
    byMethod[o.rpc_method()] = &o;
  }
  for (int i = 0; i < service->method_count(); ++i) {
    const pb::MethodDescriptor& m = *service->method(i);
    auto it = byMethod.find(m.name());
    const ac::RpcCommandOptions* o = it == byMethod.end() ? nullptr : it->second;
    if (o != nullptr && o->skip()) continue;
    if (!internal::isSupportedVersion(m, internal::CurrentBuildInfo())) continue;
    auto built = kind == Kind::kQuery ? BuildQueryMethodCommand(builder, m, o) : BuildMsgMethodCommand(builder, m, o);
    if (!built) return built.error();
    // Commands already there win.
    if (findSubCommand(cmd, (*built)->Name()) != nullptr) continue;
    cmd.AddCommand(std::move(*built));
  }
  return {};
}

}  // namespace framework::autocli
