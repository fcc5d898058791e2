/*
 * Turns the YAML text into a Configuration, and separately reads the program's own extension
 * options. ParseConfiguration walks the top-level members and hands each section to a helper,
 * which passes the path of the current node down so that an error names the exact place. The first
 * error ends the parse and no partial result is returned. ParseExtensions parses the text again by
 * itself and answers every problem with an absent value. The functions share no state, so they can
 * be called in either order.
 */
#include "framework/telemetry/otel/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "framework/telemetry/otel/yaml.h"

namespace framework::telemetry::otel {
namespace {

using K = YamlNode::Kind;

// The path may be followed by the refused value, as in "unsupported
// tracer_provider.processors[0].simple.exporter.otlp.protocol grpc".
errors::Error Unsupported(const std::string& path) { return errors::Newf("unsupported {}", path); }
errors::Error Invalid(const std::string& path) { return errors::Newf("invalid {}", path); }

// Every member of `n` must be one of `known`; a null node counts as empty.
errors::Error OnlyMembers(const YamlNode& n, const std::string& path, std::initializer_list<std::string_view> known) {
  // The empty error tests false, which is why callers can write "if (auto err = ...)" and go on
  // when it does not hold.
  if (n.IsNull()) return {};
  if (n.kind != K::kMapping) return Invalid(path);
  // Reports the first unknown member in document order, even if there are more.
  for (const auto& [k, v] : n.members) {
    if (std::find(known.begin(), known.end(), k) == known.end()) return Unsupported(path + "." + k);
  }
  return {};
}

// Takes quoted and unquoted scalars alike and does no conversion, so an unquoted 123 comes back as
// the string "123".
errors::Result<std::string> Text(const YamlNode& n, const std::string& path) {
  if (n.kind != K::kScalar) return errors::Fail(Invalid(path));
  return n.text;
}

// A whole number of zero or more. Quotes make it a string, so "5000" in quotes is refused where a
// bare 5000 is taken.
errors::Result<int64_t> Count(const YamlNode& n, const std::string& path) {
  if (n.kind != K::kScalar || n.quoted) return errors::Fail(Invalid(path));
  int64_t v = 0;
  auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  // from_chars stops at the first character it cannot use, so the end must be compared too: 10s
  // would otherwise pass as 10. Empty text and numbers beyond int64_t are caught by the error
  // code.
  if (ec != std::errc() || p != n.text.data() + n.text.size() || v < 0) return errors::Fail(Invalid(path));
  return v;
}

// A list of {name, value} entries, or a mapping from name to value.
errors::Result<Attributes> Pairs(const YamlNode& n, const std::string& path) {
  // Entries keep document order, and a repeated name in the list form is appended again, not
  // merged.
  Attributes out;
  if (n.IsNull()) return out;
  if (n.kind == K::kMapping) {
    for (const auto& [k, v] : n.members) {
      auto t = Text(v, path + "." + k);
      if (!t) return errors::Fail(t.error());
      out.emplace_back(k, *t);
    }
    return out;
  }
  if (n.kind != K::kSequence) return errors::Fail(Invalid(path));
  for (size_t i = 0; i < n.items.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", path, i);
    const YamlNode& e = n.items[i];
    if (auto err = OnlyMembers(e, at, {"name", "value", "type"})) return errors::Fail(err);
    const YamlNode* name = e.Find("name");
    const YamlNode* value = e.Find("value");
    if (name == nullptr || value == nullptr) return errors::Fail(Invalid(at));
    // Values are kept as strings, so a type may be left out or be "string"; anything else fails,
    // for example "unsupported resource.attributes[0].type".
    if (const YamlNode* type = e.Find("type"); type != nullptr && !(type->kind == K::kScalar && type->text == "string")) {
      return errors::Fail(Unsupported(at + ".type"));
    }
    auto nt = Text(*name, at + ".name");
    if (!nt) return errors::Fail(nt.error());
    auto vt = Text(*value, at + ".value");
    if (!vt) return errors::Fail(vt.error());
    out.emplace_back(*nt, *vt);
  }
  return out;
}

// The pointer is null when the parent has no exporter member, which counts as invalid, not as a
// default. Exactly one member is allowed, and its key is the exporter kind.
errors::Result<ExporterConfig> Exporter(const YamlNode* n, const std::string& path) {
  if (n == nullptr || n->kind != K::kMapping || n->members.size() != 1) return errors::Fail(Invalid(path));
  const auto& [kind, body] = n->members[0];
  ExporterConfig e;
  if (kind == "console") {
    // The empty list of known members means that console takes no options; a null or empty body
    // passes. The default ExporterConfig is already a console one and is returned as it is.
    if (auto err = OnlyMembers(body, path + ".console", {})) return errors::Fail(err);
    return e;
  }
  if (kind != "otlp") return errors::Fail(Unsupported(path + "." + kind));
  const std::string at = path + ".otlp";
  // Rejects a body that is no mapping before its members are looked up.
  if (auto err = OnlyMembers(body, at, {"protocol", "endpoint", "headers", "timeout"})) return errors::Fail(err);
  e.kind = ExporterConfig::Kind::kOtlp;
  // Optional, but if given it must name the one supported encoding.
  if (const YamlNode* p = body.Find("protocol")) {
    auto t = Text(*p, at + ".protocol");
    if (!t) return errors::Fail(t.error());
    if (*t != "http/json") return errors::Fail(Unsupported(fmt::format("{}.protocol {}", at, *t)));
  }
  const YamlNode* endpoint = body.Find("endpoint");
  // The endpoint has no default, so an otlp exporter without one is refused.
  if (endpoint == nullptr) return errors::Fail(Invalid(at + ".endpoint"));
  auto ep = Text(*endpoint, at + ".endpoint");
  if (!ep) return errors::Fail(ep.error());
  if (!ep->starts_with("http://")) return errors::Fail(Unsupported(fmt::format("{}.endpoint scheme of {}", at, *ep)));
  e.endpoint = *ep;
  if (const YamlNode* h = body.Find("headers")) {
    // Errors from Pairs carry the path of a header but never its value, which matters because
    // header values must not be printed. Keep it so when changing the messages there.
    auto pairs = Pairs(*h, at + ".headers");
    if (!pairs) return errors::Fail(pairs.error());
    e.headers = std::move(*pairs);
  }
  if (const YamlNode* t = body.Find("timeout")) {
    auto ms = Count(*t, at + ".timeout");
    if (!ms) return errors::Fail(ms.error());
    // Milliseconds, and zero is stored as given, unlike the reader times, which are raised to 1.
    e.timeout = Millis(*ms);
  }
  return e;
}

// Serves tracer_provider and logger_provider, told apart by the path. A section without processors
// gives an empty list, which the caller stores as present; only a missing section stays absent.
errors::Result<std::vector<ProcessorConfig>> Processors(const YamlNode& provider, const std::string& path) {
  if (auto err = OnlyMembers(provider, path, {"processors"})) return errors::Fail(err);
  std::vector<ProcessorConfig> out;
  const YamlNode* list = provider.Find("processors");
  if (list == nullptr || list->IsNull()) return out;
  if (list->kind != K::kSequence) return errors::Fail(Invalid(path + ".processors"));
  for (size_t i = 0; i < list->items.size(); ++i) {
    const std::string at = fmt::format("{}.processors[{}]", path, i);
    const YamlNode& item = list->items[i];
    // An item is a mapping with one member whose key is the kind, as in "- batch: {...}"; two
    // kinds in one item are refused.
    if (item.kind != K::kMapping || item.members.size() != 1) return errors::Fail(Invalid(at));
    const auto& [kind, body] = item.members[0];
    ProcessorConfig p;
    if (kind == "simple") {
      // Batch options under a simple processor fail as unsupported instead of being ignored.
      if (auto err = OnlyMembers(body, at + ".simple", {"exporter"})) return errors::Fail(err);
    } else if (kind == "batch") {
      p.batch = true;
      if (auto err = OnlyMembers(body, at + ".batch",
                                 {"exporter", "schedule_delay", "export_timeout", "max_queue_size",
                                  "max_export_batch_size"})) {
        return errors::Fail(err);
      }
      // An option that is not given keeps its default from ProcessorConfig, so setting one does
      // not disturb the others.
      for (const char* name : {"schedule_delay", "export_timeout", "max_queue_size", "max_export_batch_size"}) {
        const YamlNode* v = body.Find(name);
        if (v == nullptr) continue;
        auto c = Count(*v, at + ".batch." + name);
        if (!c) return errors::Fail(c.error());
        // As a string_view, name is compared by its text; comparing the const char* values would
        // compare addresses.
        const std::string_view n = name;
        if (n == "schedule_delay") p.scheduleDelay = Millis(*c);
        if (n == "export_timeout") p.exportTimeout = Millis(*c);
        // Sizes are raised to at least 1, so 0 becomes 1, while the two durations above may be
        // zero.
        if (n == "max_queue_size") p.maxQueueSize = static_cast<size_t>(std::max<int64_t>(1, *c));
        if (n == "max_export_batch_size") p.maxExportBatchSize = static_cast<size_t>(std::max<int64_t>(1, *c));
      }
    } else {
      return errors::Fail(Unsupported(at + "." + kind));
    }
    // Find gives null for a missing exporter, and Exporter turns that into, for example, "invalid
    // tracer_provider.processors[0].batch.exporter".
    auto e = Exporter(body.Find("exporter"), at + "." + kind + ".exporter");
    if (!e) return errors::Fail(e.error());
    p.exporter = std::move(*e);
    out.push_back(std::move(p));
  }
  return out;
}

// Follows the same pattern as Processors, including the empty list for a section without readers,
// but knows a single kind.
errors::Result<std::vector<ReaderConfig>> Readers(const YamlNode& provider, const std::string& path) {
  if (auto err = OnlyMembers(provider, path, {"readers"})) return errors::Fail(err);
  std::vector<ReaderConfig> out;
  const YamlNode* list = provider.Find("readers");
  if (list == nullptr || list->IsNull()) return out;
  if (list->kind != K::kSequence) return errors::Fail(Invalid(path + ".readers"));
  for (size_t i = 0; i < list->items.size(); ++i) {
    const std::string at = fmt::format("{}.readers[{}]", path, i);
    const YamlNode& item = list->items[i];
    if (item.kind != K::kMapping || item.members.size() != 1) return errors::Fail(Invalid(at));
    const auto& [kind, body] = item.members[0];
    // Any other kind stops the parse here, so a "pull" entry gives "unsupported
    // meter_provider.readers[0].pull".
    if (kind != "periodic") return errors::Fail(Unsupported(at + "." + kind));
    if (auto err = OnlyMembers(body, at + ".periodic", {"interval", "timeout", "exporter"})) return errors::Fail(err);
    ReaderConfig r;
    // Both times are raised to at least 1 ms: an interval of 0 is stored as 1. Missing ones keep
    // their defaults.
    for (const char* name : {"interval", "timeout"}) {
      const YamlNode* v = body.Find(name);
      if (v == nullptr) continue;
      auto c = Count(*v, at + ".periodic." + name);
      if (!c) return errors::Fail(c.error());
      (std::string_view(name) == "interval" ? r.interval : r.timeout) = Millis(std::max<int64_t>(1, *c));
    }
    auto e = Exporter(body.Find("exporter"), at + ".periodic.exporter");
    if (!e) return errors::Fail(e.error());
    r.exporter = std::move(*e);
    out.push_back(std::move(r));
  }
  return out;
}

// The order of attempts decides the type stored: bool, then int64_t, then double, then string.
// Readers must any_cast to exactly that type, so 10 is not found as a double.
std::any SettingValue(const YamlNode& n) {
  // The whole node is copied into the result, so it stays valid after the parsed document is gone.
  if (n.kind != K::kScalar) return n;
  // Quotes switch conversion off: a quoted "true" or "10" stays a string.
  if (n.quoted) return n.text;
  if (auto b = n.Bool()) return *b;
  int64_t i = 0;
  // The number must use up the whole text: 10 is taken here, while 10.5 stops at the dot and goes
  // on to the double attempt.
  if (auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), i);
      ec == std::errc() && p == n.text.data() + n.text.size() && !n.text.empty()) {
    return i;
  }
  double d = 0;
  // Also catches integers too large for int64_t, so 9223372036854775808 becomes a double, and
  // forms such as 1e3. Text with a tail, such as 10s, falls through to the string.
  if (auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
      ec == std::errc() && p == n.text.data() + n.text.size() && !n.text.empty()) {
    return d;
  }
  return n.text;
}

}  // namespace

