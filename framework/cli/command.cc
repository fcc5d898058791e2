/*
 * Runs a command line against a tree of commands and builds the help, usage and error texts.
 * Execute starts at the root, adds the help command, lets Find walk down to the command named, and
 * hands the remaining words to its Run, which stops at the first error. A request for help travels
 * back as ErrHelp, which Execute turns into help text and success. A parent owns its children and
 * each child points back to it; lookups of flags, writers and context climb that chain, so the
 * nearest one wins.
 */
#include "framework/cli/command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

namespace framework::cli {

// Words the error as an unknown command, naming just the first extra word, since a word left over
// here is probably a mistyped subcommand.
ArgsFunc NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    if (!args.empty()) return errors::Newf("unknown command \"{}\" for \"{}\"", args[0], cmd.CommandPath());
    return errors::Error();
  };
}

ArgsFunc ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) { return errors::Error(); };
}

ArgsFunc ExactArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> errors::Error {
    if (args.size() != n) return errors::Newf("accepts {} arg(s), received {}", n, args.size());
    return errors::Error();
  };
}

ArgsFunc MinimumNArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> errors::Error {
    if (args.size() < n) return errors::Newf("requires at least {} arg(s), only received {}", n, args.size());
    return errors::Error();
  };
}

ArgsFunc MaximumNArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> errors::Error {
    if (args.size() > n) return errors::Newf("accepts at most {} arg(s), received {}", n, args.size());
    return errors::Error();
  };
}

// Both ends are included: RangeArgs(1, 3) takes one, two or three words.
ArgsFunc RangeArgs(size_t min, size_t max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> errors::Error {
    if (args.size() < min || args.size() > max) {
      return errors::Newf("accepts between {} and {} arg(s), received {}", min, max, args.size());
    }
    return errors::Error();
  };
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Counts the single-character inserts, deletes and replacements that turn a into b, keeping two
// rows of the table. Swapped neighbours cost two: "strat" to "start" gives 2, still within the
// default suggestion distance.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap has put the last finished row in prev. With an empty a the loop never runs and the
  // first row gives b.size().
  return prev[b.size()];
}

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A longer string is returned whole, which also keeps the subtraction from wrapping round.
std::string Rpad(const std::string& s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

constexpr size_t kMinNamePadding = 11;

}  // namespace

// Ownership passes to this command. The children are held by pointer, so the returned reference
// stays valid when the list grows.
Command& Command::AddCommand(std::unique_ptr<Command> cmd) {
  cmd->parent_ = this;
  commands_.push_back(std::move(cmd));
  return *commands_.back();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// Without a space find returns npos, and substr then takes the whole use line.
std::string Command::Name() const {
  size_t sp = Use.find(' ');
  return Use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Uses the full Use of this command but only the names of its ancestors, so the argument pattern
// shown is its own.
std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Use : Use;
  // Every command has at least its help flag.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Own local flags come first, then persistent ones from this command up to the root. An ancestor's
// local flags are not seen.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(std::string_view s) const {
  if (Flag* f = flags_.ShorthandLookup(s)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.ShorthandLookup(s)) return f;
  }
  return nullptr;
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

// When no command on the way up has a context, one is created on the root, not here, so that the
// other commands of the tree find the same one.
CommandContext& Command::Context() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->ctx_) return *c->ctx_;
  }
  Command& root = Root();
  root.ctx_ = std::make_shared<CommandContext>();
  return *root.ctx_;
}

// May be called repeatedly: an existing "help" flag, own or inherited, is left alone. If "h" is
// already taken as a shorthand, the flag gets the long form only.
void Command::InitHelpFlag() {
  if (LookupFlag("help") == nullptr) {
    Flag& f = flags_.Bool("help", LookupShorthand("h") == nullptr ? "h" : "", false, "help for " + Name());
    (void)f;
  }
}

// Adds the help command once, and only to a root that has subcommands. A command already named
// "help" is kept in its place.
void Command::InitHelpCommand() {
  if (parent_ != nullptr || commands_.empty() || help_command_ != nullptr) return;
  for (const auto& c : commands_) {
    if (c->Name() == "help") return;
  }
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->RunE = [](Command& self, const std::vector<std::string>& args) -> errors::Error {
    Command& root = self.Root();
    auto found = root.Find(args);
    // A leftover word means that only part of the path matched. That is reported as an unknown
    // topic with the root's usage, yet the command succeeds.
    if (!found || found->cmd == nullptr || !found->args.empty()) {
      std::string topic = "[";
      // For the words foo and bar the topic reads [`foo` `bar`].
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
      topic += "]";
      self.OutOrStdout() << "Unknown help topic " << topic << "\n" << root.UsageString();
      return errors::Error();
    }
    found->cmd->InitHelpFlag();
    self.OutOrStdout() << found->cmd->HelpString();
    return errors::Error();
  };
  help_command_ = &AddCommand(std::move(help));
}

