// The API server's HTTP listener: a GET whose path the page handler serves
// gets that page (the documentation page, beside the gateway routes);
// every other request goes to the REST gateway in full (path and query
// string still percent-encoded, the JSON body of a POST, the block-height
// header), and the gateway's answer goes back as application/json. The
// HTTP library stays in the .cc.
#ifndef FRAMEWORK_SERVER_API_SERVER_H_
#define FRAMEWORK_SERVER_API_SERVER_H_

#include <memory>
#include <string>

#include "framework/errors/result.h"
#include "framework/server/api/gateway.h"
#include "framework/server/api/page.h"

namespace framework::server::api {

class Server {
 public:
  // Listens on `address` ("tcp://localhost:1317", "127.0.0.1:0" for a free
  // port; IPv4 hosts and "localhost" only) until Stop.
  static errors::Result<std::unique_ptr<Server>> Start(std::shared_ptr<const Gateway> gateway,
                                                       const std::string& address, PageHandler pages = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int Port() const;
  // Stops listening and waits for running requests; idempotent.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The largest request body accepted; a longer one is refused with 413.
inline constexpr size_t kMaxBodyBytes = 8 << 20;

}  // namespace framework::server::api

#endif  // FRAMEWORK_SERVER_API_SERVER_H_
