// The event query language: one or more conditions on event attributes,
// joined by AND, all of which must hold, for example
//   tx.height >= 5 AND transfer.sender EXISTS
// This is the scanner, the parser and the parsed form with its canonical
// text. Compiling it into a matcher is the job of the query package above.
//
// Arguments are raw client text: a string argument holds any characters but
// a single quote, unescaped. A consumer that puts one into SQL (or any other
// language) must pass it as a bound parameter, never splice it into the
// statement text.
#ifndef ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_SYNTAX_H_
#define ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_SYNTAX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libs/pubsub/query/syntax/number.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace engine::libs::pubsub::query::syntax {

using framework::errors::Error;
using framework::errors::Result;

enum class Token : uint8_t {
  TInvalid = 0,
  TTag = 1,
  TString = 2,
  TNumber = 3,
  TTime = 4,
  TDate = 5,
  TAnd = 6,
  TContains = 7,
  TExists = 8,
  TEq = 9,
  TLt = 10,
  TLeq = 11,
  TGt = 12,
  TGeq = 13,
};

// The token's label as error texts show it ("tag", "AND operator"); values
// outside the enumeration read "unknown token type".
std::string_view String(Token t);

// The end of the input ("EOF"), compared by identity.
extern const Error ErrEOF;

// An RFC 3339 date-time, fractional seconds allowed, zone kept.
Result<framework::core::Time> ParseTime(std::string_view text);
// "YYYY-MM-DD", read as midnight UTC.
Result<framework::core::Time> ParseDate(std::string_view text);

struct Arg {
  Token Type = Token::TInvalid;  // TString, TNumber, TTime or TDate
  // A string without its quotes, a number as written, a time or date
  // without its keyword.
  std::string text;

  // 'text', "TIME text", "DATE text" or the number as written.
  std::string String() const;
  // The argument as a number; absent when it is none (see Float).
  std::optional<Float> Number() const;
  // The time of a TIME or DATE argument; the zero time otherwise.
  framework::core::Time Time() const;
  const std::string& Value() const { return text; }
};

struct Condition {
  std::string Tag;  // the composite key as written, "tx.height"
  Token Op = Token::TInvalid;
  std::optional<syntax::Arg> Arg;  // absent for TExists
  std::string opText;              // the operator as scanned, "<=" or "EXISTS"

  // "Tag opText" and, with an argument, " " and its text.
  std::string String() const;
};

// A parsed query: at least one condition, in the order written.
struct Query {
  std::vector<Condition> Conditions;

  // The conditions' texts joined by " AND ". Queries that differ only in
  // spacing have the same text.
  std::string String() const;
};

class Scanner {
 public:
  explicit Scanner(std::string_view input) : in_(input) {}

  // Advances to the next token; ErrEOF at the end of the input (and inside
  // a string that never closes).
  Error Next();

  syntax::Token Token() const { return tok_; }
  const std::string& Text() const { return buf_; }
  // Byte offset, from 0, where the current token begins.
  size_t Pos() const { return pos_; }
  // After ErrEOF: true when the input ended between tokens, false when it
  // ended inside one (a string without its closing quote).
  bool AtEnd() const { return pos_ == end_ && end_ == in_.size(); }

 private:
  // Reads one character: false at the end of the input. A byte that is no
  // valid UTF-8 reads as U+FFFD, one byte long.
  bool rune(char32_t* r);
  void unrune();
  Error scanNumber(char32_t first);
  Error scanString();
  Error scanCompare(char32_t first);
  Error scanTagLike(char32_t first);
  Error scanTimestamp();
  Error scanDatestamp();
  Error invalid(char32_t r);

  std::string_view in_;
  std::string buf_;
  syntax::Token tok_ = syntax::Token::TInvalid;
  Error err_;
  size_t pos_ = 0;
  size_t last_ = 0;
  size_t end_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view input) : scanner_(input) {}
  Result<syntax::Query> Parse();

 private:
  Result<Condition> parseCond();
  Error require(std::initializer_list<syntax::Token> want);

  Scanner scanner_;
};

// Parses a whole query text; nothing is partly parsed.
Result<Query> Parse(std::string_view text);

}  // namespace engine::libs::pubsub::query::syntax

#endif  // ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_SYNTAX_H_