// The automatic help command does not count, so a root whose own subcommands are hidden shows no
// command listing.
bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [&](const auto& c) { return !c->Hidden && c.get() != help_command_; });
}

// Width of the name column, shared by siblings so that their descriptions line up. Hidden siblings
// count too: one name of 14 characters widens the column from 11 to 14.
size_t Command::NamePadding() const {
  if (parent_ == nullptr) return kMinNamePadding;
  size_t n = kMinNamePadding;
  for (const auto& c : parent_->commands_) n = std::max(n, c->Name().size());
  return n;
}

std::vector<Flag*> Command::LocalFlags() {
  InitHelpFlag();
  std::vector<Flag*> out = flags_.Sorted();
  for (Flag* f : persistent_flags_.Sorted()) out.push_back(f);
  // The two lists are sorted separately; this merges them into one order by name.
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

// Walks from the parent upwards and skips a name already used by this command or by a nearer
// ancestor. Checking against out handles the second case, since nearer ancestors are added first.
std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (Flag* f : c->persistent_flags_.Sorted()) {
      bool shadowed = flags_.Lookup(f->Name) != nullptr || persistent_flags_.Lookup(f->Name) != nullptr ||
                      std::any_of(out.begin(), out.end(), [&](Flag* g) { return g->Name == f->Name; });
      if (!shadowed) out.push_back(f);
    }
  }
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

namespace {
std::string Usages(const std::vector<Flag*>& flags) { return FormatFlagUsages(flags); }
}  // namespace

// Not const, because the help flag and the root's help command must exist before the listings are
// built.
std::string Command::UsageString() {
  InitHelpFlag();
  InitHelpCommand();
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (HasAvailableSubCommands()) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) s += ", " + a;
  }
  if (!Example.empty()) s += "\n\nExamples:\n" + Example;
  if (HasAvailableSubCommands()) {
    s += "\n\nAvailable Commands:";
    for (const auto& c : commands_) {
      if (c->Hidden && c.get() != help_command_) continue;
      // A nameless command separates two groups of the listing.
      if (c->Name().empty()) {
        s += "\n";
        continue;
      }
      s += "\n  " + Rpad(c->Name(), c->NamePadding()) + " " + c->Short;
    }
  }
  auto local = LocalFlags();
  // The list still holds hidden flags, so the heading is printed only when at least one is
  // visible.
  if (std::any_of(local.begin(), local.end(), [](Flag* f) { return !f->Hidden; })) {
    s += "\n\nFlags:\n" + TrimRight(Usages(local));
  }
  auto inherited = InheritedFlags();
  if (std::any_of(inherited.begin(), inherited.end(), [](Flag* f) { return !f->Hidden; })) {
    s += "\n\nGlobal Flags:\n" + TrimRight(Usages(inherited));
  }
  if (HasAvailableSubCommands()) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

// A command with neither a run function nor subcommands gets just its description, without usage.
std::string Command::HelpString() {
  InitHelpCommand();
  std::string s;
  std::string desc = TrimRight(Long.empty() ? Short : Long);
  if (!desc.empty()) s += desc + "\n\n";
  if (Runnable() || !commands_.empty()) s += UsageString();
  return s;
}

// Compares in lower case but returns names as declared.
std::string Command::Suggestions(std::string_view typed) const {
  if (DisableSuggestions) return "";
  std::vector<std::string> found;
  std::string t = Lower(typed);
  for (const auto& c : commands_) {
    if (c->Hidden || c.get() == help_command_) continue;
    std::string n = Lower(c->Name());
    if (n.empty()) continue;  // a separator, never a suggestion
    // The prefix test catches short beginnings that the distance refuses: "ver" is 4 edits from
    // "version" but is still suggested. An empty word is a prefix of any name.
    bool named = Levenshtein(t, n) <= SuggestionsMinimumDistance || n.starts_with(t);
    for (const auto& s : c->SuggestFor) named = named || Lower(s) == t;
    if (named) found.push_back(c->Name());
  }
  if (found.empty()) return "";
  std::string s = "\n\nDid you mean this?\n";
  for (const auto& f : found) s += "\t" + f + "\n";
  return s;
}

