/*
 * Turns JSON into block-style YAML through libyaml's event emitter. Control runs from MarshalYAML,
 * which gets JSON text from the codec, to JSONToYAML, which parses it, to WriteYAML, which gives
 * the tree to a fresh Emitter; an error at one step ends the chain. The Emitter walks the tree
 * recursively between the stream and document events and gathers the output in a string. It asks
 * one free function whether a string needs quotes and another how to order mapping keys.
 */
#include "framework/codec/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <re2/re2.h>

#include "framework/codec/codec.h"

namespace framework::codec {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Integers in the forms a YAML 1.1 reader accepts: optional sign, decimal,
// 0x hex, 0o or leading-0 octal, 0b binary, with underscores.
bool IsYAMLInt(std::string_view s) {
  // Underscores go first, so "1_000" is tested as 1000 and a lone "_" becomes empty and is
  // refused.
  std::string t;
  for (char c : s) {
    if (c != '_') t += c;
  }
  if (t.empty()) return false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') i = 1;
  std::string_view d(t);
  d.remove_prefix(i);
  if (d.empty()) return false;
  auto all = [](std::string_view x, auto pred) { return !x.empty() && std::all_of(x.begin(), x.end(), pred); };
  if (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) return all(d.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (d.size() > 2 && d[0] == '0' && (d[1] == 'b' || d[1] == 'B')) return all(d.substr(2), [](char c) { return c == '0' || c == '1'; });
  if (d.size() > 2 && d[0] == '0' && (d[1] == 'o' || d[1] == 'O')) return all(d.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  // A bare "0x" also ends up here and fails on the "x". False is not final for the caller: "089"
  // is no octal number but still matches kFloat below.
  if (d.size() > 1 && d[0] == '0') return all(d.substr(1), [](char c) { return c >= '0' && c <= '7'; });
  return all(d, IsDigit);
}

}  // namespace

bool YAMLResolvesToNonString(std::string_view s) {
  static const char* const kWords[] = {
      "",     "~",     "null", "Null", "NULL", "y",     "Y",     "yes",  "Yes",  "YES",  "n",     "N",
      "no",   "No",    "NO",   "true", "True", "TRUE",  "false", "False", "FALSE", "on",  "On",    "ON",
      "off",  "Off",   "OFF",  ".inf", ".Inf", ".INF",  "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF",
      ".nan", ".NaN",  ".NAN", "<<"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  if (IsYAMLInt(s)) return true;
  // The patterns are static, so they are compiled once, on first use; both that initialisation and
  // matching may happen on several threads.
  static const RE2 kFloat(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  // Colon-separated base-60 numbers, which YAML 1.1 reads as numeric: "12:30" matches, "12:75"
  // does not.
  static const RE2 kBase60(R"(^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$)");
  static const RE2 kTimestamp(
      R"(^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]| +)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(\.[0-9]*)?( *(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?$)");
  re2::StringPiece sp(s.data(), s.size());
  return RE2::FullMatch(sp, kFloat) || RE2::FullMatch(sp, kBase60) || RE2::FullMatch(sp, kTimestamp);
}

// The first differing byte decides, together with the digit runs that start there; everything
// before it is equal in both keys.
bool YAMLKeyLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    bool al = IsLetter(a[i]), bl = IsLetter(b[i]);
    if (al && bl) return a[i] < b[i];
    // Exactly one is a letter here, and the key without it goes first: "a_" before "ab".
    if (al || bl) return bl;
    // Runs of digits compare by value; a run with leading zeros after a
    // non-zero digit prefix counts as non-zero. Long runs wrap around as
    // 64-bit two's complement (computed unsigned, where wrapping is defined,
    // and compared signed), which keeps the established key order.
    uint64_t an = 0, bn = 0;
    // Take "k100" and "k12", which differ at the third byte. The shared "1" before it seeds both
    // values with 1, so the runs become 100 and 12 and "k12" sorts first. Without the seed, 0
    // would be compared with 2 and the order would flip.
    if (a[i] == '0' || b[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigit(a[j]);) {
        if (a[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < a.size() && IsDigit(a[ai]); ++ai) an = an * 10 + static_cast<uint64_t>(a[ai] - '0');
    for (; bi < b.size() && IsDigit(b[bi]); ++bi) bn = bn * 10 + static_cast<uint64_t>(b[bi] - '0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    // Equal values with different run lengths put the shorter first: "k1" before "k01".
    if (ai != bi) return ai < bi;
    return a[i] < b[i];
  }
  // A key that is a prefix of the other goes first; equal keys give false, as a sort comparator
  // must.
  return a.size() < b.size();
}

namespace {

// The `data` pointer is the string registered with yaml_emitter_set_output; returning 1 tells
// libyaml that the write succeeded.
int WriteHandler(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Good for one document: Run closes the stream, and out_ keeps the text. Events must reach libyaml
// in nesting order, each start matched by its end.
class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&em_) != 0;
    if (ok_) {
      yaml_emitter_set_output(&em_, WriteHandler, &out_);
      // Lets non-ASCII characters through as they are instead of as escapes.
      yaml_emitter_set_unicode(&em_, 1);
      yaml_emitter_set_width(&em_, 80);
    }
  }
  ~Emitter() {
    if (ok_) yaml_emitter_delete(&em_);
  }
  // Not copyable, because em_ holds the address of this object's out_ and owns memory that the
  // destructor frees.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  errors::Result<std::string> Run(const JSONValue& v) {
    if (!ok_) return errors::Fail(errors::New("yaml: cannot initialise the emitter"));
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    if (!Emit(&ev)) return Failed();
    // The final 1 makes the document start implicit, so no "---" line is written.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    if (!Emit(&ev)) return Failed();
    if (!Node(v)) return Failed();
    yaml_document_end_event_initialize(&ev, 1);
    if (!Emit(&ev)) return Failed();
    // libyaml buffers its output, so out_ is read only after the stream end has flushed it.
    yaml_stream_end_event_initialize(&ev);
    if (!Emit(&ev)) return Failed();
    return out_;
  }

 private:
  // yaml_emitter_emit takes over the event whether or not it succeeds, so callers never delete
  // `ev` and may reuse it.
  bool Emit(yaml_event_t* ev) { return yaml_emitter_emit(&em_, ev) != 0; }
  std::unexpected<errors::Error> Failed() {
    // A refused scalar never reached the emitter, so em_.problem would not explain it; problem_
    // comes first.
    const char* problem = problem_ ? problem_ : em_.problem;
    return errors::Fail(errors::Newf("yaml: {}", problem ? problem : "emitter error"));
  }

  // There is no tag, so both implicit flags are set; libyaml rejects a scalar that has neither. It
  // copies the text into the event, so the view need only outlive this call.
  bool Scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    // The event is refused (and left unset) for text that is not UTF-8; a
    // JSON string may hold such bytes. Emitting the unset event would run
    // the emitter on garbage.
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                      static_cast<int>(text.size()), 1, 1, style)) {
      problem_ = "invalid UTF-8 in a scalar";
      return false;
    }
    return Emit(&ev);
  }
  bool String(std::string_view s) {
    // The style is a request: libyaml itself moves from plain to single quotes for text such as
    // "a: b".
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (s.find('\n') != std::string_view::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (YAMLResolvesToNonString(s)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    return Scalar(s, style);
  }

  bool Node(const JSONValue& v) {
    yaml_event_t ev;
    switch (v.kind) {
      case JSONValue::Kind::kNull: return Scalar("null", YAML_PLAIN_SCALAR_STYLE);
      case JSONValue::Kind::kBool: return Scalar(v.boolean ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      // The held text is written without a trip through a double, so long numbers are not rounded
      // here.
      case JSONValue::Kind::kNumber: return Scalar(v.text, YAML_PLAIN_SCALAR_STYLE);
      case JSONValue::Kind::kString: return String(v.text);
      case JSONValue::Kind::kArray:
        // For an empty sequence libyaml writes [] despite the block style, so no case is needed
        // for it; mappings get {} likewise.
        yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        if (!Emit(&ev)) return false;
        for (const auto& item : v.items) {
          if (!Node(item)) return false;
        }
        yaml_sequence_end_event_initialize(&ev);
        return Emit(&ev);
      case JSONValue::Kind::kObject: {
        // Later duplicates win, as in a map; then sorted.
        std::vector<const std::pair<std::string, JSONValue>*> members;
        for (const auto& m : v.members) {
          // Replacing the pointer keeps one entry per key: {"a":1,"a":2} gives "a: 2". The
          // pointers refer into v.members, which stays unchanged during the walk.
          auto it = std::find_if(members.begin(), members.end(), [&](auto* p) { return p->first == m.first; });
          if (it != members.end()) {
            *it = &m;
          } else {
            members.push_back(&m);
          }
        }
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return YAMLKeyLess(a->first, b->first); });
        yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        if (!Emit(&ev)) return false;
        for (auto* m : members) {
          // Keys take the same path as string values, so a key "yes" or "1" is quoted too.
          if (!String(m->first) || !Node(m->second)) return false;
        }
        yaml_mapping_end_event_initialize(&ev);
        return Emit(&ev);
      }
    }
    // A kind without a case above sends no event, and Failed falls back to "emitter error" if
    // libyaml reported nothing.
    return false;
  }

  yaml_emitter_t em_{};
  const char* problem_ = nullptr;  // a refused event, before the emitter saw it
  bool ok_ = false;
  std::string out_;
};

}  // namespace

errors::Result<std::string> WriteYAML(const JSONValue& v) { return Emitter().Run(v); }

errors::Result<std::string> JSONToYAML(std::string_view json) {
  auto v = ParseJSON(json);
  if (!v) return errors::Fail(v.error());
  return WriteYAML(*v);
}

errors::Result<std::string> MarshalYAML(const JSONCodec& codec, const google::protobuf::Message& msg) {
  auto json = codec.MarshalJSON(&msg);
  if (!json) return errors::Fail(json.error());
  // The view refers to the local `json`, which outlives the call; the result is a string of its
  // own.
  return JSONToYAML(*json);
}

}  // namespace framework::codec
