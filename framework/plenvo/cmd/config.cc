/*
 * Builds the "config" command and its subcommands for migrating, comparing, reading, changing and
 * showing TOML configuration files. A subcommand that works on a file first settles its path,
 * either from the client context's home directory or from the argument as given. Migrate and set
 * don't edit the file themselves: they prepare a plan of changes and pass it with the loaded
 * document to Upgrade, which gets the output path or an empty one for --stdout. View can also turn
 * the TOML into indented JSON, going through TOMLToJSON. Errors are returned from the RunE
 * functions, and an Error converts to true when it holds one.
 */
#include "framework/plenvo/cmd/config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/config/config.h"
#include "framework/client/cmd.h"
#include "framework/core/json.h"
#include "framework/plenvo/diff.h"
#include "framework/plenvo/migrate.h"

namespace framework::plenvo::cmd {

namespace {

using cli::Command;
using document::Document;
using document::Key;
using errors::Error;

// Returned by migrate and diff when the path argument is left out and no home directory can supply
// a default.
constexpr const char* kNoPath = "must provide a path to the app.toml or client.toml";

// What the client context holds for the group: the home and the output.
struct ClientView {
  // Empty when no home directory is set. The commands then treat their file argument as a plain
  // path.
  std::string home;
  // Borrowed, not owned, and never null when made by clientOf.
  std::ostream* out;
};

// Falls back to std::cout when the context has no output stream, so callers can write to out
// without a check.
ClientView clientOf(Command& cmd) {
  auto ctx = framework::client::GetClientContextFromCmd(cmd);
  return {ctx.HomeDir, ctx.Output != nullptr ? ctx.Output : &std::cout};
}

// <home>/config/<name>.toml with a home, else the argument itself.
std::string configFile(const ClientView& c, const std::string& arg) {
  // With home /h the argument app gives /h/config/app.toml. Without a home, app.toml or
  // conf/app.toml is used as typed, so the extension has to be part of it.
  return c.home.empty() ? arg : c.home + "/config/" + arg + ".toml";
}

// A flag that can't be read counts as false, the same as one that isn't set.
bool flag(Command& cmd, const char* name) {
  auto v = cmd.Flags().GetBool(name);
  return v && *v;
}

// Returns the target unchanged when a migration is registered for it. Callers rely on this check
// before they use Migrations().at(), which would throw for an unknown version.
errors::Result<std::string> knownVersion(const std::string& target) {
  if (Migrations().contains(target)) return target;
  std::vector<std::string> versions;
  for (const auto& [v, f] : Migrations()) versions.push_back(v);
  return errors::Fail(
      errors::Newf("unknown version {:?}, supported versions are: {}", target, document::QuotedList(versions)));
}

// The entries a key names; a table's own name names no value.
std::vector<document::ScanEntry> valuesAt(const Document& doc, const Key& key) {
  std::vector<document::ScanEntry> out;
  for (auto& e : document::Find(doc, key)) {
    // KV is null for an entry that stands for a table. Dropping those here lets callers use KV
    // without a test and makes a table name count as "not found".
    if (e.KV != nullptr) out.push_back(std::move(e));
  }
  return out;
}

// The value text given to set: one TOML value (a comment after it kept),
// else the text as a string; a text that cannot stand between two quotes
// as it is becomes an escaped string.
document::Entry setValue(const std::string& text) {
  // The order decides the type: true or 5 is taken as a TOML boolean or integer. A bare word such
  // as info isn't a value, so it is tried again between quotes. A text like a"b fails there as
  // well, because its quote would end the string early, and is escaped below.
  if (auto v = document::ParseValue(text)) return *v;
  if (auto v = document::ParseValue("\"" + text + "\"")) return *v;
  document::Entry e;
  e.Value = engine::config::TomlString(text);
  return e;
}

// Fills the fields the subcommands share. The caller still has to add flags and set RunE before it
// hands the command on.
std::unique_ptr<Command> command(std::string use, std::string short_text, std::string long_text, cli::ArgsFunc args) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Long = std::move(long_text);
  c->Args = std::move(args);
  return c;
}

std::unique_ptr<Command> migrateCommand() {
  auto c = command("migrate [target-version] <config-path>",
                   "Migrate Halvoro SDK configuration file to the specified version",
                   "Migrate the contents of the Halvoro SDK configuration (app.toml or client.toml) to the specified "
                   "version. Configuration type is app by default.\nThe output is written in-place unless --stdout is "
                   "provided.\nIn case of any error in updating the file, no output is written.",
                   cli::MinimumNArgs(1));
  // The flag names must match the texts passed to flag() in RunE: a misspelt name there would read
  // as false instead of failing.
  c->Flags().Bool("stdout", "", false, "print the updated config to stdout");
  c->Flags().Bool("verbose", "", false, "log changes to stderr");
  c->Flags().Bool("skip-validate", "", false,
                  "skip configuration validation (allows to migrate unknown configurations)");
  c->Flags().Bool("client", "", false, "migrate client.toml instead of app.toml");
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    const bool client = flag(cmd, "client");
    const ClientView view = clientOf(cmd);
    std::string path;
    // A single argument is the target version, and the path then comes from the home directory.
    // The version is args[0] in both forms.
    if (args.size() < 2) {
      if (view.home.empty()) return errors::New(kNoPath);
      path = view.home + "/config/" + (client ? "client.toml" : "app.toml");
    } else {
      path = args[1];
    }
    // The test looks at the end of the path alone, so it catches an explicit client.toml given
    // without --client. A file with some other name passes and is treated as the type the flag
    // selects.
    if (path.ends_with("client.toml") && !client) {
      return errors::New("app.toml file expected, got client.toml, use --client flag to migrate client.toml");
    }
    // The version is checked before the file is read, so an unknown version is reported even when
    // the path is wrong too.
    auto target = knownVersion(args[0]);
    if (!target) return target.error();
    auto doc = LoadConfig(path);
    if (!doc) return errors::Wrap(doc.error(), "failed to load config");
    // A null log stands for no logging.
    std::ostream* log = flag(cmd, "verbose") ? &cmd.ErrOrStderr() : nullptr;
    // The migration function turns the loaded document into a plan and may fail itself. Nothing
    // has been written at this point.
    auto plan = Migrations().at(*target)(*doc, *target, client ? "client" : "app");
    if (!plan) return plan.error();
    // With --stdout the output name is empty, while the real path is still passed to Upgrade as
    // the path of the configuration.
    const std::string output = flag(cmd, "stdout") ? "" : path;
    if (auto err = Upgrade(log, *plan, *doc, path, flag(cmd, "skip-validate"), output, cmd.OutOrStdout())) {
      return errors::Wrap(err, "failed to migrate config");
    }
    return {};
  };
  return c;
}