// Descends one command per round, removing only the command's word, so flags placed before it
// survive. With a persistent "home" taking a value, {"--home", "/x", "start"} skips two words,
// matches "start" and leaves {"--home", "/x"} for that command.
errors::Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* cur = this;
  std::vector<std::string> rest = args;
  while (true) {
    // The first word that is neither a flag nor a flag's value names the next command.
    size_t idx = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& a = rest[i];
      if (a == "--") break;
      // A lone "-" is not a flag; it counts as a word.
      if (a.size() > 1 && a[0] == '-') {
        // In the form --name=value the value is part of the same word, so nothing after it is
        // skipped.
        if (a.find('=') != std::string::npos) continue;
        Flag* f = a[1] == '-' ? cur->LookupFlag(std::string_view(a).substr(2))
                              : (a.size() == 2 ? cur->LookupShorthand(std::string_view(a).substr(1)) : nullptr);
        // An empty NoOptDefVal means the flag needs a value, which is the next word. For an
        // unknown flag or grouped shorthands f is null and the next word is taken as a candidate
        // command.
        if (f != nullptr && f->NoOptDefVal.empty()) ++i;  // skip its value
        continue;
      }
      idx = i;
      break;
    }
    if (idx == rest.size()) break;
    Command* next = nullptr;
    for (const auto& c : cur->commands_) {
      if (c->Name() == rest[idx] || std::find(c->Aliases.begin(), c->Aliases.end(), rest[idx]) != c->Aliases.end()) {
        next = c.get();
        break;
      }
    }
    // The unmatched word stays in the list, as a positional argument of the command reached so
    // far.
    if (next == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(idx));
    cur = next;
  }
  // Only for a root without its own validator; in other cases the word is left for the check in
  // Run. The flag skipping must match the loop above, or a flag's value would be reported as a
  // command.
  if (!cur->Args && cur->parent_ == nullptr && !cur->commands_.empty()) {
    // The root with subcommands: an unmatched word is a mistyped command.
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& a = rest[i];
      if (a == "--") break;
      if (a.size() > 1 && a[0] == '-') {
        if (a.find('=') != std::string::npos) continue;
        Flag* f = a[1] == '-' ? cur->LookupFlag(std::string_view(a).substr(2))
                              : (a.size() == 2 ? cur->LookupShorthand(std::string_view(a).substr(1)) : nullptr);
        if (f != nullptr && f->NoOptDefVal.empty()) ++i;
        continue;
      }
      return errors::Fail(
          errors::Newf("unknown command \"{}\" for \"{}\"{}", a, cur->CommandPath(), cur->Suggestions(a)));
    }
  }
  return Found{cur, std::move(rest)};
}

