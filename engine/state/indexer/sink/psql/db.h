// DB: the PostgreSQL handle under the event sink, over libpq. One
// connection, opened on first use and opened again after it broke, behind a
// lock held for a whole statement or transaction: safe for concurrent use.
//
// Values never become SQL text: statements take their values as bound
// parameters, and bulk loads use COPY in its binary form, in which no byte
// of a value (tab, newline, backslash, quote) means anything to the server.
//
// Errors name the server's host and the database, never the password of the
// connection settings (it is also blanked out of any text libpq reports).
#ifndef ENGINE_STATE_INDEXER_SINK_PSQL_DB_H_
#define ENGINE_STATE_INDEXER_SINK_PSQL_DB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

struct pg_conn;

namespace engine::state::indexer::sink::psql {

using framework::errors::Error;
using framework::errors::Result;

// A statement parameter in PostgreSQL's text form; absent for NULL.
using Param = std::optional<std::string>;
// A result row: each column's text form, absent for NULL.
using Row = std::vector<std::optional<std::string>>;

// The rows of one binary COPY, written field by field.
class CopyRows {
 public:
  CopyRows();
  // Starts a row of `fields` fields; each is then given by one call below.
  void BeginRow(int16_t fields);
  void Int64(int64_t v);
  void Int32(int32_t v);
  void Null();
  // A text or bytea field: the bytes as they are.
  void Text(std::string_view s);
  // A timestamptz field, to the microsecond.
  void Timestamp(const framework::core::Time& t);

  size_t Rows() const { return rows_; }
  // The COPY data: the binary header, the rows and the trailer.
  std::string Data() const;

 private:
  std::string buf_;
  size_t rows_ = 0;
};

class DB;

// A transaction on the handle's connection, valid inside RunInTransaction.
class Tx {
 public:
  Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params);
  // COPY table (columns) FROM STDIN in binary. Failures: "preparing bulk
  // insert statement: <cause>", "executing insert statement: <cause>" (the
  // remaining rows are not sent), "flushing bulk insert: <cause>" (where
  // the server reports what it refused in the rows).
  Error CopyIn(std::string_view table, std::string_view columns, const CopyRows& rows);

 private:
  friend class DB;
  explicit Tx(DB& db) : db_(db) {}
  DB& db_;
};

class DB {
 public:
  // Reads the connection settings (key=value pairs or a postgresql:// URI);
  // connects on first use. Settings that do not parse fail with "the psql
  // connection settings cannot be parsed" (libpq's own text could quote a
  // part of the password).
  static Result<std::unique_ptr<DB>> Open(const std::string& conninfo);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // One statement in its own transaction.
  Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params = {});
  // BEGIN, fn, COMMIT; ROLLBACK and fn's error when fn fails. A failure to
  // begin or to commit is returned.
  Error RunInTransaction(const std::function<Error(Tx&)>& fn);
  // Closes the connection; later calls connect again.
  Error Close();

  // The server and database the settings name ("" when they name none).
  const std::string& Host() const { return host_; }
  const std::string& Database() const { return dbname_; }

 private:
  friend class Tx;
  DB() = default;
  Error connectLocked();
  Result<std::vector<Row>> queryLocked(std::string_view sql, std::span<const Param> params);
  Error execLocked(std::string_view sql);
  // The text with the password blanked out.
  std::string scrub(std::string text) const;
  Error serverError(const void* result) const;
  Error connectionError(std::string_view what) const;

  std::string conninfo_;
  std::string host_;
  std::string dbname_;
  std::string password_;
  std::mutex mu_;
  pg_conn* conn_ = nullptr;
};

}  // namespace engine::state::indexer::sink::psql

#endif  // ENGINE_STATE_INDEXER_SINK_PSQL_DB_H_
