/*
 * Turns the text of an event query into a list of conditions and writes such a list back in
 * canonical form. Parse hands the text to a Parser, which pulls tokens one at a time from its
 * Scanner through require and parseCond and never goes back to an earlier token. The scanner works
 * on decoded characters and puts back at most one of them when it has read past a token. Next
 * clears the text buffer, so the parser copies a token's text before it asks for the following
 * one.
 */
#include "engine/libs/pubsub/query/syntax/syntax.h"

#include <fmt/format.h>

#include "engine/libs/pubsub/query/syntax/unicode_tables.h"

namespace engine::libs::pubsub::query::syntax {

namespace errors = framework::errors;
using framework::core::Time;

const Error ErrEOF = errors::New("EOF");

// The switch has no default, so a compiler can warn when a new enumerator lacks a label.
std::string_view String(Token t) {
  switch (t) {
    case Token::TInvalid: return "invalid token";
    case Token::TTag: return "tag";
    case Token::TString: return "string";
    case Token::TNumber: return "number";
    case Token::TTime: return "timestamp";
    case Token::TDate: return "datestamp";
    case Token::TAnd: return "AND operator";
    case Token::TContains: return "CONTAINS operator";
    case Token::TExists: return "EXISTS operator";
    case Token::TEq: return "= operator";
    case Token::TLt: return "< operator";
    case Token::TLeq: return "<= operator";
    case Token::TGt: return "> operator";
    case Token::TGeq: return ">= operator";
  }
  return "unknown token type";
}

Result<Time> ParseTime(std::string_view text) { return framework::core::ParseRFC3339(text); }

// The size test must stay first in the condition below: it keeps text[4], text[7] and the digits
// helper inside the text. "2020-1-5" has 8 characters and stops there.
Result<Time> ParseDate(std::string_view text) {
  auto digits = [&](size_t at, size_t n, int* out) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, m, d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, &y) || !digits(5, 2, &m) ||
      !digits(8, 2, &d)) {
    return errors::Fail(errors::Newf("parsing date \"{}\": want YYYY-MM-DD", text));
  }
  if (m < 1 || m > 12) return errors::Fail(errors::Newf("parsing date \"{}\": month out of range", text));
  if (d < 1 || d > framework::core::DaysIn(y, m)) {
    return errors::Fail(errors::Newf("parsing date \"{}\": day out of range", text));
  }
  return Time::Date(y, m, d, 0, 0, 0, 0);
}

namespace {

// Writes r as UTF-8 without a range check. Callers pass what DecodeRune returned, which is never a
// surrogate nor above U+10FFFF.
void AppendRune(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Decodes one UTF-8 character of s (not empty); *size is its length. Any
// malformed sequence (bad lead, missing or bad continuation, overlong form,
// surrogate, beyond U+10FFFF) is U+FFFD of one byte.
char32_t DecodeRune(std::string_view s, size_t* size) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  *size = 1;
  if (c < 0x80) return c;
  size_t n;
  // The range allowed for the second byte. The narrowed cases shut out overlong forms (after E0
  // and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  // The length test guards the reads that follow it. On failure *size is still 1, so scanning
  // resumes at the very next byte.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0xFFFD;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0xFFFD;
  }
  // The mask keeps the lead byte's own bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  char32_t r = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (b(i) & 0x3F);
  *size = n;
  return r;
}

bool IsASCIIDigit(char32_t r) { return r >= '0' && r <= '9'; }

bool IsTagStart(char32_t r) {
  return unicode::IsLetter(r) || (unicode::IsDigit(r) && !IsASCIIDigit(r)) || r == '_';
}

bool IsTagRune(char32_t r) {
  return unicode::IsLetter(r) || unicode::IsDigit(r) || r == '.' || r == '_' || r == '-';
}

// There is no "." here, so a time with fractional seconds is cut at the point and then fails for
// want of a zone.
bool IsTimeRune(char32_t r) {
  return IsASCIIDigit(r) || r == '-' || r == 'T' || r == ':' || r == '+' || r == 'Z';
}

bool IsDateRune(char32_t r) { return IsASCIIDigit(r) || r == '-'; }

// Gives "tag" for one token and "number, timestamp or datestamp" for three.
std::string LabelList(std::initializer_list<Token> toks) {
  std::string out;
  size_t i = 0, n = toks.size();
  for (Token t : toks) {
    if (i > 0) out += (i + 1 == n) ? " or " : ", ";
    out += String(t);
    ++i;
  }
  return out;
}

}  // namespace

// ---- scanner ----------------------------------------------------------------

bool Scanner::rune(char32_t* r) {
  if (end_ >= in_.size()) {
    last_ = 0;
    return false;
  }
  *r = DecodeRune(in_.substr(end_), &last_);
  end_ += last_;
  return true;
}

// Steps back by the character's length in the input. Zeroing last_ makes a second call in a row do
// nothing, so only one character can be put back.
void Scanner::unrune() {
  end_ -= last_;
  last_ = 0;
}

