/*
 * Parses JSON text into a tree of JSONValue and writes such a tree back without white space. The
 * parser is recursive descent over one shared position: Value looks at the first character and
 * hands over to the method for that kind, and Object and Array call Value again one level deeper.
 * Each method leaves the position just after what it read, and the first error ends the parse.
 * Writing uses the decoded fields, not the raw text.
 */
#include "framework/core/json_value.h"

#include <cstdint>

#include "framework/core/json.h"

namespace framework::core {

JSONValue::~JSONValue() = default;

// Runs through all members on purpose: with duplicate names the last one wins, so {"a":1,"a":2}
// gives 2. Returns null when no name matches. The pointer refers into members, so changing that
// container can invalidate it.
const JSONValue* JSONValue::Find(std::string_view name) const {
  const JSONValue* found = nullptr;
  for (const auto& [k, v] : members) {
    if (k == name) found = &v;
  }
  return found;
}

namespace {

// Good for one parse, as the position is never reset. It only views the text, which must outlive
// it; the values it fills hold their own copies.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  errors::Result<JSONValue> ParseAll() {
    JSONValue v;
    if (auto err = Value(v, 0)) return errors::Fail(err);
    SkipWS();
    // Just one value is allowed: "1 2" fails at offset 2.
    if (pos_ != s_.size()) return errors::Fail(Err("invalid character after top-level value"));
    return v;
  }

 private:
  // Reports the position at the time of the call, a byte offset from 0, so it must be called
  // before pos_ moves on.
  errors::Error Err(std::string_view what) const {
    return errors::Newf("{} at offset {}", what, pos_);
  }
  void SkipWS() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Moves on only when the whole word matches, so the caller can try several in turn. What follows
  // is not looked at: in "truex" the x is refused by the next step.
  bool Literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  errors::Error Value(JSONValue& v, int depth) {
    // The top value has depth 0 and each container adds one. The limit bounds the recursion, so
    // deeply nested input gives an error instead of exhausting the stack.
    if (depth > kMaxJSONDepth) return Err("exceeded max depth");
    SkipWS();
    if (pos_ >= s_.size()) return Err("unexpected end of JSON input");
    size_t start = pos_;
    errors::Error err;
    char c = s_[pos_];
    if (c == '{') {
      err = Object(v, depth);
    } else if (c == '[') {
      err = Array(v, depth);
    } else if (c == '"') {
      v.kind = JSONValue::Kind::kString;
      err = String(v.text);
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (Literal("true")) {
        v.kind = JSONValue::Kind::kBool;
        v.boolean = true;
      } else if (Literal("false")) {
        v.kind = JSONValue::Kind::kBool;
      } else if (Literal("null")) {
        v.kind = JSONValue::Kind::kNull;
      } else {
        err = Err("invalid literal");
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      err = Number(v);
    } else {
      err = Err("invalid character looking for beginning of value");
    }
    if (err) return err;
    // The value's exact source text, without the white space around it: raw keeps the blank in
    // "[1, 2]", while WriteJSON gives "[1,2]". Containers copy the text of their children again at
    // each level. After an error raw is not set.
    v.raw.assign(s_.substr(start, pos_ - start));
    return errors::Error();
  }

  errors::Error Object(JSONValue& v, int depth) {
    v.kind = JSONValue::Kind::kObject;
    ++pos_;  // {
    SkipWS();
    // The empty object is settled before the loop, which insists on a key. That is why a trailing
    // comma fails: {"a":1,} stops at offset 7 with "expected object key".
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return errors::Error();
    }
    while (true) {
      SkipWS();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Err("expected object key");
      std::string key;
      if (auto err = String(key)) return err;
      SkipWS();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Err("expected ':' after object key");
      ++pos_;
      JSONValue member;
      if (auto err = Value(member, depth + 1)) return err;
      // Members stay in source order, and duplicates are kept; Find chooses among them.
      v.members.emplace_back(std::move(key), std::move(member));
      SkipWS();
      if (pos_ >= s_.size()) return Err("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return errors::Error();
      }
      return Err("expected ',' or '}' in object");
    }
  }

  errors::Error Array(JSONValue& v, int depth) {
    v.kind = JSONValue::Kind::kArray;
    ++pos_;  // [
    SkipWS();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return errors::Error();
    }
    while (true) {
      JSONValue item;
      // After a comma another value must follow, so "[1,]" fails inside this call, at the bracket.
      if (auto err = Value(item, depth + 1)) return err;
      v.items.push_back(std::move(item));
      SkipWS();
      if (pos_ >= s_.size()) return Err("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return errors::Error();
      }
      return Err("expected ',' or ']' in array");
    }
  }

  // Finds the end of the string starting at pos_ and decodes it with the
  // shared JSON string reader.
  errors::Error String(std::string& out) {
    size_t start = pos_;
    size_t i = pos_ + 1;
    while (i < s_.size() && s_[i] != '"') {
      // Skips the escaped character, so \" does not end the string. A backslash at the very end
      // takes i past the size, which the check after the loop covers.
      if (s_[i] == '\\') ++i;
      ++i;
    }
    if (i >= s_.size()) return Err("unterminated JSON string");
    // The position moves before decoding, so the error below names start, the offset of the
    // opening quote.
    pos_ = i + 1;
    auto r = ReadJSONString(s_.substr(start, pos_ - start));
    if (!r) return errors::Newf("invalid JSON string at offset {}: {}", start, r.error().Message());
    // The slice begins with a quote, so the reader cannot return its null result here and the
    // fallback is never used.
    out = r->value_or(std::string());
    return errors::Error();
  }

  errors::Error Number(JSONValue& v) {
    v.kind = JSONValue::Kind::kNumber;
    size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return Err("invalid number");
    // A leading zero stands alone: "01" is read as 0, and the caller then refuses the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) return Err("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return Err("invalid number");
      while (digit()) ++pos_;
    }
    // Kept as written and not converted, so long or very large numbers lose nothing and are
    // written back the same.
    v.text.assign(s_.substr(start, pos_ - start));
    return errors::Error();
  }

  std::string_view s_;
  size_t pos_ = 0;
};

void Write(const JSONValue& v, std::string& out) {
  switch (v.kind) {
    case JSONValue::Kind::kNull: out += "null"; break;
    case JSONValue::Kind::kBool: out += v.boolean ? "true" : "false"; break;
    case JSONValue::Kind::kNumber: out += v.text; break;
    case JSONValue::Kind::kString: AppendJSONString(out, v.text); break;
    case JSONValue::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        Write(v.items[i], out);
      }
      out += ']';
      break;
    case JSONValue::Kind::kObject:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        AppendJSONString(out, v.members[i].first);
        out += ':';
        Write(v.members[i].second, out);
      }
      out += '}';
      break;
  }
}

}  // namespace

errors::Result<JSONValue> ParseJSON(std::string_view text) { return Parser(text).ParseAll(); }

std::string WriteJSON(const JSONValue& v) {
  std::string out;
  Write(v, out);
  return out;
}

}  // namespace framework::core
