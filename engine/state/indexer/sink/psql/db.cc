/*
 * Runs SQL over a single libpq connection that is opened on first use and replaced when libpq
 * reports it broken. DB::Query and DB::RunInTransaction take mu_, connect, and then use
 * queryLocked; Tx works under the lock its transaction already holds. CopyRows builds a binary
 * COPY stream in memory, which Tx::CopyIn sends in pieces. Texts from libpq or the server pass
 * through scrub before they become errors.
 */
#include "engine/state/indexer/sink/psql/db.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace engine::state::indexer::sink::psql {

namespace fe = framework::errors;

namespace {

// Seconds from the Unix epoch to 2000-01-01, PostgreSQL's epoch.
constexpr int64_t kPostgresEpochUnix = 946684800;

// Appends the low bytes of v, most significant first, as the COPY format wants: 258 in 4 bytes
// becomes 00 00 01 02.
void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(static_cast<uint8_t>(v >> (8 * i))));
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// PQclear accepts null, so a closer can be set up before the result is checked.
struct ResultCloser {
  PGresult* r;
  ~ResultCloser() { PQclear(r); }
};

Error Wrapped(std::string_view context, const Error& cause) {
  return fe::WithCause(fmt::format("{}: {}", context, cause.Message()), cause);
}

}  // namespace

// ---- CopyRows ---------------------------------------------------------------

CopyRows::CopyRows() {
  // The length is given because the signature ends in a NUL byte, which an append of a plain C
  // string would leave out.
  buf_.append("PGCOPY\n\377\r\n\0", 11);
  PutBE(buf_, 0, 4);  // flags
  PutBE(buf_, 0, 4);  // header extension length
}

// The caller must follow with exactly this many field calls; the count is written ahead of the
// fields and not checked against them here.
void CopyRows::BeginRow(int16_t fields) {
  PutBE(buf_, static_cast<uint16_t>(fields), 2);
  ++rows_;
}

// A field is a 4-byte length followed by its bytes. Binary COPY converts nothing, so the column
// must have a type 8 bytes wide.
void CopyRows::Int64(int64_t v) {
  PutBE(buf_, 8, 4);
  PutBE(buf_, static_cast<uint64_t>(v), 8);
}

void CopyRows::Int32(int32_t v) {
  PutBE(buf_, 4, 4);
  PutBE(buf_, static_cast<uint32_t>(v), 4);
}

// A length of -1 with no bytes after it marks NULL, which keeps it apart from an empty text of
// length 0.
void CopyRows::Null() { PutBE(buf_, 0xFFFFFFFFu, 4); }

void CopyRows::Text(std::string_view s) {
  PutBE(buf_, static_cast<uint32_t>(s.size()), 4);
  buf_.append(s);
}

// PostgreSQL counts microseconds from 2000, and finer digits are cut off: Unix second 946684801
// plus 2500 ns gives 1000002.
void CopyRows::Timestamp(const framework::core::Time& t) {
  const int64_t micros = (t.UnixSeconds() - kPostgresEpochUnix) * 1000000 + t.Nanosecond() / 1000;
  Int64(micros);
}

std::string CopyRows::Data() const {
  // The trailer goes onto a copy, so rows can still be added later and Data called again.
  std::string out = buf_;
  PutBE(out, 0xFFFF, 2);  // trailer: a field count of -1
  return out;
}

// ---- DB -----------------------------------------------------------------------

Result<std::unique_ptr<DB>> DB::Open(const std::string& conninfo) {
  char* errmsg = nullptr;
  // Parses the settings only; no connection is made until a statement needs one.
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &errmsg);
  if (opts == nullptr) {
    if (errmsg != nullptr) PQfreemem(errmsg);
    return fe::Fail(fe::New("the psql connection settings cannot be parsed"));
  }
  std::unique_ptr<DB> db(new DB());
  db->conninfo_ = conninfo;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (std::strcmp(o->keyword, "host") == 0) db->host_ = o->val;
    // The host setting wins over hostaddr in either order: hostaddr fills just an empty host_, and
    // host overwrites whatever is there.
    if (std::strcmp(o->keyword, "hostaddr") == 0 && db->host_.empty()) db->host_ = o->val;
    if (std::strcmp(o->keyword, "dbname") == 0) db->dbname_ = o->val;
    if (std::strcmp(o->keyword, "password") == 0) db->password_ = o->val;
  }
  // The strings above were copied, as this call frees the values they came from.
  PQconninfoFree(opts);
  return db;
}

DB::~DB() { Close(); }

Error DB::Close() {
  std::lock_guard lock(mu_);
  if (conn_ != nullptr) PQfinish(conn_);
  // With conn_ null, a second Close does nothing and a later Query connects anew.
  conn_ = nullptr;
  return {};
}

std::string DB::scrub(std::string text) const {
  // An empty search text would match at every position.
  if (password_.empty()) return text;
  // The search resumes after the 5 characters just written; otherwise a password of "x" would
  // match its own replacement forever.
  for (size_t at = text.find(password_); at != std::string::npos; at = text.find(password_, at + 5)) {
    text.replace(at, password_.size(), "xxxxx");
  }
  return text;
}

Error DB::connectionError(std::string_view what) const {
  // A null conn_ after PQconnectdb means that libpq could not allocate the connection object.
  std::string msg = conn_ != nullptr ? TrimRight(PQerrorMessage(conn_)) : std::string("out of memory");
  return fe::New(scrub(fmt::format("{} (host \"{}\", database \"{}\"): {}", what, host_, dbname_, msg)));
}