Error Scanner::Next() {
  buf_.clear();
  pos_ = end_;
  // A scan that fails must leave TInvalid behind: Parser::Parse rejects the token by its type.
  tok_ = syntax::Token::TInvalid;
  err_ = Error();
  char32_t ch;
  for (;;) {
    if (!rune(&ch)) {
      err_ = ErrEOF;
      return err_;
    }
    if (!unicode::IsSpace(ch)) break;
    // Moves the token's start past the white space. At the end of the input pos_ then equals end_,
    // which is what AtEnd looks for.
    pos_ = end_;
  }
  if (IsASCIIDigit(ch)) {
    err_ = scanNumber(ch);
  } else if (IsTagStart(ch)) {
    err_ = scanTagLike(ch);
  } else if (ch == '\'') {
    err_ = scanString();
  } else if (ch == '<' || ch == '=' || ch == '>') {
    err_ = scanCompare(ch);
  } else {
    err_ = invalid(ch);
  }
  return err_;
}

// Digits, then at most one point with optional digits, kept as written ("007", "1."). In "1.5.2"
// the second point is put back and becomes the next token, an invalid one.
Error Scanner::scanNumber(char32_t first) {
  AppendRune(&buf_, first);
  char32_t ch;
  bool more = rune(&ch);
  while (more && IsASCIIDigit(ch)) {
    AppendRune(&buf_, ch);
    more = rune(&ch);
  }
  if (more && ch == '.') {
    AppendRune(&buf_, ch);
    more = rune(&ch);
    while (more && IsASCIIDigit(ch)) {
      AppendRune(&buf_, ch);
      more = rune(&ch);
    }
  }
  if (more) unrune();
  tok_ = syntax::Token::TNumber;
  return Error();
}

// Stores the text without its quotes. There is no escape, so 'it''s' scans as two strings.
Error Scanner::scanString() {
  char32_t ch;
  for (;;) {
    // pos_ still marks the opening quote while end_ is at the end of the input, so AtEnd is false.
    if (!rune(&ch)) return ErrEOF;
    if (ch == '\'') break;
    AppendRune(&buf_, ch);
  }
  tok_ = syntax::Token::TString;
  return Error();
}

Error Scanner::scanCompare(char32_t first) {
  AppendRune(&buf_, first);
  if (first == '=') {
    tok_ = syntax::Token::TEq;
    return Error();
  }
  tok_ = first == '<' ? syntax::Token::TLt : syntax::Token::TGt;
  char32_t ch;
  // The input may end right after "<" or ">"; the token stands and the following scan reports the
  // end.
  if (!rune(&ch)) return Error();
  if (ch == '=') {
    AppendRune(&buf_, ch);
    tok_ = first == '<' ? syntax::Token::TLeq : syntax::Token::TGeq;
  } else {
    unrune();
  }
  return Error();
}

// Takes the longest run of tag characters before looking for a keyword, so "ANDx" stays a tag.
Error Scanner::scanTagLike(char32_t first) {
  AppendRune(&buf_, first);
  char32_t ch;
  bool more = rune(&ch);
  while (more && IsTagRune(ch)) {
    AppendRune(&buf_, ch);
    more = rune(&ch);
  }
  bool space = more && ch == ' ';
  // The space is used up, not put back: the two methods start right after it. Without a space, as
  // in "DATE=", the word is a tag.
  if (space && buf_ == "TIME") return scanTimestamp();
  if (space && buf_ == "DATE") return scanDatestamp();
  if (buf_ == "AND") {
    tok_ = syntax::Token::TAnd;
  } else if (buf_ == "EXISTS") {
    tok_ = syntax::Token::TExists;
  } else if (buf_ == "CONTAINS") {
    tok_ = syntax::Token::TContains;
  } else {
    tok_ = syntax::Token::TTag;
  }
  if (more) unrune();
  return Error();
}

Error Scanner::scanTimestamp() {
  buf_.clear();
  char32_t ch;
  bool more = rune(&ch);
  while (more && IsTimeRune(ch)) {
    AppendRune(&buf_, ch);
    more = rune(&ch);
  }
  if (more) unrune();
  auto t = ParseTime(buf_);
  if (!t) return errors::WithCause(fmt::format("invalid TIME value: {}", t.error().Message()), t.error());
  // Years 1900 to 2999 pass, both included. tok_ is set after this test, so a rejected time stays
  // TInvalid.
  if (int64_t y = t->ToCivil().year; y < 1900 || y > 2999) {
    return errors::Newf("timestamp year {} out of range", y);
  }
  tok_ = syntax::Token::TTime;
  return Error();
}