std::unique_ptr<Command> diffCommand() {
  auto c =
      command("diff [target-version] <config-path>", "Outputs all config values that are different from the default.",
              "This command compares the specified configuration file (app.toml or client.toml) with the "
              "defaults and outputs any differences.",
              cli::MinimumNArgs(1));
  c->Flags().Bool("client", "", false, "diff client.toml instead of app.toml");
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    const ClientView view = clientOf(cmd);
    std::string path;
    // As in migrate, one argument means the version alone. The default is app.toml here even with
    // --client, because the replacement below turns it into client.toml.
    if (args.size() < 2) {
      if (view.home.empty()) return errors::New(kNoPath);
      path = view.home + "/config/app.toml";
    } else {
      path = args[1];
    }
    std::string type = "app";
    if (flag(cmd, "client")) {
      // Replaces each app.toml in the path, so /h/config/app.toml becomes /h/config/client.toml.
      // The replaced text has 8 characters and the new one 11, so the search goes on at + 11, just
      // behind the inserted name. A path that already names client.toml is left alone.
      for (size_t at = path.find("app.toml"); at != std::string::npos; at = path.find("app.toml", at + 11)) {
        path.replace(at, 8, "client.toml");
      }
      type = "client";
    } else if (path.ends_with("client.toml")) {
      return errors::New("app.toml file expected, got client.toml, use --client flag to diff client.toml");
    }
    auto target = knownVersion(args[0]);
    if (!target) return target.error();
    // The defaults depend on both the version and the file type, so the type must be settled
    // first. They are loaded before the user's file.
    auto defaults = LoadLocalConfig(*target, type);
    if (!defaults) return errors::Wrap(defaults.error(), "failed to load internal config");
    auto doc = LoadConfig(path);
    if (!doc) return errors::Wrap(doc.error(), "failed to load config");
    // The user's document comes first and the defaults second.
    const auto diffs = DiffValues(*doc, *defaults);
    if (diffs.empty()) {
      *view.out << "All config values are the same as the defaults.\n";
      return {};
    }
    *view.out << "The following config values are different from the defaults:\n";
    // The heading goes to the context's output, the differences to the command's own stream. These
    // may be two streams with separate buffers, so the heading is flushed to come out first.
    view.out->flush();
    PrintDiff(cmd.OutOrStdout(), diffs);
    return {};
  };
  return c;
}