Error DB::serverError(const void* result) const {
  const auto* r = static_cast<const PGresult*>(result);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (primary == nullptr) {
    // No server message: the connection failed underneath the statement.
    return connectionError("lost the connection to PostgreSQL");
  }
  return fe::New(scrub(fmt::format("{} (SQLSTATE {}; host \"{}\", database \"{}\")", primary,
                                   state != nullptr ? state : "?", host_, dbname_)));
}

// The caller holds mu_. PQstatus gives the last state libpq noticed and sends nothing, so a
// connection that has dropped silently passes here and fails in the statement itself.
Error DB::connectLocked() {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return {};
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = PQconnectdb(conninfo_.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    // The message lives in the connection object and must be read before PQfinish. A failed
    // PQconnectdb normally still returns an object that has to be freed.
    Error err = connectionError("cannot connect to PostgreSQL");
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    return err;
  }
  return {};
}

// Needs mu_ held and conn_ connected. A statement that returns no rows gives an empty list, not an
// error.
Result<std::vector<Row>> DB::queryLocked(std::string_view sql, std::span<const Param> params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers refer to the strings in params, which must stay alive through the call; an
  // absent parameter becomes a null pointer, which libpq sends as SQL NULL.
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::string text(sql);
  // Without parameter types the server infers them, and the final 0 asks for results as text.
  PGresult* r = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  ResultCloser closer{r};
  if (r == nullptr) return fe::Fail(connectionError("lost the connection to PostgreSQL"));
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) return fe::Fail(serverError(r));
  std::vector<Row> rows;
  const int n = PQntuples(r);
  const int cols = PQnfields(r);
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Row row;
    row.reserve(static_cast<size_t>(cols));
    for (int j = 0; j < cols; ++j) {
      if (PQgetisnull(r, i, j)) {
        row.emplace_back();
      } else {
        row.emplace_back(std::string(PQgetvalue(r, i, j), static_cast<size_t>(PQgetlength(r, i, j))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Error DB::execLocked(std::string_view sql) {
  auto r = queryLocked(sql, {});
  return r ? Error() : r.error();
}

Result<std::vector<Row>> DB::Query(std::string_view sql, std::span<const Param> params) {
  std::lock_guard lock(mu_);
  if (auto err = connectLocked()) return fe::Fail(err);
  return queryLocked(sql, params);
}

// fn runs with mu_ held and must use the Tx it is given; a call to DB::Query from inside it would
// try to lock mu_ again.
Error DB::RunInTransaction(const std::function<Error(Tx&)>& fn) {
  std::lock_guard lock(mu_);
  if (auto err = connectLocked()) return err;
  if (auto err = execLocked("BEGIN")) return err;
  Tx tx(*this);
  if (auto err = fn(tx)) {
    // A rollback that fails leaves the server to end the transaction with
    // the connection, which the next call opens again.
    if (execLocked("ROLLBACK") && conn_ != nullptr) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
    return err;
  }
  // A failed COMMIT is returned to the caller, so success is reported only after the server has
  // answered.
  return execLocked("COMMIT");
}

// ---- Tx -----------------------------------------------------------------------

Result<std::vector<Row>> Tx::Query(std::string_view sql, std::span<const Param> params) {
  return db_.queryLocked(sql, params);
}

Error Tx::CopyIn(std::string_view table, std::string_view columns, const CopyRows& rows) {
  PGconn* conn = db_.conn_;
  const std::string sql = fmt::format("COPY {} ({}) FROM STDIN (FORMAT binary)", table, columns);
  {
    // Sent directly, since queryLocked treats PGRES_COPY_IN as a failure.
    PGresult* r = PQexec(conn, sql.c_str());
    ResultCloser closer{r};
    if (r == nullptr) return Wrapped("preparing bulk insert statement", db_.connectionError("lost the connection to PostgreSQL"));
    if (PQresultStatus(r) != PGRES_COPY_IN) return Wrapped("preparing bulk insert statement", db_.serverError(r));
  }
  const std::string data = rows.Data();
  // PQputCopyData takes its length as an int, and 1 MiB pieces fit it whatever the total size. A
  // piece may end in the middle of a row.
  constexpr size_t kChunk = size_t{1} << 20;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    if (PQputCopyData(conn, data.data() + at, static_cast<int>(n)) != 1) {
      // The error is built first because the calls below can replace the connection's message.
      Error err = Wrapped("executing insert statement", db_.connectionError("sending COPY data failed"));
      // A message instead of null makes the server fail the COPY. The results must then be read to
      // the end, or the connection would not accept the ROLLBACK that follows.
      PQputCopyEnd(conn, "aborted");
      while (PGresult* r = PQgetResult(conn)) PQclear(r);
      return err;
    }
  }
  if (PQputCopyEnd(conn, nullptr) != 1) {
    Error err = Wrapped("flushing bulk insert", db_.connectionError("ending COPY failed"));
    while (PGresult* r = PQgetResult(conn)) PQclear(r);
    return err;
  }
  Error err;
  // The server's verdict on the rows arrives only here. Reading goes on to the final null even
  // after an error, and the first error is the one kept.
  while (PGresult* r = PQgetResult(conn)) {
    ResultCloser closer{r};
    if (!err && PQresultStatus(r) != PGRES_COMMAND_OK) err = Wrapped("flushing bulk insert", db_.serverError(r));
  }
  return err;
}

}  // namespace engine::state::indexer::sink::psql
