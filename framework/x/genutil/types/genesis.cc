/*
 * Converts the genesis document between its in-memory form, indented JSON and the engine's own
 * document, and can pull the chain id alone out of a stream. Full reads gather all bytes first,
 * then try the application's form and, if that fails, the engine's. The application state travels
 * as raw text in both directions because it can be very large. Writing goes through MarshalIndent,
 * which SaveAs puts on disk as a whole. ValidateAndComplete stands apart from reading and writing,
 * so a caller who wants defaults filled in has to call it. The chain id scan shares only the
 * scanner with the rest and stops at the id.
 */
#include "framework/x/genutil/types/genesis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "core/genesis/json_format.h"
#include "engine/libs/json/json.h"
#include "engine/types/time/time.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/version/version.h"

namespace framework::x::genutil::types {

namespace fe = framework::errors;
using fe::Error;
using fe::Result;
using framework::core::JSONValue;

// ---- the consensus section --------------------------------------------------

namespace {

// The section as the engine codec sees it.
struct consensusWire {
  std::vector<engine::types::GenesisValidator> Validators;
  std::optional<engine::types::ConsensusParams> Params;
  static auto JSONFields() {
    namespace j = engine::libs::json;
    // An empty validator list or unset parameters are left out of the JSON instead of being
    // written as empty values.
    return std::tuple{j::Field("validators", &consensusWire::Validators, j::kOmitEmpty),
                      j::Field("params", &consensusWire::Params, j::kOmitEmpty)};
  }
};

}  // namespace

Result<std::string> ConsensusGenesis::MarshalJSON() const {
  consensusWire w{Validators, Params};
  return engine::libs::json::Marshal(w);
}

// Decodes into a separate value first, so on failure the section keeps what it held before.
Error ConsensusGenesis::UnmarshalJSON(std::string_view raw) {
  consensusWire w;
  if (Error err = engine::libs::json::Unmarshal(raw, &w)) return err;
  Validators = std::move(w.Validators);
  Params = std::move(w.Params);
  return {};
}

// Changes the section as well as checking it: absent parameters are replaced by the defaults,
// while given ones are checked and kept. Defaults already filled in stay in place even if the
// validators are then refused.
Error ConsensusGenesis::ValidateAndComplete() {
  if (!Params) {
    Params = engine::types::DefaultConsensusParams();
  } else if (Error err = Params->ValidateBasic()) {
    return err;
  }
  return engine::types::ValidateGenesisValidators(Validators);
}

// ---- the document -------------------------------------------------------------

namespace {

// True for an empty string too, since the loop then finds nothing that speaks against it.
bool allUnicodeSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = framework::core::DecodeUTF8(s, i, cp);
    // A position that does not decode counts as something other than space. It also has to end the
    // loop, because adding a length of 0 would never move on.
    if (n == 0) return false;
    if (!IsUnicodeSpace(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Fills gaps while it checks, in field order, and stops at the first error. Values set before that
// error remain, so a document without a consensus section still comes back with its height and
// time filled in.
Error AppGenesis::ValidateAndComplete() {
  if (ChainID.empty() || allUnicodeSpace(ChainID)) return fe::New("genesis doc must include non-empty chain_id");
  // Measured in bytes, not letters: 25 two-byte letters already make 50.
  if (ChainID.size() > kMaxChainIDLen) {
    return fe::Newf("chain_id in genesis doc is too long (max: {})", kMaxChainIDLen);
  }
  if (InitialHeight < 0) return fe::Newf("initial_height cannot be negative (got {})", InitialHeight);
  // Zero means not given and becomes 1. Negative heights were refused just before, so from here on
  // the height is at least 1.
  if (InitialHeight == 0) InitialHeight = 1;
  // The clock is read at the time of the call, so completing the same document twice can give two
  // different times.
  if (GenesisTime.IsZero()) GenesisTime = engine::types::time::Now();
  if (!Consensus) return fe::New("consensus genesis cannot be nil");
  return Consensus->ValidateAndComplete();
}

namespace {

// The state size from which its lines are moved on a second thread while
// the first checks it: below it a thread costs more than it saves.
constexpr size_t kMoveBesideCheck = 1 << 20;

// One level of the written form.
constexpr std::string_view kIndent = "  ";

}  // namespace

Result<std::string> AppGenesis::MarshalIndent() const {
  // Written indented as it is built: the state, most of the document, is
  // embedded at the first level in one pass.
  std::string out;
  // Room for half as much again as the state, for its indentation, and 4 KiB for the other
  // members. It is only an estimate that avoids regrowing; a longer result still fits.
  out.reserve(AppState.size() + AppState.size() / 2 + 4096);
  auto key = [&out](std::string_view k) {
    // Only the opening brace is in the buffer before the first member, so a length of 1 means that
    // no comma is needed yet.
    out += out.size() > 1 ? ",\n  " : "\n  ";
    framework::core::AppendJSONString(out, k);
    out += ": ";
  };
  out += '{';
  key("app_name");
  framework::core::AppendJSONString(out, AppName);
  key("app_version");
  framework::core::AppendJSONString(out, AppVersion);
  key("genesis_time");
  const auto civil = GenesisTime.ToCivil();
  // The written form has room for four digits of year, so anything outside 0 to 9999 is refused
  // before it is formatted.
  if (civil.year < 0 || civil.year > 9999) {
    return fe::Fail(fe::New("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  framework::core::AppendJSONString(out, GenesisTime.FormatRFC3339Nano());
  key("chain_id");
  framework::core::AppendJSONString(out, ChainID);
  key("initial_height");
  fmt::format_to(std::back_inserter(out), "{}", InitialHeight);
  key("app_hash");
  // An empty hash is written as null, which decodeAppForm turns back into an empty hash.
  if (AppHash.empty()) {
    out += "null";
  } else {
    out += '"';
    framework::core::AppendBase64(out, AppHash);
    out += '"';
  }
  // An unset state leaves the member out, since empty text is not a JSON value.
  if (!AppState.empty()) {
    key("app_state");
    // Checked by the scanner, which builds nothing: states run to hundreds
    // of megabytes. The reader's own error text when it is not JSON. A
    // state that the exporter indented already needs only each line moved
    // to the first level; for a large one the lines are moved beside the
    // check (which reads nothing but the state) and dropped when it says
    // otherwise.
    const size_t before = out.size();
    std::future<void> moved;
    if (AppState.size() >= kMoveBesideCheck) {
      // While this runs, `out` belongs to the second thread: the check must not touch it until
      // get() returns. The references stay good because get() is called before this function
      // leaves.
      moved = std::async(std::launch::async,
                         [&out, this] { ::core::genesis::AppendLaidOutValidJSON(out, AppState, kIndent); });
    }
    JSONScanner scan{std::string_view(AppState)};
    bool laidOut = false;
    // Both halves are needed: the first value must be well formed, and nothing but space may
    // follow it. A state such as {} {} passes the first half and fails the second.
    const bool valid = !scan.SkipIndentedValue(kIndent.size(), laidOut) && scan.PeekSignificant() == -1;
    bool embedded = false;
    if (moved.valid()) {
      // Waits for the thread even when the check has already failed, and passes on an exception
      // thrown there.
      moved.get();
      embedded = valid && laidOut;
      // Cuts back to just after the "app_state" key, so that one of the branches below can write
      // the value again.
      if (!embedded) out.resize(before);
    }
    // Reached with a well laid out state below 1 MiB, for which no thread was started.
    if (!embedded && valid && laidOut) {
      ::core::genesis::AppendLaidOutValidJSON(out, AppState, kIndent);
    } else if (!embedded && valid) {
      ::core::genesis::AppendIndentedValidJSON(out, AppState, kIndent, kIndent);
    } else if (!embedded) {
      // For text the scanner refused. The compacting step normally fails here and supplies the
      // error; if it accepts the text, its output is what gets indented.
      auto compact = ::core::genesis::CompactJSON(AppState);
      if (!compact) return fe::Fail(fe::Wrap(compact.error(), "app_state"));
      ::core::genesis::AppendIndentedValidJSON(out, *compact, kIndent, kIndent);
    }
  }
  if (Consensus) {
    key("consensus");
    auto section = Consensus->MarshalJSON();
    if (!section) return fe::Fail(section.error());
    // Compacted before it is indented, so the spacing chosen by the engine's codec does not show
    // in the file and invalid output is caught here.
    auto compact = ::core::genesis::CompactJSON(*section);
    if (!compact) return fe::Fail(compact.error());
    ::core::genesis::AppendIndentedValidJSON(out, *compact, kIndent, kIndent);
  }
  out += "\n}";
  return out;
}

// The document is complete in memory before the path is touched, so a failure to build it leaves
// an existing file as it was. Mode 0600 limits the new file to its owner.
Error AppGenesis::SaveAs(const std::string& path, engine::libs::tempfile::FileLayer* fs) const {
  auto bytes = MarshalIndent();
  if (!bytes) return bytes.error();
  // Replaced whole: a save cut short must not leave a chain without its
  // genesis.
  return engine::libs::tempfile::WriteFileAtomic(path, *bytes, 0600, fs);
}

engine::types::GenesisDoc AppGenesis::ToGenesisDoc() const {
  engine::types::GenesisDoc doc;
  doc.GenesisTime = GenesisTime;
  doc.ChainID = ChainID;
  doc.InitialHeight = InitialHeight;
  doc.AppHash = engine::libs::bytes::HexBytes(AppHash);
  doc.AppState.text = AppState;
  // Without a consensus section the engine's document keeps its own initial validators and
  // parameters.
  if (Consensus) {
    doc.Validators = Consensus->Validators;
    doc.ConsensusParams = Consensus->Params;
  }
  return doc;
}

const std::string& DefaultAppName() { return framework::version::DefaultBuildSettings().AppName; }

// ---- reading --------------------------------------------------------------------

namespace {

std::string_view kindName(const JSONValue& v) {
  switch (v.kind) {
    case JSONValue::Kind::kNull: return "null";
    case JSONValue::Kind::kBool: return "bool";
    case JSONValue::Kind::kNumber: return "number";
    case JSONValue::Kind::kString: return "string";
    case JSONValue::Kind::kArray: return "array";
    case JSONValue::Kind::kObject: return "object";
  }
  return "value";
}

Error typeError(const JSONValue& v, std::string_view field, std::string_view type) {
  return fe::Newf("cannot unmarshal {} into field AppGenesis.{} of type {}", kindName(v), field, type);
}

Error decodeString(const JSONValue& v, std::string_view field, std::string& out) {
  // Null is accepted and leaves the field alone, so a value from an earlier duplicate member
  // survives it.
  if (v.kind == JSONValue::Kind::kNull) return {};
  if (v.kind != JSONValue::Kind::kString) return typeError(v, field, "string");
  out = v.text;
  return {};
}

// The members of the plain form; the app state is kept as raw text and
// checked by the scanner, never built into a tree.
Result<AppGenesis> decodeAppForm(std::string_view json) {
  AppGenesis g;
  JSONScanner sc(json);
  int c = sc.PeekSignificant();
  if (c == 'n') {
    // null decodes into the zero document.
    if (Error err = sc.SkipValue()) return fe::Fail(err);
  } else if (c != '{') {
    // Skips the value before naming its kind, so broken syntax is reported first: "[1]" gives the
    // message about an array, while "[1" gives the scanner's error.
    size_t start = sc.Offset();
    if (Error err = sc.SkipValue()) return fe::Fail(err);
    auto v = framework::core::ParseJSON(json.substr(start, sc.Offset() - start));
    if (!v) return fe::Fail(v.error());
    return fe::Fail(fe::Newf("cannot unmarshal {} into AppGenesis", kindName(*v)));
  } else {
    sc.Advance();
    bool first = true;
    for (;;) {
      c = sc.PeekSignificant();
      // Only an empty object may close here. After a comma `first` is false, so the brace in
      // {"a":1,} falls through to the syntax error.
      if (c == '}' && first) {
        sc.Advance();
        break;
      }
      if (c != '"') return fe::Fail(sc.SyntaxError(c, "looking for beginning of object key string"));
      auto key = sc.ReadString(32);
      if (!key) return fe::Fail(key.error());
      if (int colon = sc.PeekSignificant(); colon != ':') {
        return fe::Fail(sc.SyntaxError(colon, "after object key"));
      }
      sc.Advance();
      // Called to move past the space after the colon, so that the slice taken below begins at the
      // value's first byte.
      sc.PeekSignificant();
      const size_t start = sc.Offset();
      if (Error err = sc.SkipValue()) return fe::Fail(err);
      const std::string_view raw = json.substr(start, sc.Offset() - start);
      // ReadString keeps a limited part of the text but reports the full length, so a difference
      // means that the key was cut. Such a key gets an empty name and is passed over like any
      // unknown member, whose value must still be valid JSON.
      const std::string_view k = key->length == key->text.size() ? std::string_view(key->text) : "";
      Error err;
      if (k == "app_state") {
        // Kept exactly as written, inner spacing included; a null becomes the text "null". If the
        // member appears twice, the later one replaces the earlier.
        g.AppState.assign(raw);
      } else if (k == "app_name" || k == "app_version" || k == "genesis_time" || k == "chain_id" ||
                 k == "initial_height" || k == "app_hash" || k == "consensus") {
        auto v = framework::core::ParseJSON(raw);
        if (!v) return fe::Fail(v.error());
        if (k == "app_name") {
          err = decodeString(*v, k, g.AppName);
        } else if (k == "app_version") {
          err = decodeString(*v, k, g.AppVersion);
        } else if (k == "chain_id") {
          err = decodeString(*v, k, g.ChainID);
        } else if (k == "genesis_time") {
          if (v->kind == JSONValue::Kind::kString) {
            auto t = framework::core::ParseRFC3339(v->text);
            if (!t) return fe::Fail(fe::Wrap(t.error(), "genesis_time"));
            g.GenesisTime = *t;
          } else if (v->kind != JSONValue::Kind::kNull) {
            err = fe::New("Time.UnmarshalJSON: input is not a JSON string");
          }
        } else if (k == "initial_height") {
          if (v->kind == JSONValue::Kind::kNumber) {
            int64_t h = 0;
            auto [p, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), h);
            // The whole number has to be used up: 5.0 stops at the point and is refused although 5
            // was read, and a value beyond int64 fails through the error code.
            if (ec != std::errc() || p != v->text.data() + v->text.size()) {
              err = fe::Newf("cannot unmarshal number {} into field AppGenesis.initial_height of type int64", v->text);
            } else {
              g.InitialHeight = h;
            }
          } else if (v->kind != JSONValue::Kind::kNull) {
            err = typeError(*v, k, "int64");
          }
        } else if (k == "app_hash") {
          if (v->kind == JSONValue::Kind::kString) {
            auto b = framework::core::Base64Decode(v->text);
            if (!b) {
              err = b.error();
            } else {
              g.AppHash = std::move(*b);
            }
          } else if (v->kind == JSONValue::Kind::kNull) {
            g.AppHash.clear();
          } else {
            err = typeError(*v, k, "[]uint8");
          }
        } else {  // consensus
          // Unlike the text members, null here clears what an earlier duplicate had set.
          if (v->kind == JSONValue::Kind::kNull) {
            g.Consensus.reset();
          } else {
            ConsensusGenesis cs;
            err = cs.UnmarshalJSON(raw);
            if (!err) g.Consensus = std::move(cs);
          }
        }
      }
      if (err) return fe::Fail(err);
      first = false;
      c = sc.PeekSignificant();
      if (c == ',') {
        sc.Advance();
        continue;
      }
      if (c == '}') {
        sc.Advance();
        break;
      }
      return fe::Fail(sc.SyntaxError(c, "after object key:value pair"));
    }
  }
  // A negative result is the end of the text. Anything else after the document, such as a second
  // object, makes the whole reading fail.
  if (int rest = sc.PeekSignificant(); rest >= 0) {
    return fe::Fail(sc.SyntaxError(rest, "after top-level value"));
  }
  return g;
}

}  // namespace

// The application's form goes first and its error is kept. A document it refuses, for example one
// with initial_height in quotes, is read again by the engine's codec. If that fails too, the
// returned message names both causes, the application's first.
Result<AppGenesis> AppGenesisFromJSON(std::string_view json) {
  auto g = decodeAppForm(json);
  if (g) return g;
  engine::types::GenesisDoc doc;
  if (Error err = engine::libs::json::Unmarshal(json, &doc)) {
    // Both causes stay reachable.
    return fe::Fail(fe::WithCause(fmt::format("error unmarshalling AppGenesis: {}\n failed fallback to Zarvik GenDoc: {}",
                                              g.error().Message(), err.Message()),
                                  fe::Join({g.error(), err})));
  }
  AppGenesis out;
  // The engine's document carries no application name, so the running build's own is used; the
  // version stays empty.
  out.AppName = DefaultAppName();
  out.GenesisTime = doc.GenesisTime;
  out.ChainID = doc.ChainID;
  out.InitialHeight = doc.InitialHeight;
  out.AppHash = doc.AppHash.Bytes();
  out.AppState = doc.AppState.text;
  ConsensusGenesis cs;
  cs.Validators = std::move(doc.Validators);
  cs.Params = std::move(doc.ConsensusParams);
  // Set even when the document had neither validators nor parameters, so the null check in
  // ValidateAndComplete does not refuse a document read this way.
  out.Consensus = std::move(cs);
  return out;
}

Result<AppGenesis> AppGenesisFromReader(Reader& r) {
  std::string all;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return fe::Fail(n.error());
    // A read of 0 bytes marks the end; a short read does not, and the loop goes on.
    if (*n == 0) break;
    all.append(buf, *n);
  }
  return AppGenesisFromJSON(all);
}

Result<AppGenesis> AppGenesisFromFile(const std::string& path) {
  // Works on the text alone, so "a/../b" becomes "b" without looking at the disk. Messages about
  // opening and closing show this form, while the outer message shows the path as given.
  const std::string clean = std::filesystem::path(path).lexically_normal().string();
  int fd = ::open(clean.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fe::Fail(fe::Newf("open {}: {}", clean, std::strerror(errno)));
  std::string all;
  struct stat st {};
  // The size serves only to reserve memory. If it is unknown or wrong, the loop still reads to the
  // end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) all.reserve(static_cast<size_t>(st.st_size));
  FDReader reader(fd, clean);
  Error read_err;
  char buf[64 * 1024];
  for (;;) {
    auto n = reader.Read(buf, sizeof buf);
    if (!n) {
      read_err = n.error();
      // Leaves the loop instead of returning, so that the descriptor is closed below.
      break;
    }
    if (*n == 0) break;
    all.append(buf, *n);
  }
  // An earlier read error takes precedence, since it is the cause worth reporting.
  if (::close(fd) != 0 && !read_err) read_err = fe::Newf("close {}: {}", clean, std::strerror(errno));
  // Parsing is skipped after a read error; a partial text would only produce a misleading syntax
  // message.
  Result<AppGenesis> g = read_err ? Result<AppGenesis>(fe::Fail(read_err)) : AppGenesisFromJSON(all);
  if (!g) return fe::Fail(fe::Wrapf(g.error(), "failed to read genesis from file {}", path));
  return g;
}

// ---- the chain id alone ------------------------------------------------------

namespace {

// A token's text for the messages that name it.
Result<std::string> tokenText(JSONScanner& sc, int c) {
  // A bracket is named by itself, so a document starting with [1] is reported as "[" without
  // reading the array.
  if (c == '{' || c == '[' || c == '}' || c == ']') {
    sc.Advance();
    return std::string(1, static_cast<char>(c));
  }
  if (c == '"') {
    // At most 64 bytes are kept, so a huge string cannot blow up an error message. The text comes
    // back without its quotes.
    auto s = sc.ReadString(64);
    if (!s) return fe::Fail(s.error());
    return s->text;
  }
  return sc.ReadScalarText(64);
}

}  // namespace

Result<std::string> ParseChainIDFromGenesis(Reader& r) {
  JSONScanner sc(&r);
  int c = sc.PeekSignificant();
  // A negative value means either the end of the input or a failed read; Err() tells which, and
  // "EOF" is used only for the former.
  if (c < 0) return fe::Fail(sc.Err() ? sc.Err() : fe::New("EOF"));
  if (c != '{') {
    auto tok = tokenText(sc, c);
    if (!tok) return fe::Fail(tok.error());
    return fe::Fail(fe::Newf("expected {{, got {}", *tok));
  }
  sc.Advance();
  for (bool first = true;; first = false) {
    c = sc.PeekSignificant();
    if (!first) {
      // A comma promises another key, so a closing bracket right after it is an error, whereas one
      // without the comma simply ends the search.
      if (c == ',') {
        sc.Advance();
        c = sc.PeekSignificant();
        if (c == '}' || c == ']') return fe::Fail(sc.SyntaxError(c, "looking for beginning of object key string"));
      } else if (c >= 0 && c != '}' && c != ']') {
        return fe::Fail(sc.SyntaxError(c, "after object key:value pair"));
      }
    }
    if (c < 0 || c == '}' || c == ']') return fe::Fail(fe::New("missing chain-id in genesis file"));
    if (c != '"') {
      if (c == ':' || c == ',') return fe::Fail(sc.SyntaxError(c, "looking for beginning of object key string"));
      auto tok = tokenText(sc, c);
      if (!tok) return fe::Fail(tok.error());
      return fe::Fail(fe::Newf("expected string for the key type, got {}", *tok));
    }
    // Sixteen bytes are enough to recognise the 8-byte name, and longer keys are read past without
    // being held. The comparison uses the full length as well as the kept text.
    auto key = sc.ReadString(16);
    if (!key) return fe::Fail(key.error());
    if (int colon = sc.PeekSignificant(); colon != ':') return fe::Fail(sc.SyntaxError(colon, "after object key"));
    sc.Advance();
    if (key->length == 8 && key->text == "chain_id") {
      int v = sc.PeekSignificant();
      std::string id;
      if (v == '"') {
        // Keeps up to 54 bytes, a little over the limit of 50. An id within the limit is therefore
        // held complete, and a longer one is refused by its full length, so a cut text is never
        // returned.
        auto s = sc.ReadString(kMaxChainIDLen + 4);
        if (!s) return fe::Fail(s.error());
        if (s->length == 0 || s->all_space) return fe::Fail(fe::New("genesis doc must include non-empty chain_id"));
        if (s->length > kMaxChainIDLen) {
          return fe::Fail(fe::Newf("chain_id in genesis doc is too long (max: {})", kMaxChainIDLen));
        }
        // Returns as soon as the id is known. What follows is neither read nor checked, so a
        // document broken further on still yields its id.
        return s->text;
      }
      if (v == 'n') {
        // Reads the literal to its end, so a misspelt null is reported as a syntax error and not
        // as an empty id.
        if (Error err = sc.SkipValue()) return fe::Fail(err);
        return fe::Fail(fe::New("genesis doc must include non-empty chain_id"));
      }
      if (v < 0) return fe::Fail(sc.SyntaxError(v, ""));
      auto tok = tokenText(sc, v);
      if (!tok) return fe::Fail(tok.error());
      return fe::Fail(fe::Newf("cannot unmarshal {} into chain_id of type string", *tok));
    }
    // Passes over the value with everything nested in it, which is why a "chain_id" deeper in the
    // document is not mistaken for the real one.
    if (Error err = sc.SkipValue()) return fe::Fail(err);
  }
}

}  // namespace framework::x::genutil::types