// Starts with a space because it is appended directly to a finished sentence in the help texts of
// get, set and view.
constexpr const char* kFileArgHelp =
    " The [config] argument must be the path of the file when using the `plenvo` tool standalone, otherwise it must "
    "be the name of the config file without the .toml extension.";

std::unique_ptr<Command> getCommand() {
  auto c = command("get <config> <key>", "Get an application config value",
                   std::string("Get an application config value.") + kFileArgHelp, cli::ExactArgs(2));
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    const ClientView view = clientOf(cmd);
    auto doc = LoadConfig(configFile(view, args[0]));
    if (!doc) return errors::Wrap(doc.error(), "failed to load config");
    // The dotted key is split into its parts. A key must lead to exactly one value: none gives
    // "not found", and several give "ambiguous" instead of an arbitrary pick.
    const auto found = valuesAt(*doc, document::SplitDots(args[1]));
    if (found.empty()) return errors::Newf("key {:?} not found", args[1]);
    if (found.size() > 1) return errors::Newf("key {:?} is ambiguous", args[1]);
    *view.out << found[0].KV->Value << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<Command> setCommand() {
  auto c = command("set <config> <key> <value>", "Set an application config value",
                   std::string("Set an application config value.") + kFileArgHelp, cli::ExactArgs(3));
  c->Flags().Bool("stdout", "", false, "print the updated config to stdout");
  c->Flags().Bool("verbose", "v", false, "log changes to stderr");
  c->Flags().Bool("skip-validate", "s", false,
                  "skip configuration validation (allows to mutate unknown configurations)");
  // The edit is wrapped as a plan with one step, a description and a function, so it takes the
  // same route through Upgrade as a migration. The key is looked up when the step runs, not here.
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    const ClientView view = clientOf(cmd);
    const std::string path = configFile(view, args[0]);
    const Key parts = document::SplitDots(args[1]);
    const std::string value = args[2];
    document::Plan plan = {{fmt::format("update {}={:?} in {}", document::QuotedList(parts), value, path),
                            [parts, value](Document& doc) -> Error {
                              // Existing keys can be changed but new ones aren't created: no match
                              // is an error, and so is more than one. SetValue is reached with
                              // exactly one match.
                              const auto found = valuesAt(doc, parts);
                              if (found.empty()) return errors::Newf("key {} not found", document::QuotedList(parts));
                              if (found.size() > 1)
                                return errors::Newf("key {} is ambiguous", document::QuotedList(parts));
                              document::SetValue(doc, parts, setValue(value));
                              return {};
                            }}};
    // The description built above contains the key, the new value and the path. Without --verbose
    // the log is null.
    std::ostream* log = flag(cmd, "verbose") ? &cmd.ErrOrStderr() : nullptr;
    auto doc = LoadConfig(path);
    if (!doc) return doc.error();
    // With --stdout the output name is empty and the result goes to the command's stream.
    // Upgrade's error is returned as it is.
    return Upgrade(log, plan, *doc, path, flag(cmd, "skip-validate"), flag(cmd, "stdout") ? "" : path,
                   cmd.OutOrStdout());
  };
  return c;
}

// ---- TOML as JSON ----

