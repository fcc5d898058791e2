/*
 * Rewrites a user's configuration document to the key layout of a chosen release and delivers the
 * result. A plan builder compares the document with the target's built-in file and turns each
 * difference into a step, a closure that edits the document when the plan is applied. Building and
 * applying are separate, so a caller can list the steps before anything changes. Applying,
 * formatting and checking all come before the output, which is why a failure in any of them leaves
 * the file on disk as it was.
 */
#include "framework/plenvo/migrate.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "engine/libs/tempfile/tempfile.h"
#include "framework/core/toml_settings.h"
#include "framework/plenvo/data.h"
#include "framework/plenvo/diff.h"

namespace framework::plenvo {

namespace {

using document::Document;
using document::Key;
using document::Plan;
using errors::Error;

// The cast to unsigned char is required: passing a negative char to std::tolower is undefined
// behavior, which bytes above 127 would cause where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "###   Streaming.Aci Configuration   ###" between two rows of "#".
std::vector<std::string> sectionBanner(const std::string& key) {
  std::string title = key;
  bool word_start = true;
  for (char& c : title) {
    // An underscore continues a word, while a dot or a hyphen ends it, so "state-sync" becomes
    // "State-Sync".
    const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (word && word_start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    word_start = !word;
  }
  const std::string middle = "###                    " + title + " Configuration                    ###";
  // The rows take their length from the finished title line, so the frame stays square for any
  // key. For "streaming.aci" that is 3 + 20 + 13 + 14 + 20 + 3 = 73 characters.
  const std::string row(middle.size(), '#');
  return {row, middle, row};
}

// The closure owns a copy of the key, because it runs after the diff it came from is gone. Finding
// nothing to remove is an error, so a plan must not hold a second step for something that went
// with its parent.
document::Step removeStep(std::string description, const std::string& key) {
  return {std::move(description), [key](Document& doc) -> Error {
            const Key parts = document::SplitDots(key);
            if (!document::Remove(doc, parts)) return errors::Newf("not found: {}", document::QuotedList({key}));
            return {};
          }};
}

// The key's last part names the entry and the parts before it name the table: "streaming.aci.keys"
// puts "keys" into the table streaming.aci. A key without a dot leaves an empty table name, which
// stands for the top-level keys. The table must exist when the step runs, so the step that adds a
// section has to come earlier in the plan.
document::Step addKeyStep(const KV& kv) {
  return {fmt::format("add {} key", kv.Key), [kv](Document& doc) -> Error {
            const Key parts = document::SplitDots(kv.Key);
            const Key table_name(parts.begin(), parts.end() - 1);
            document::Table* table = document::FindTable(doc, table_name);
            if (!table) return errors::Newf("table {} not found", document::QuotedList(table_name));
            // The value is kept as TOML text in the diff and parsed only here; text that does not
            // parse fails the step, not the building of the plan.
            auto value = document::ParseValue(kv.Value);
            if (!value) return value.error();
            document::Entry entry = std::move(*value);
            entry.Name = {parts.back()};
            entry.KeyText = document::KeyString(entry.Name);
            entry.Comments = kv.Block;
            document::Insert(*table, std::move(entry), false);
            return {};
          }};
}

std::string readAll(std::ifstream& in) {
  std::stringstream ss;
  // An empty file makes this insertion set the failbit of ss, but str() still returns the empty
  // string, so it needs no case of its own.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

errors::Result<Document> LoadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another library call can overwrite it.
  if (!in) return errors::Fail(errors::Newf("failed to open {:?}: open {}: {}", path, path, std::strerror(errno)));
  return document::Parse(readAll(in));
}

// The type is matched in lower case, so "v0.47" with "APP" gives v0.47-app.toml. The version is
// not checked here; an unknown one shows up as a missing built-in file.
errors::Result<Document> LoadLocalConfig(const std::string& version, const std::string& type) {
  const std::string t = lower(type);
  std::string name;
  if (t == "app") {
    name = version + "-app.toml";
  } else if (t == "client") {
    name = version + "-client.toml";
  } else {
    return errors::Fail(errors::Newf("unsupported config type: {:?}", type));
  }
  auto text = BuiltinFile(name);
  if (!text) {
    return errors::Fail(errors::Newf(
        "failed to read file: open data/{}: file does not exist. This file should have been included in plenvo", name));
  }
  return document::Parse(*text);
}

errors::Result<Plan> PlanBuilder(Document& doc, const std::string& to, const std::string& type, const Loader& loader) {
  auto target = loader(to, type);
  if (!target) {
    return errors::Fail(
        errors::Newf("failed to parse file: {}. This file should have been valid", target.error().Message()));
  }
  Plan plan;
  // What a step removes or adds takes what lies below it along: a table's
  // keys, an inline table's members (which have no step of their own, or
  // the second would find nothing to remove, or no table to add to).
  std::set<std::string> removed, added;
  // Tests each proper dotted prefix of the key but not the key itself: "mine.b.c" is looked up as
  // "mine", then "mine.b". This works only if the diff lists a parent before what lies below it.
  auto below = [](const std::set<std::string>& done, const std::string& key) {
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
      if (done.contains(key.substr(0, dot))) return true;
    }
    return false;
  };
  for (const Diff& d : DiffKeys(doc, *target)) {
    const Key parts = document::SplitDots(d.KV.Key);
    if (d.Deleted) {
      // A table is a section of its own, removed by its own step.
      if (d.Type == kMapping && below(removed, d.KV.Key)) continue;
      // Sections are recorded too, so the keys of a removed section get no steps.
      removed.insert(d.KV.Key);
      if (d.Type == kSection) {
        plan.push_back(removeStep(fmt::format("remove {} section", d.KV.Key), d.KV.Key));
      } else {
        plan.push_back(removeStep(fmt::format("remove {} key", d.KV.Key), d.KV.Key));
      }
    } else if (d.Type == kMapping && below(added, d.KV.Key)) {
      continue;
    } else if (d.Type == kSection) {
      // A new section starts empty and is therefore not put into `added`: its keys still need
      // steps of their own. It is appended, so it comes after the tables already in the document.
      plan.push_back({fmt::format("add {} section", d.KV.Key), [parts, key = d.KV.Key](Document& doc) -> Error {
                        document::Table t;
                        t.Name = parts;
                        t.Comments = sectionBanner(key);
                        doc.Sections.push_back(std::move(t));
                        return {};
                      }});
    } else {
      added.insert(d.KV.Key);
      plan.push_back(addKeyStep(d.KV));
    }
  }
  return plan;
}

Plan NoPlan(Document&, const std::string& to, const std::string&, std::ostream& out) {
  out << "no migration needed to " << to << "\n";
  return {};
}

const std::map<std::string, MigrationFunc>& Migrations() {
  static const std::map<std::string, MigrationFunc> m = [] {
    // The type is ignored here and the notice goes to the process's standard output. The empty
    // plan can still be passed to Upgrade, which then just reformats the file.
    MigrationFunc none = [](Document& doc, const std::string& to, const std::string& type) -> errors::Result<Plan> {
      return NoPlan(doc, to, type, std::cout);
    };
    MigrationFunc builder = [](Document& doc, const std::string& to, const std::string& type) {
      return PlanBuilder(doc, to, type, LoadLocalConfig);
    };
    return std::map<std::string, MigrationFunc>{
        {"v0.45", none}, {"v0.46", builder}, {"v0.47", builder}, {"v0.50", builder}, {"v0.53", builder}};
  }();
  return m;
}

Error Upgrade(std::ostream* log, const Plan& plan, Document& doc, const std::string& config_path, bool skip_validate,
              const std::string& output_path, std::ostream& stdout_stream, engine::libs::tempfile::FileLayer* fs) {
  if (config_path.empty()) return errors::New("empty input configuration path");
  // An Error converts to true when it holds a failure, the reverse of a Result, which is true on
  // success. The document is edited in place, so the caller's copy is changed even if a later
  // check fails.
  if (auto err = document::ApplyPlan(plan, doc, log)) return errors::Wrapf(err, "updating {:?}", config_path);
  const std::string text = document::Format(doc);
  if (!skip_validate) {
    if (auto err = CheckValid(config_path, text)) return errors::Wrap(err, "updated config is invalid");
  }
  if (output_path.empty()) {
    stdout_stream << text;
    // Flushing first makes a failed write of buffered text show in the stream state tested next.
    stdout_stream.flush();
    return stdout_stream ? Error() : errors::New("write to standard output failed");
  }
  // The file is replaced by a rename; a link or a device in its place is
  // not silently swapped for a regular file.
  struct stat st {};
  // lstat looks at a link itself, not at what it points to. If it fails, as for a path that does
  // not exist yet, the write goes ahead and reports its own error.
  if (::lstat(output_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return errors::New("target exists and is not a regular file");
  }
  return engine::libs::tempfile::WriteFileAtomic(output_path, text, 0600, fs);
}

// The text is parsed before the name is looked at, so a syntax error is reported for any file. The
// name is matched by its ending, which lets full paths through.
Error CheckValid(const std::string& file_name, std::string_view bytes) {
  auto settings = core::ParseTOMLSettings(bytes);
  if (!settings) return errors::Wrap(settings.error(), "reading config");
  if (file_name.ends_with("app.toml")) return {};
  if (file_name.ends_with("client.toml")) {
    std::string chain_id;
    for (const std::string key : {"chain-id", "keyring-backend", "keyring-default-keyname", "output", "node",
                                  "broadcast-mode", "grpc-address"}) {
      // A text setting must be one value, not a table or a list.
      auto it = settings->find(key);
      // Settings are a sorted map of dotted keys, so the first key not less than "node." shows
      // whether node is a table: `[node]` with `x = 1` is stored as "node.x". A setting that is
      // absent altogether passes this check.
      auto below = settings->lower_bound(key + ".");
      if ((it != settings->end() && (!it->second.Text || it->second.Items)) ||
          (below != settings->end() && below->first.starts_with(key + "."))) {
        return errors::Newf("failed to unmarshal as client config: {:?} is not a text", key);
      }
      if (key == "chain-id" && it != settings->end()) chain_id = *it->second.Text;
    }
    // Covers both a chain-id that is missing and one that is the empty string.
    if (chain_id.empty()) return errors::New("client config invalid: chain-id is empty");
    return {};
  }
  if (file_name.ends_with("config.toml")) return errors::New("zarvik config is not supported");
  return errors::Newf("unknown config: {}", file_name);
}

}  // namespace framework::plenvo
