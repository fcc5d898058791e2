#include "engine/libs/pubsub/query/query.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::libs::pubsub::query {

namespace errors = framework::errors;
using framework::core::Time;
using syntax::Float;
using syntax::Token;

namespace {

// One compiled condition: the tag and the predicate over one event value,
// with the argument parsed once.
struct Condition {
  std::string tag;
  std::string tagDot;  // tag + ".": the prefix of keys whose event type is the tag
  // A key equal to the tag names an attribute only when it has a dot: a key
  // without one is an attribute of the empty type and never matches.
  bool tagHasDot = false;
  Token op = Token::TInvalid;
  Token kind = Token::TInvalid;  // TInvalid for EXISTS
  std::string text;
  std::optional<Float> number;
  Time time;
  bool matchesEmpty = false;  // the predicate applied to ""

  bool Match(std::string_view v) const;
};

bool Ordered(Token op, int c) {
  switch (op) {
    case Token::TEq: return c == 0;
    case Token::TLt: return c < 0;
    case Token::TLeq: return c <= 0;
    case Token::TGt: return c > 0;
    case Token::TGeq: return c >= 0;
    default: return false;
  }
}

bool Condition::Match(std::string_view v) const {
  switch (kind) {
    case Token::TInvalid:
      return true;  // EXISTS
    case Token::TString:
      return op == Token::TContains ? v.find(text) != std::string_view::npos : v == text;
    case Token::TNumber: {
      std::optional<int> c = number->CompareEventValue(v);
      return c && Ordered(op, *c);
    }
    case Token::TDate:
    case Token::TTime: {
      auto t = kind == Token::TDate ? syntax::ParseDate(v) : syntax::ParseTime(v);
      if (!t) return false;
      auto c = *t <=> time;
      return Ordered(op, c < 0 ? -1 : c > 0 ? 1 : 0);
    }
    default:
      return false;
  }
}

// The operator and argument kinds that have a predicate.
bool Supported(Token op, Token kind) {
  switch (op) {
    case Token::TContains:
      return kind == Token::TString;
    case Token::TEq:
      return true;  // every argument kind
    case Token::TLt:
    case Token::TLeq:
    case Token::TGt:
    case Token::TGeq:
      return kind != Token::TString;
    default:
      return false;
  }
}

Result<Condition> compileCondition(const syntax::Condition& in) {
  Condition c;
  c.tag = in.Tag;
  c.tagDot = in.Tag + ".";
  c.tagHasDot = in.Tag.find('.') != std::string::npos;
  c.op = in.Op;
  if (in.Op == Token::TExists) {
    c.matchesEmpty = true;
    return c;
  }
  if (!in.Arg) return errors::Fail(errors::Newf("missing argument for {}", syntax::String(in.Op)));
  const syntax::Arg& arg = *in.Arg;
  switch (arg.Type) {
    case Token::TString:
      c.text = arg.Value();
      break;
    case Token::TNumber:
      c.number = arg.Number();
      // Only a hand-built argument can fail here; a condition without its
      // number could never be tested.
      if (!c.number) return errors::Fail(errors::Newf("invalid number \"{}\"", arg.Value()));
      break;
    case Token::TTime:
    case Token::TDate:
      c.time = arg.Time();
      break;
    default:
      return errors::Fail(errors::Newf("unknown argument type {}", syntax::String(arg.Type)));
  }
  if (!Supported(in.Op, arg.Type)) {
    return errors::Fail(
        errors::Newf("invalid op/arg combination ({}, {})", syntax::String(in.Op), syntax::String(arg.Type)));
  }
  c.kind = arg.Type;
  c.matchesEmpty = c.Match("");
  return c;
}

// Whether some key is the tag, a dot and an attribute key without a dot:
// an event of the tag's own type exists.
bool HasEventOfType(const Events& events, const Condition& c) {
  for (auto it = events.lower_bound(c.tagDot); it != events.end(); ++it) {
    std::string_view key = it->first;
    if (key.substr(0, c.tagDot.size()) != c.tagDot) return false;
    if (key.find('.', c.tagDot.size()) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

struct Query::Impl {
  syntax::Query ast;
  std::vector<Condition> conds;
};

Result<Query> Compile(const syntax::Query& ast) {
  auto impl = std::make_shared<Query::Impl>();
  impl->ast = ast;
  impl->conds.reserve(ast.Conditions.size());
  for (const syntax::Condition& in : ast.Conditions) {
    auto c = compileCondition(in);
    if (!c) {
      return errors::Fail(errors::WithCause(fmt::format("compile {}: {}", in.String(), c.error().Message()), c.error()));
    }
    impl->conds.push_back(std::move(*c));
  }
  Query q;
  q.impl_ = std::move(impl);
  return q;
}

Result<Query> New(std::string_view text) {
  auto ast = syntax::Parse(text);
  if (!ast) return errors::Fail(ast.error());
  return Compile(*ast);
}

Query MustCompile(std::string_view text) {
  auto q = New(text);
  if (!q) throw errors::Panic(q.error());
  return std::move(*q);
}

Result<bool> Query::Matches(const Events& events) const {
  if (!impl_) return true;
  if (events.empty()) return false;
  for (const Condition& c : impl_->conds) {
    bool holds = false;
    if (auto it = c.tagHasDot ? events.find(c.tag) : events.end(); it != events.end()) {
      for (const std::string& v : it->second) {
        if (c.Match(v)) {
          holds = true;
          break;
        }
      }
    }
    if (!holds && c.matchesEmpty) holds = HasEventOfType(events, c);
    if (!holds) return false;
  }
  return true;
}

std::string Query::String() const { return impl_ ? impl_->ast.String() : "<empty>"; }

const syntax::Query& Query::Syntax() const {
  static const syntax::Query kEmpty;
  return impl_ ? impl_->ast : kEmpty;
}

std::vector<olvenar::aci::Event> ExpandEvents(const Events& events) {
  std::vector<olvenar::aci::Event> out;
  out.reserve(events.size());
  for (const auto& [key, values] : events) {
    olvenar::aci::Event& ev = out.emplace_back();
    // The attribute key is the last dot-separated part; a key without a
    // dot is all attribute key, of the empty type.
    size_t dot = key.rfind('.');
    std::string attr = dot == std::string::npos ? key : key.substr(dot + 1);
    if (dot != std::string::npos) ev.set_type(key.substr(0, dot));
    for (const std::string& v : values) {
      olvenar::aci::EventAttribute* a = ev.add_attributes();
      a->set_key(attr);
      a->set_value(v);
      a->set_index(false);
    }
  }
  return out;
}

}  // namespace engine::libs::pubsub::query
