// A test application for the offline maintenance commands: a base
// application over the given database, built with the node's options from
// the settings (pruning, snapshot store, tree settings), with one tree
// store "bank". Its ACI calls are not served.
#ifndef FRAMEWORK_CLIENT_STORE_APP_TESTUTIL_H_
#define FRAMEWORK_CLIENT_STORE_APP_TESTUTIL_H_

#include <memory>
#include <mutex>
#include <string>

#include "framework/baseapp/baseapp.h"
#include "framework/errors/panic.h"
#include "framework/server/options.h"
#include "framework/server/types/application.h"
#include "framework/store/types/store.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client::testutil {

// A command test hands this application to code that expects a server application. The constructor
// builds and loads the base, CommitUpTo gives it versions to work on, and Close shuts the
// database. The base and the application hold the same database, so what one commits the other
// closes.
class StoreApp final : public server::types::Application {
 public:
  // The options are dereferenced here, so they must not be null. The member takes its own
  // reference to the database before the body moves the parameter into the base application.
  StoreApp(std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db,
           std::shared_ptr<const server::types::AppOptions> opts)
      : db_(db) {
    base_ = baseapp::NewBaseApp("store-app", std::move(logger), std::move(db), nullptr,
                                server::DefaultBaseappOptions(*opts));
    // The same key object mounts the store and later finds it in CommitUpTo. Mounting has to come
    // before the load, which opens the stores known by then.
    key_ = store::types::NewKVStoreKey("bank");
    base_->MountStore(key_, store::types::StoreType::StoreTypeVARNEL);
    // A constructor has no result to return, so a failed load is thrown as a panic carrying the
    // error.
    if (auto err = base_->LoadLatestVersion()) throw errors::Panic(err);
  }

  // Commits versions until the latest is `version`, each writing "k" and a
  // key of its own.
  void CommitUpTo(int64_t version) {
    auto& cms = *base_->CommitMultiStore();
    // The version is read again on each turn, so the loop resumes from whatever the database
    // already holds. With 2 as the latest and 4 asked for, it writes "3" and commits, then "4" and
    // commits. A target at or below the latest writes nothing.
    while (cms.LastCommitID().Version < version) {
      const std::string v = std::to_string(cms.LastCommitID().Version + 1);
      cms.GetKVStore(key_)->Set("k", v);
      // The first key is overwritten in every version while this one is new each time, so the tree
      // both changes and grows. For version 3, "key-3" holds 64 x's followed by "3", 65 bytes in
      // all.
      cms.GetKVStore(key_)->Set("key-" + v, std::string(64, 'x') + v);
      cms.Commit();
    }
  }
  const store::types::StoreKeyRef& Key() const { return key_; }

// Name is pasted into the request and response types, so the macro fits only calls that take one
// request and give the response of the same name. Commit, ExtendVote and Query have other
// parameters and are written out below it.
#define QV_STORE_APP_CALL(Name)                                                                         \
  errors::Result<olvenar::aci::Response##Name> Name(const olvenar::aci::Request##Name&) override { \
    return errors::Fail(errors::New("not served by the test application"));                           \
  }
  QV_STORE_APP_CALL(ApplySnapshotChunk)
  QV_STORE_APP_CALL(CheckTx)
  QV_STORE_APP_CALL(FinalizeBlock)
  QV_STORE_APP_CALL(Info)
  QV_STORE_APP_CALL(InitChain)
  QV_STORE_APP_CALL(InsertTx)
  QV_STORE_APP_CALL(ListSnapshots)
  QV_STORE_APP_CALL(LoadSnapshotChunk)
  QV_STORE_APP_CALL(OfferSnapshot)
  QV_STORE_APP_CALL(PrepareProposal)
  QV_STORE_APP_CALL(ProcessProposal)
  QV_STORE_APP_CALL(ReapTxs)
  QV_STORE_APP_CALL(VerifyVoteExtension)
#undef QV_STORE_APP_CALL
  errors::Result<olvenar::aci::ResponseCommit> Commit() override {
    // Versions are made through CommitUpTo, which works on the multistore directly and does not
    // pass through this call.
    return errors::Fail(errors::New("not served by the test application"));
  }
  errors::Result<olvenar::aci::ResponseExtendVote> ExtendVote(const core::RequestContextRef&,
                                                             const olvenar::aci::RequestExtendVote&) override {
    return errors::Fail(errors::New("not served by the test application"));
  }
  errors::Result<olvenar::aci::ResponseQuery> Query(const core::RequestContextRef&,
                                                    const olvenar::aci::RequestQuery&) override {
    return errors::Fail(errors::New("not served by the test application"));
  }
  errors::Error Close() override {
    errors::Error err;
    // Only the first call closes the database and can report its error. A later call skips the
    // lambda and returns the empty error it started with.
    std::call_once(closed_, [&] { err = db_->Close(); });
    return err;
  }
  std::shared_ptr<baseapp::BaseApp> Base() override { return base_; }
  void RegisterAPIRoutes(server::api::Server&, const server::config::APIConfig&) override {}
  void RegisterTxService(const client::Context&) override {}
  void RegisterOlvenarService(const client::Context&) override {}
  void RegisterNodeService(const client::Context&, const server::config::Config&) override {}

 private:
  std::shared_ptr<store::db::DB> db_;
  std::shared_ptr<baseapp::BaseApp> base_;
  store::types::StoreKeyRef key_;
  std::once_flag closed_;
};

}  // namespace framework::client::testutil

#endif  // FRAMEWORK_CLIENT_STORE_APP_TESTUTIL_H_
