/*
 * Gathers collections into a schema, runs genesis over them by name, and reads and writes the JSON
 * of genesis entries. Registration checks prefixes and names but holds its errors back until
 * Build, which also rejects overlapping prefixes, fixes the collection order and moves the schema
 * out of the builder. A builder is spent after a successful Build. The genesis methods follow that
 * order, open one reader or writer per collection and stop at the first error. The JSON helpers
 * split an array into entries one at a time, so earlier entries are handed on before later text is
 * looked at.
 */
#include "collections/schema.h"

#include <algorithm>

#include "core/genesis/json_format.h"
#include "framework/codec/json_value.h"

namespace collections {

Collection::~Collection() = default;

namespace {

// The ranges are spelled out in ASCII, so the locale plays no part. "a_1" passes; "1a" and "_a"
// fail on the first character. The empty check must come before n[0] is read.
bool ValidName(std::string_view n) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (n.empty() || !letter(n[0])) return false;
  return std::all_of(n.begin() + 1, n.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// The bytes as decimal values in brackets: "[1 2]".
std::string DecimalBytes(BytesView b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ' ';
    // Without the cast a byte such as 0xFF would print as -1 where char is signed, instead of 255.
    out += std::to_string(static_cast<unsigned char>(b[i]));
  }
  return out + "]";
}

// The cause is attached as well as printed, so callers can still test for it with errors::Is.
errors::Error Wrapped(std::string_view format_head, const std::string& name, const errors::Error& cause) {
  return errors::WithCause(fmt::format("{} {}: {}", format_head, name, cause.Message()), cause);
}

// Closes the reader or writer on every way out; the close error is not
// reported.
template <typename T>
struct Closer {
  // Borrowed: the Result that owns the object must be declared before the Closer. Locals are
  // destroyed in reverse order, so Close then runs while the object still exists.
  T* p;
  ~Closer() {
    if (p) (void)p->Close();
  }
};

}  // namespace

SchemaBuilder::SchemaBuilder(StoreAccessor accessor) : schema_(std::make_unique<Schema>()) {
  schema_->storeAccessor_ = std::move(accessor);
}

SchemaBuilder NewSchemaBuilder(std::shared_ptr<const core::store::KVStoreService> service) {
  return SchemaBuilder(AccessorOf(std::move(service)));
}
SchemaBuilder NewSchemaBuilderFromAccessor(StoreAccessor accessor) { return SchemaBuilder(std::move(accessor)); }

// The reference points into the schema held by the builder, so it must not be kept past a
// successful Build, which moves that schema out and frees the holder.
const StoreAccessor& SchemaBuilder::Accessor() const {
  if (!schema_) throw errors::Panic(std::string("builder already used to construct a schema"));
  return schema_->storeAccessor_;
}

void SchemaBuilder::AppendError(errors::Error err) {
  if (!err_) {
    err_ = std::move(err);
    return;
  }
  // Both errors are wrapped, so each one collected can still be matched, and the messages stand
  // one per line. The first error is kept as it is, without a wrapper.
  err_ = WrapAll(err_.Message() + "\n" + err.Message(), {err_, err});
}

// A collection that fails a check is not added, and the first failed check is the one recorded for
// it. The caller sees nothing until Build, so several bad registrations are reported together.
void SchemaBuilder::AddCollection(std::shared_ptr<const Collection> c) {
  if (!schema_) throw errors::Panic(std::string("builder already used to construct a schema"));
  Bytes prefix = c->GetPrefix();
  const std::string& name = c->GetName();
  if (schema_->collectionsByPrefix_.contains(prefix)) {
    AppendError(errors::Newf("prefix {} already taken within schema", DecimalBytes(prefix)));
    return;
  }
  if (schema_->collectionsByName_.contains(name)) {
    AppendError(errors::Newf("name {} already taken within schema", name));
    return;
  }
  if (!ValidName(name)) {
    AppendError(errors::Newf("name must match regex {}, got {}", "[A-Za-z][A-Za-z0-9_]*", name));
    return;
  }
  // The two maps share ownership. The pointer is copied here and moved only in the last statement,
  // since c is needed for both.
  schema_->collectionsByPrefix_[prefix] = c;
  schema_->collectionsByName_[name] = std::move(c);
}

errors::Result<Schema> SchemaBuilder::Build() {
  if (!schema_) throw errors::Panic(std::string("builder already used to construct a schema"));
  // This return and the overlap error below leave schema_ in place, so the builder is not spent by
  // a failed Build.
  if (err_) return errors::Fail(err_);
  const auto& byPrefix = schema_->collectionsByPrefix_;
  for (const auto& [p, pc] : byPrefix) {
    for (const auto& [q, qc] : byPrefix) {
      // The loops visit each pair in both directions, so one starts_with test is enough. With
      // prefixes 01 and 0102, a key of the first that begins with 02 would fall among the keys of
      // the second, and iterating or clearing one would touch the other.
      if (p != q && p.starts_with(q)) {
        return errors::Fail(errors::Newf("schema has overlapping prefixes 0x{} and 0x{}", framework::core::HexLower(p),
                                         framework::core::HexLower(q)));
      }
    }
  }
  schema_->collectionsOrdered_.clear();
  // This list decides the order of ListCollections and of the four genesis methods; it is empty
  // until Build fills it.
  for (const auto& [name, c] : schema_->collectionsByName_) schema_->collectionsOrdered_.push_back(name);
  Schema out = std::move(*schema_);
  // A null schema_ is the mark of a spent builder; Accessor, AddCollection and Build all test it
  // and panic.
  schema_.reset();
  return out;
}

std::vector<std::shared_ptr<const Collection>> Schema::ListCollections() const {
  std::vector<std::shared_ptr<const Collection>> out;
  // The names were taken from this same map in Build, so find does not miss and its result is used
  // unchecked.
  for (const auto& n : collectionsOrdered_) out.push_back(collectionsByName_.find(n)->second);
  return out;
}

errors::Result<std::shared_ptr<const Collection>> Schema::GetCollection(std::string_view name) const {
  auto it = collectionsByName_.find(name);
  if (it == collectionsByName_.end()) return errors::Fail(errors::Newf("unknown collection: {}", name));
  return it->second;
}

errors::Error Schema::DefaultGenesis(const genesis::Target& target) const {
  for (const auto& name : collectionsOrdered_) {
    auto w = target(name);
    if (!w) return Wrapped("failed to instantiate default genesis for", name, w.error());
    // Declared inside the loop, so each writer is closed before the next collection's is opened,
    // on the error returns too.
    Closer<genesis::Writer> closer{w->get()};
    auto c = GetCollection(name);
    if (!c) return Wrapped("failed to instantiate default genesis for", name, c.error());
    if (auto err = (*c)->DefaultGenesis(**w)) return Wrapped("failed to instantiate default genesis for", name, err);
  }
  return {};
}

errors::Error Schema::ValidateGenesis(const genesis::Source& source) const {
  for (const auto& name : collectionsOrdered_) {
    // A source has three outcomes: an error, which ends the run; a null reader, which skips the
    // collection; and a reader to check.
    auto r = source(name);
    if (!r) return Wrapped("failed genesis validation of", name, r.error());
    if (!*r) continue;  // no JSON for this collection: nothing to check
    Closer<genesis::Reader> closer{r->get()};
    auto c = GetCollection(name);
    if (!c) return Wrapped("failed genesis validation of", name, c.error());
    if (auto err = (*c)->ValidateGenesis(**r)) return Wrapped("failed genesis validation of", name, err);
  }
  return {};
}

// Nothing here undoes the collections already imported when a later one fails, so after an error
// the caller must treat the state in ctx as partly written.
errors::Error Schema::InitGenesis(const Context& ctx, const genesis::Source& source) const {
  for (const auto& name : collectionsOrdered_) {
    auto r = source(name);
    if (!r) return Wrapped("failed genesis initialisation of", name, r.error());
    if (!*r) continue;  // no JSON for this collection: nothing to import
    Closer<genesis::Reader> closer{r->get()};
    auto c = GetCollection(name);
    if (!c) return Wrapped("failed genesis initialisation of", name, c.error());
    if (auto err = (*c)->ImportGenesis(ctx, **r)) return Wrapped("failed genesis initialisation of", name, err);
  }
  return {};
}

errors::Error Schema::ExportGenesis(const Context& ctx, const genesis::Target& target) const {
  for (const auto& name : collectionsOrdered_) {
    auto w = target(name);
    if (!w) return Wrapped("failed to export genesis for", name, w.error());
    Closer<genesis::Writer> closer{w->get()};
    auto c = GetCollection(name);
    if (!c) return Wrapped("failed to export genesis for", name, c.error());
    if (auto err = (*c)->ExportGenesis(ctx, **w)) return Wrapped("failed to export genesis for", name, err);
  }
  return {};
}

namespace genesis_json {

errors::Result<std::string> Entry(const EntryJSON& e) {
  std::string out = "{\"key\":";
  // A missing key JSON is written as it came; the compactor refuses it.
  auto k = ::core::genesis::CompactJSON(e.key);
  if (!k) return errors::Fail(k.error());
  out += *k;
  // Empty text means the entry has no value, and the member is left out. A JSON null is the text
  // "null", which is not empty, so it is written as a value.
  if (!e.value.empty()) {
    auto v = ::core::genesis::CompactJSON(e.value);
    if (!v) return errors::Fail(v.error());
    out += ",\"value\":";
    out += *v;
  }
  out += '}';
  return out;
}

namespace {

size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The text of the token at i, for messages: a delimiter as its character,
// otherwise the value's text (or "EOF").
std::string TokenAt(std::string_view t, size_t i) {
  if (i >= t.size()) return "EOF";
  char c = t[i];
  if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') return std::string(1, c);
  size_t end = i;
  if (c == '"') {
    for (end = i + 1; end < t.size() && t[end] != '"'; ++end) {
      if (t[end] == '\\') ++end;
    }
    // An unterminated string leaves end at or past the size of the text, so the length is capped.
    // For a quote followed by ab, end is 3, end + 1 is 4, and the cap of 3 returns all the text.
    return std::string(t.substr(i, std::min(end + 1, t.size()) - i));
  }
  while (end < t.size() && std::string_view(" \t\r\n,:]}[{").find(t[end]) == std::string_view::npos) ++end;
  return std::string(t.substr(i, end - i));
}

// The end of the JSON value starting at i (not validated beyond nesting and
// strings; the JSON reader checks the slice).
errors::Result<size_t> ValueEnd(std::string_view t, size_t i) {
  if (i >= t.size()) return errors::Fail(errors::New("unexpected end of JSON input"));
  char c = t[i];
  if (c == '"' ) {
    for (size_t j = i + 1; j < t.size(); ++j) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (t[j] == '\\') {
        ++j;
      } else if (t[j] == '"') {
        return j + 1;
      }
    }
    return errors::Fail(errors::New("unexpected end of JSON input"));
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
      char d = t[j];
      // Strings are skipped whole, so a bracket inside one does not change the depth: the value
      // {"a":"}"} ends at its last brace. The inner loop stops on the closing quote and the outer
      // ++j passes it.
      if (d == '"') {
        for (++j; j < t.size() && t[j] != '"'; ++j) {
          if (t[j] == '\\') ++j;
        }
        continue;
      }
      if (d == '{' || d == '[') {
        if (++depth > framework::codec::kMaxJSONDepth) {
          return errors::Fail(errors::New("exceeded max depth"));
        }
      } else if (d == '}' || d == ']') {
        // Only the depth is counted, not the kind of bracket, so "[}" also ends here; ParseJSON
        // then gets that slice.
        if (--depth == 0) return j + 1;
      }
    }
    return errors::Fail(errors::New("unexpected end of JSON input"));
  }
  size_t j = i;
  while (j < t.size() && std::string_view(" \t\r\n,:]}[{").find(t[j]) == std::string_view::npos) ++j;
  // Nothing was consumed because a delimiter stands where a value should be. In "[{},]" the comma
  // is passed, i is at ']', and that character is reported.
  if (j == i) return errors::Fail(errors::Newf("invalid character '{}' looking for beginning of value", c));
  return j;
}

// An exact name beats a match that differs in case, wherever it stands. The pointer returned
// points into obj and lives no longer than it; null means no such member.
const framework::codec::JSONValue* Member(const framework::codec::JSONValue& obj, std::string_view name) {
  if (const auto* exact = obj.Find(name)) return exact;
  auto lower = [](std::string_view s) {
    std::string o(s);
    // The cast matters because tolower is undefined for negative values other than EOF, which
    // bytes above 0x7F would be where char is signed.
    for (auto& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return o;
  };
  std::string want = lower(name);
  const framework::codec::JSONValue* found = nullptr;
  for (const auto& [n, v] : obj.members) {
    if (lower(n) == want) found = &v;  // the last match wins, as for exact names
  }
  return found;
}

}  // namespace

// Calls each entry's callback as soon as that entry is parsed, so an error later in the text comes
// after earlier callbacks have run. Treat the views as valid only during the call, since the
// parsed entry is local to the loop.
errors::Error ForEachEntry(std::string_view text,
                           const std::function<errors::Error(std::string_view, std::string_view)>& each) {
  size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '[') return errors::Newf("expected [ got {}", TokenAt(text, i));
  i = SkipSpace(text, i + 1);
  bool first = true;
  // Stopping on '}' as well leaves the wrong closer to the final check, which reports "expected ]
  // got }".
  while (i < text.size() && text[i] != ']' && text[i] != '}') {
    if (!first) {
      if (text[i] != ',') return errors::Newf("invalid character '{}' after array element", text[i]);
      i = SkipSpace(text, i + 1);
    }
    first = false;
    auto end = ValueEnd(text, i);
    if (!end) return end.error();
    auto v = framework::codec::ParseJSON(text.substr(i, *end - i));
    if (!v) return v.error();
    if (!v->IsObject()) {
      return errors::Newf("json: cannot unmarshal {} into a genesis entry object", v->IsArray() ? "array" : v->raw);
    }
    const auto* k = Member(*v, "key");
    const auto* val = Member(*v, "value");
    // A missing member is passed as an empty view, not as an error; the callback decides whether
    // the entry is acceptable without it.
    if (auto err = each(k ? std::string_view(k->raw) : std::string_view(),
                        val ? std::string_view(val->raw) : std::string_view())) {
      return err;
    }
    i = SkipSpace(text, *end);
  }
  // Also reached when the text runs out: "[{}" ends the loop at the end of the text and gives
  // "expected ] got EOF".
  if (i >= text.size() || text[i] != ']') return errors::Newf("expected ] got {}", TokenAt(text, i));
  return {};
}

}  // namespace genesis_json

}  // namespace collections
