// zarvACIWrapper: presents the chain's application (server types' ACI) to
// the consensus engine as its Application. Each call goes to the
// application's call of the same name and comes back unchanged, answer or
// error; Query and ExtendVote carry the engine's context on, the others drop
// it, and Commit drops the engine's (empty) request too. Nothing is added:
// no locking (the engine's in-process client holds its lock around every
// call), logging, recovery or conversion; the wrapper keeps no state.
#ifndef FRAMEWORK_SERVER_ACI_WRAPPER_H_
#define FRAMEWORK_SERVER_ACI_WRAPPER_H_

#include <memory>

#include "engine/aci/types/application.h"
#include "framework/server/types/aci.h"

namespace framework::server {

class zarvACIWrapper final : public engine::aci::types::Application, public engine::aci::types::CheckTxPreparer {
 public:
  explicit zarvACIWrapper(std::shared_ptr<types::ACI> app) : app_(std::move(app)) {}

#define QV_ACI_DECLARE(Name, field)                                                    \
  errors::Result<olvenar::aci::Response##Name> Name(const engine::aci::types::CallContext& ctx, \
                                                    const olvenar::aci::Request##Name& req) override;
  QV_ACI_CALLS(QV_ACI_DECLARE)
#undef QV_ACI_DECLARE
  // The application's PrepareCheckTx.
  void PrepareCheckTx(const olvenar::aci::RequestCheckTx& req) override;

 private:
  std::shared_ptr<types::ACI> app_;
};

std::shared_ptr<zarvACIWrapper> NewZarvACIWrapper(std::shared_ptr<types::ACI> app);

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_ACI_WRAPPER_H_