// A "T" ends the run, so "DATE 2020-01-01T00:00:00Z" gives a datestamp and then the tag "T00".
Error Scanner::scanDatestamp() {
  buf_.clear();
  char32_t ch;
  bool more = rune(&ch);
  while (more && IsDateRune(ch)) {
    AppendRune(&buf_, ch);
    more = rune(&ch);
  }
  if (more) unrune();
  auto t = ParseDate(buf_);
  if (!t) return errors::WithCause(fmt::format("invalid DATE value: {}", t.error().Message()), t.error());
  if (int64_t y = t->ToCivil().year; y < 1900 || y > 2999) {
    return errors::Newf("datestamp year {} out of range", y);
  }
  tok_ = syntax::Token::TDate;
  return Error();
}

Error Scanner::invalid(char32_t r) {
  std::string c;
  AppendRune(&c, r);
  return errors::Newf("invalid input {} at offset {}", c, end_);
}

// ---- parser -----------------------------------------------------------------

Error Parser::require(std::initializer_list<syntax::Token> want) {
  // Uses up one token whether it fits or not. The wrapped error keeps its cause, so errors::Is
  // still finds ErrEOF.
  if (Error err = scanner_.Next()) {
    return errors::WithCause(fmt::format("offset {}: {}", scanner_.Pos(), err.Message()), err);
  }
  for (syntax::Token t : want) {
    if (scanner_.Token() == t) return Error();
  }
  return errors::Newf("offset {}: got {}, wanted {}", scanner_.Pos(), String(scanner_.Token()), LabelList(want));
}

Result<Condition> Parser::parseCond() {
  using T = syntax::Token;
  Condition c;
  if (Error err = require({T::TTag})) return errors::Fail(err);
  c.Tag = scanner_.Text();
  if (Error err = require({T::TLeq, T::TGeq, T::TLt, T::TGt, T::TEq, T::TContains, T::TExists})) {
    return errors::Fail(err);
  }
  c.Op = scanner_.Token();
  c.opText = scanner_.Text();
  Error err;
  switch (c.Op) {
    // Arg stays absent, and the token after EXISTS is left unread for Parse.
    case T::TExists:
      return c;
    case T::TContains:
      err = require({T::TString});
      break;
    case T::TEq:
      err = require({T::TNumber, T::TTime, T::TDate, T::TString});
      break;
    // The four ordering operators, as require let nothing else through; they refuse a string.
    default:
      err = require({T::TNumber, T::TTime, T::TDate});
      break;
  }
  if (err) return errors::Fail(err);
  c.Arg = syntax::Arg{scanner_.Token(), scanner_.Text()};
  return c;
}

Result<syntax::Query> Parser::Parse() {
  syntax::Query q;
  auto first = parseCond();
  if (!first) return errors::Fail(first.error());
  q.Conditions.push_back(std::move(*first));
  for (;;) {
    Error err = scanner_.Next();
    if (err && errors::Is(err, ErrEOF)) {
      if (scanner_.AtEnd()) return q;
      // The input ended inside a token (a string that never closes): the
      // text after the last condition is not a part of the query to drop.
      return errors::Fail(errors::WithCause(fmt::format("offset {}: {}", scanner_.Pos(), err.Message()), err));
    }
    // Scan errors other than ErrEOF land here too, as TInvalid: "a = 1.5.2" reports "got invalid
    // token".
    if (scanner_.Token() != syntax::Token::TAnd) {
      return errors::Fail(errors::Newf("offset {}: got {}, want {}", scanner_.Pos(), String(scanner_.Token()),
                                       String(syntax::Token::TAnd)));
    }
    auto next = parseCond();
    if (!next) return errors::Fail(next.error());
    q.Conditions.push_back(std::move(*next));
  }
}

Result<Query> Parse(std::string_view text) { return Parser(text).Parse(); }

// ---- canonical text and argument values ---------------------------------------

std::string Arg::String() const {
  switch (Type) {
    // A scanned string cannot hold a quote, so nothing needs escaping.
    case Token::TString: return "'" + text + "'";
    case Token::TTime: return "TIME " + text;
    case Token::TDate: return "DATE " + text;
    default: return text;
  }
}

// Type is not looked at: the string argument '5' gives a number as well.
std::optional<Float> Arg::Number() const { return Float::FromArgText(text); }

// Parses the text anew on each call. Text that does not fit its type also gives the zero time,
// with no error to tell the cases apart.
Time Arg::Time() const {
  if (Type != Token::TTime && Type != Token::TDate) return framework::core::Time();
  auto t = Type == Token::TTime ? ParseTime(text) : ParseDate(text);
  return t ? *t : framework::core::Time();
}

// Uses opText because the label of Op, such as "<= operator", would not parse again.
std::string Condition::String() const {
  std::string out = Tag + " " + opText;
  if (Arg) out += " " + Arg->String();
  return out;
}

std::string Query::String() const {
  std::string out;
  for (size_t i = 0; i < Conditions.size(); ++i) {
    if (i > 0) out += " AND ";
    out += Conditions[i].String();
  }
  return out;
}

}  // namespace engine::libs::pubsub::query::syntax