// The shortest text that reads back as the number: plain digits between
// 1e-6 and 1e21, else an exponent without leading zeros.
errors::Result<std::string> jsonFloat(double f) {
  // JSON has no form for infinity or NaN, both of which TOML allows, so the conversion fails
  // instead of writing invalid JSON.
  if (!std::isfinite(f)) return errors::Fail(errors::Newf("json: unsupported value: {}", f));
  char buf[64];
  const double a = std::fabs(f);
  // Compared by magnitude, so that -5 is treated like 5. Zero needs its own test because it lies
  // below 1e-6 but should be written plainly.
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  // Without a precision argument, to_chars gives the shortest digits that read back as the same
  // double. Within the plain range, fixed notation stays well below 64 characters.
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, f, plain ? std::chars_format::fixed : std::chars_format::scientific);
  if (ec != std::errc()) return errors::Fail(errors::New("json: number out of range"));
  std::string s(buf, end);
  if (!plain) {
    // The scientific form has a sign and at least two digits in its exponent, so e + 2 is the
    // first digit. 1e-07 becomes 1e-7, while 1e+21 has no leading zero and stays. The loop keeps
    // at least one digit.
    const size_t e = s.find('e');
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

// Compact JSON of a node; IndentJSON lays it out.
Error jsonValue(std::string& out, const toml::node& node) {
  // Appends to out and calls itself for tables and arrays. After an error out holds a partial
  // text, so the caller must drop it, as TOMLToJSON does.
  if (const auto* t = node.as_table()) {
    std::vector<std::pair<std::string_view, const toml::node*>> members;
    for (const auto& [k, v] : *t) members.emplace_back(k.str(), &v);
    // Puts the members in byte order of their keys, whatever their order in the file. Keys are
    // unique within a table, so the pointers in the pairs never decide the order.
    std::sort(members.begin(), members.end());
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      core::AppendJSONString(out, members[i].first);
      out += ':';
      if (auto err = jsonValue(out, *members[i].second)) return err;
    }
    out += '}';
  } else if (const auto* a = node.as_array()) {
    out += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out += ',';
      if (auto err = jsonValue(out, *a->get(i))) return err;
    }
    out += ']';
  } else if (const auto* s = node.as_string()) {
    core::AppendJSONString(out, s->get());
  } else if (const auto* n = node.as_integer()) {
    out += std::to_string(n->get());
  } else if (const auto* d = node.as_floating_point()) {
    auto f = jsonFloat(d->get());
    // A single infinite or NaN number makes the whole conversion fail, since the error is passed
    // up through the nested calls.
    if (!f) return f.error();
    out += *f;
  } else if (const auto* b = node.as_boolean()) {
    out += b->get() ? "true" : "false";
  } else {
    // Dates and times as their TOML text.
    std::ostringstream text;
    // A node has one type, so one of these three tests matches. The text goes out as a JSON
    // string, as JSON has no date type.
    if (const auto* v = node.as_date()) text << v->get();
    if (const auto* v = node.as_time()) text << v->get();
    if (const auto* v = node.as_date_time()) text << v->get();
    core::AppendJSONString(out, text.str());
  }
  return {};
}

std::unique_ptr<Command> viewCommand() {
  auto c = command("view <config>", "View the config file", std::string("View the config file.") + kFileArgHelp,
                   cli::ExactArgs(1));
  c->Flags().String("output-format", "", "toml", "Output format (json|toml)");
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    const std::string path = configFile(clientOf(cmd), args[0]);
    // Binary mode keeps the line endings as they are in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) return errors::Newf("open {}: {}", path, std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    auto format = cmd.Flags().GetString("output-format");
    // The TOML form prints the file's text as read plus a newline, without parsing it, so a file
    // with syntax errors can still be shown. Other format values lead to the JSON form, which does
    // need valid TOML.
    if (format && *format == "toml") {
      cmd.OutOrStdout() << ss.str() << "\n";
      return {};
    }
    auto json = TOMLToJSON(ss.str());
    if (!json) return json.error();
    cmd.OutOrStdout() << *json << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<Command> homeCommand() {
  auto c = command("home",
                   "Outputs the folder used as the binary home. No home directory is set when using the `plenvo` tool "
                   "standalone.",
                   "Outputs the folder used as the binary home. In order to change the home directory path, set the "
                   "$APPD_HOME environment variable, or use the \"--home\" flag.",
                   cli::NoArgs());
  c->RunE = [](Command& cmd, const std::vector<std::string>&) -> Error {
    const ClientView view = clientOf(cmd);
    // A missing home isn't an error here: the command prints a sentence in its place and succeeds.
    cmd.OutOrStdout() << (view.home.empty() ? "No home directory set." : view.home) << "\n";
    return {};
  };
  return c;
}

}  // namespace

errors::Result<std::string> TOMLToJSON(const std::string& text) {
  toml::table root;
  // toml::parse reports bad syntax by throwing. The exception is turned into an error result with
  // line and column, so callers need no try block.
  try {
    root = toml::parse(std::string_view(text));
  } catch (const toml::parse_error& e) {
    return errors::Fail(errors::Newf("failed to decode config file: line {}, column {}: {}", e.source().begin.line,
                                     e.source().begin.column, e.description()));
  }
  std::string out;
  if (auto err = jsonValue(out, root)) return errors::Fail(err);
  // jsonValue writes compact text, which is indented by two spaces per level here.
  return core::IndentJSON(out, "", "  ");
}

// The parent has no RunE of its own and serves to group the subcommands. The caller owns the
// returned command.
std::unique_ptr<Command> ConfigCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "config";
  c->Short = "Utilities for managing application configuration";
  c->AddCommand(migrateCommand());
  c->AddCommand(diffCommand());
  c->AddCommand(getCommand());
  c->AddCommand(setCommand());
  c->AddCommand(viewCommand());
  c->AddCommand(homeCommand());
  return c;
}

}  // namespace framework::plenvo::cmd