errors::Result<Configuration> ParseConfiguration(std::string_view yaml) {
  auto doc = ParseYaml(yaml);
  if (!doc) return errors::Fail(doc.error());
  Configuration c;
  // An empty document is valid and leaves every field at its default, with all three providers
  // absent.
  if (doc->IsNull()) return c;
  if (doc->kind != K::kMapping) return errors::Fail(errors::New("invalid configuration: not a mapping"));
  for (const auto& [key, v] : doc->members) {
    if (key == "file_format") {
      auto t = Text(v, key);
      if (!t) return errors::Fail(t.error());
      // Stored as written; the version is not checked here.
      c.fileFormat = *t;
    } else if (key == "disabled") {
      auto b = v.Bool();
      if (!b) return errors::Fail(Invalid(key));
      // Setting this does not end the loop: the other sections are still checked, so a disabled
      // file with a bad member fails all the same.
      c.disabled = *b;
    } else if (key == "resource") {
      if (auto err = OnlyMembers(v, key, {"attributes"})) return errors::Fail(err);
      if (const YamlNode* a = v.Find("attributes")) {
        auto pairs = Pairs(*a, "resource.attributes");
        if (!pairs) return errors::Fail(pairs.error());
        c.resource = std::move(*pairs);
      }
    } else if (key == "tracer_provider" || key == "logger_provider") {
      // The key doubles as the start of the error path.
      auto p = Processors(v, key);
      if (!p) return errors::Fail(p.error());
      (key == "tracer_provider" ? c.tracerProvider : c.loggerProvider) = std::move(*p);
    } else if (key == "meter_provider") {
      auto r = Readers(v, key);
      if (!r) return errors::Fail(r.error());
      c.meterProvider = std::move(*r);
    } else if (key != "extensions") {
      // An extensions member passes the test above and is skipped without a look inside, so
      // mistakes in it do not fail this function.
      return errors::Fail(Unsupported(key));
    }
  }
  return c;
}

