// The configurator: where modules register their services and their store
// migrations during assembly. A service whose descriptor carries the
// "halvoro.msg.v1.service" option goes to the message server, any other to
// the query server; which is read from the codec's interface registry.
#ifndef FRAMEWORK_TYPES_MODULE_CONFIGURATOR_H_
#define FRAMEWORK_TYPES_MODULE_CONFIGURATOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/service.h"
#include "framework/errors/result.h"
#include "framework/types/module/module.h"

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::types::module {

// Migrates one module's state from version v to v + 1.
using MigrationHandler = std::function<errors::Error(const Context& ctx)>;

class Configurator : public framework::codec::ServiceRegistrar {
 public:
  // The first lookup failure stays recorded; a later one replaces it.
  virtual errors::Error Error() const = 0;
  virtual framework::codec::ServiceRegistrar& MsgServer() const = 0;
  virtual framework::codec::ServiceRegistrar& QueryServer() const = 0;
  virtual errors::Error RegisterMigration(const std::string& module, uint64_t fromVersion,
                                          MigrationHandler handler) = 0;
};

// The servers must outlive the configurator; the codec is copied.
std::unique_ptr<Configurator> NewConfigurator(const framework::codec::ProtoCodec& cdc,
                                              framework::codec::ServiceRegistrar& msgServer,
                                              framework::codec::ServiceRegistrar& queryServer);

// Every name but "auth", sorted, then "auth" once when it was there: the
// account module migrates last.
std::vector<std::string> DefaultMigrationsOrder(std::vector<std::string> names);

}  // namespace framework::types::module

#endif  // FRAMEWORK_TYPES_MODULE_CONFIGURATOR_H_
