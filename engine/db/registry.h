// The backend registry behind NewDB. The engine's database interface and
// the framework's each keep one, of their own creators (the framework's
// take an options record too): names mapped to creators, filled at
// start-up before any database is opened, and an open that reports an
// unknown name or a failing creator with the texts both interfaces give.
#ifndef ENGINE_DB_REGISTRY_H_
#define ENGINE_DB_REGISTRY_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::db {

// "unknown db_backend <backend>, expected one of <names>".
framework::errors::Error UnknownBackendError(const std::string& backend, const std::string& names);
// "failed to initialize database: <cause>", the creator's error staying the
// cause; an absent cause stands for a creator that returned no database.
framework::errors::Error InitializeError(const framework::errors::Error& cause);

template <class Database, class... Extra>
class BackendRegistry {
 public:
  using Creator = std::function<framework::errors::Result<std::unique_ptr<Database>>(
      const std::string& name, const std::string& dir, Extra... extra)>;

  // The built-in backends.
  BackendRegistry(std::initializer_list<std::pair<const std::string, Creator>> builtins) : creators_(builtins) {}

  // Adds `creator` under `backend`; a name already taken keeps its creator
  // unless `replace` is set.
  void Register(const std::string& backend, Creator creator, bool replace) {
    std::lock_guard l(mu_);
    auto [it, added] = creators_.try_emplace(backend, creator);
    if (!added && replace) it->second = std::move(creator);
  }

  // Opens the database `name` in `dir` through the creator of `backend`;
  // an unregistered backend names the registered ones, joined by ",".
  framework::errors::Result<std::unique_ptr<Database>> Open(const std::string& backend, const std::string& name,
                                                            const std::string& dir, Extra... extra) {
    Creator creator;
    {
      std::lock_guard l(mu_);
      auto it = creators_.find(backend);
      if (it == creators_.end()) {
        std::string names;
        for (const auto& [k, _] : creators_) names += (names.empty() ? "" : ",") + k;
        return framework::errors::Fail(UnknownBackendError(backend, names));
      }
      creator = it->second;
    }
    auto db = creator(name, dir, extra...);
    if (!db) return framework::errors::Fail(InitializeError(db.error()));
    if (*db == nullptr) return framework::errors::Fail(InitializeError(framework::errors::Error()));
    return db;
  }

 private:
  std::mutex mu_;  // registration happens at start-up, but keeps lookups sound
  std::map<std::string, Creator> creators_;
};

}  // namespace engine::db

#endif  // ENGINE_DB_REGISTRY_H_