std::optional<ExtensionOptions> ParseExtensions(std::string_view yaml) {
  auto doc = ParseYaml(yaml);
  // A syntax error is swallowed here; ParseConfiguration returns it when given the same text.
  if (!doc || doc->kind != K::kMapping) return std::nullopt;
  const YamlNode* ext = doc->Find("extensions");
  // A bare "extensions:" counts as absent, while an empty mapping gives present but empty options.
  if (ext == nullptr || ext->IsNull() || ext->kind != K::kMapping) return std::nullopt;
  ExtensionOptions out;
  if (const YamlNode* inst = ext->Find("instruments"); inst != nullptr && !inst->IsNull()) {
    // A wrong shape at any point drops the whole result, not just the entry concerned.
    if (inst->kind != K::kMapping) return std::nullopt;
    for (const auto& [name, settings] : inst->members) {
      InstrumentSettings s;
      // An instrument named without settings still gets an entry, with an empty map, so its name
      // is not lost.
      if (!settings.IsNull()) {
        if (settings.kind != K::kMapping) return std::nullopt;
        for (const auto& [k, v] : settings.members) s[k] = SettingValue(v);
      }
      out.instruments[name] = std::move(s);
    }
  }
  if (const YamlNode* props = ext->Find("propagators"); props != nullptr && !props->IsNull()) {
    if (props->kind != K::kSequence) return std::nullopt;
    for (const YamlNode& p : props->items) {
      // One entry that is not a scalar also discards the instruments read above.
      if (p.kind != K::kScalar) return std::nullopt;
      // Names keep their order in the list and are not checked against known propagators here.
      out.propagators.push_back(p.text);
    }
  }
  return out;
}

}  // namespace framework::telemetry::otel