// Runs after parsing, so Changed marks flags given on the line and those keep their value.
errors::Error Command::ApplyEnv() {
  Command& root = Root();
  if (root.env_prefix_.empty()) return errors::Error();
  auto getenv = root.getenv_ ? root.getenv_ : [](const char* k) -> const char* { return std::getenv(k); };
  std::vector<Flag*> all = LocalFlags();
  for (Flag* f : InheritedFlags()) all.push_back(f);
  for (Flag* f : all) {
    if (f->Changed || f->Name == "help") continue;
    // With prefix "APP" the flag "log-level" is looked up as APP_LOG_LEVEL. The prefix goes
    // through the same conversion.
    std::string key = root.env_prefix_ + "_" + f->Name;
    for (char& c : key) {
      c = (c == '-' || c == '.') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Only a missing variable is passed over; an empty one is still handed to the flag.
    if (const char* v = getenv(key.c_str())) {
      if (auto err = SetFlagFromText(*f, v)) return errors::Newf("environment variable {}: {}", key, err.Message());
    }
  }
  return errors::Error();
}

errors::Error Command::CheckRequiredFlags() {
  InitHelpFlag();
  // Almost always nothing is missing, which is found without building the
  // lists below. A parent's flag that a nearer one shadows counts here too:
  // it only sends the check the long way.
  bool any = flags_.AnyRequiredUnset();
  for (const Command* c = this; c != nullptr && !any; c = c->parent_) any = c->persistent_flags_.AnyRequiredUnset();
  if (!any) return errors::Error();
  std::vector<std::string> missing;
  std::vector<Flag*> all = LocalFlags();
  for (Flag* f : InheritedFlags()) all.push_back(f);
  for (const Flag* f : all) {
    if (f->Required && !f->Changed) missing.push_back(f->Name);
  }
  // Reached when the quick check saw only a shadowed flag, which InheritedFlags leaves out.
  if (missing.empty()) return errors::Error();
  std::sort(missing.begin(), missing.end());
  std::string names;
  // Joins with quote, comma, quote; the outer quotes come from the message, so a and b print as
  // "a", "b".
  for (const auto& n : missing) names += (names.empty() ? "" : "\", \"") + n;
  return errors::Newf("required flag(s) \"{}\" not set", names);
}

// The order of the steps is part of the behaviour: help is answered before environment values or
// arguments can fail, and the pre-runs see flags already filled from the environment.
errors::Error Command::Run(std::vector<std::string> args) {
  InitHelpFlag();
  // The arguments themselves when flags are not parsed; no copy otherwise.
  errors::Result<std::vector<std::string>> positional =
      DisableFlagParsing ? errors::Result<std::vector<std::string>>(std::move(args))
                         : ParseFlags(args, [this](std::string_view n) { return LookupFlag(n); },
                                      [this](std::string_view s) { return LookupShorthand(s); });
  if (!positional) return positional.error();
  // Comparing with "true" lets --help=false run the command. With flag parsing disabled the line
  // cannot set this flag.
  if (Flag* h = LookupFlag("help"); h != nullptr && h->Changed && h->Value->String() == "true") return ErrHelp;
  if (auto err = ApplyEnv()) return err;
  // Comes after parsing, so a bad flag on a command that only groups others is still an error and
  // not a help page.
  if (!Runnable()) return ErrHelp;
  ArgsFunc validate = Args ? Args : ArbitraryArgs();
  if (auto err = validate(*this, *positional)) return err;
  // Only the nearest persistent pre-run runs. A command that sets its own hides those of its
  // ancestors unless it calls them itself. It receives the command being run, not the one that
  // declares it.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->PersistentPreRunE) {
      if (auto err = c->PersistentPreRunE(*this, *positional)) return err;
      break;
    }
  }
  if (PreRunE) {
    if (auto err = PreRunE(*this, *positional)) return err;
  }
  // Placed after the pre-runs, so a flag they mark as changed counts as given.
  if (auto err = CheckRequiredFlags()) return err;
  if (!Deprecated.empty()) ErrOrStderr() << "Command \"" << Name() << "\" is deprecated, " << Deprecated << "\n";
  return RunE(*this, *positional);
}

errors::Error Command::Execute() {
  // Execution starts at the root, which reads its own args_, not those set on a descendant.
  if (parent_ != nullptr) return Root().Execute();
  // Must precede Find, which can only match "help" once the command is in the list.
  InitHelpCommand();
  auto found = Find(args_);
  if (!found) {
    if (!SilenceErrors) {
      ErrOrStderr() << "Error: " << found.error().Message() << "\n";
      ErrOrStderr() << "Run '" << CommandPath() << " --help' for usage.\n";
    }
    return found.error();
  }
  Command* cmd = found->cmd;
  errors::Error err = cmd->Run(std::move(found->args));
  // Asking for help is not a failure: the text goes to the output and the caller sees success.
  if (err == ErrHelp) {
    cmd->OutOrStdout() << cmd->HelpString();
    return errors::Error();
  }
  if (err) {
    // Either the command or the root can silence the message; commands between them are not
    // consulted.
    if (!cmd->SilenceErrors && !SilenceErrors) cmd->ErrOrStderr() << "Error: " << err.Message() << "\n";
    // Never on the output: a caller reading an answer there (-o json) must
    // find nothing but the answer, or nothing.
    if (!cmd->SilenceUsage && !SilenceUsage) cmd->ErrOrStderr() << cmd->UsageString() << "\n";
  }
  return err;
}

errors::Error FlushStdout() {
  // Cleared so that a leftover code from an unrelated call is not given as the reason.
  errno = 0;
  // The C++ stream goes first: while it is synchronised with C stdio, its text passes through
  // stdout, which fflush then writes out.
  std::cout.flush();
  bool failed = !std::cout;
  if (std::fflush(stdout) != 0) failed = true;
  // The error mark of stdout stays set after a failed write, so this catches a loss that the flush
  // just made does not repeat.
  if (std::ferror(stdout) != 0) failed = true;
  if (!failed) return errors::Error();
  const int e = errno;
  // An earlier failure leaves its mark but no error code now, so there is no reason to name.
  if (e == 0) return errors::New("write error on standard output");
  return errors::Newf("write error on standard output: {}", std::strerror(e));
}

}  // namespace framework::cli
