// The capabilities a core module may offer. A module is one object; each
// consumer asks at run time (dynamic_cast) which of these it implements and
// skips a module that lacks the one it needs.
//
// Hooks take the call's request context; the execution Context of the
// framework is one, and UnwrapSDKContext gets it back.
#ifndef CORE_APPMODULE_APPMODULE_H_
#define CORE_APPMODULE_APPMODULE_H_

#include <memory>

#include "core/genesis/genesis.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace framework::codec {
class ServiceRegistrar;
}  // namespace framework::codec

namespace core::appmodule {

namespace errors = framework::errors;
using RequestContext = framework::core::RequestContext;

// Every module; the two markers have no effect.
class AppModule {
 public:
  virtual ~AppModule();
  virtual void IsAppModule() const = 0;
  virtual void IsOnePerModuleType() const = 0;
};

// What a pre-blocker answers.
class ResponsePreBlock {
 public:
  virtual ~ResponsePreBlock();
  virtual bool IsConsensusParamsChanged() const = 0;
};

class HasPreBlocker : public virtual AppModule {
 public:
  // Never a null response without an error.
  virtual errors::Result<std::shared_ptr<const ResponsePreBlock>> PreBlock(const RequestContext& ctx) = 0;
};

class HasBeginBlocker : public virtual AppModule {
 public:
  virtual errors::Error BeginBlock(const RequestContext& ctx) = 0;
};

class HasEndBlocker : public virtual AppModule {
 public:
  virtual errors::Error EndBlock(const RequestContext& ctx) = 0;
};

class HasPrecommit : public virtual AppModule {
 public:
  virtual errors::Error Precommit(const RequestContext& ctx) = 0;
};

class HasPrepareCheckState : public virtual AppModule {
 public:
  virtual errors::Error PrepareCheckState(const RequestContext& ctx) = 0;
};

// Genesis field by field (core/genesis).
using HasGenesis = core::genesis::HasGenesis;

class HasServices : public virtual AppModule {
 public:
  virtual errors::Error RegisterServices(framework::codec::ServiceRegistrar& registrar) = 0;
};

}  // namespace core::appmodule

#endif  // CORE_APPMODULE_APPMODULE_H_
