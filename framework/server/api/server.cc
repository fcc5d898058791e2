#include "framework/server/api/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

namespace framework::server::api {

struct Server::Impl {
  std::shared_ptr<const Gateway> gateway;
  PageHandler pages;
  MHD_Daemon* daemon = nullptr;
  int port = 0;
};

namespace {

// One request's state across the calls of the access handler.
struct Pending {
  std::string body;
  bool tooLarge = false;
};

// Leaves escapes alone: the gateway decodes path segments and query values
// itself, so that an escaped slash stays inside its segment.
size_t KeepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result AddArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* q = static_cast<std::string*>(cls);
  if (!q->empty()) q->push_back('&');
  q->append(key != nullptr ? key : "");
  if (value != nullptr) {
    q->push_back('=');
    q->append(value);
  }
  return MHD_YES;
}

MHD_Result Reply(MHD_Connection* conn, int status, const std::string& body, const std::optional<std::string>& height,
                 const char* contentType = "application/json") {
  MHD_Response* resp =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (resp == nullptr) return MHD_NO;
  MHD_add_response_header(resp, "Content-Type", contentType);
  if (height) MHD_add_response_header(resp, kBlockHeightHeader, height->c_str());
  const MHD_Result r = MHD_queue_response(conn, static_cast<unsigned>(status), resp);
  MHD_destroy_response(resp);
  return r;
}

MHD_Result Access(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                  const char* upload, size_t* upload_size, void** state) {
  auto* impl = static_cast<Server::Impl*>(cls);
  auto* pending = static_cast<Pending*>(*state);
  if (pending == nullptr) {
    *state = new Pending();
    return MHD_YES;
  }
  if (*upload_size > 0) {
    if (pending->body.size() + *upload_size > kMaxBodyBytes) {
      pending->tooLarge = true;
    } else {
      pending->body.append(upload, *upload_size);
    }
    *upload_size = 0;
    return MHD_YES;
  }
  if (pending->tooLarge) {
    return Reply(conn, 413, R"({"code":8,"message":"request body too large","details":[]})", std::nullopt);
  }
  if (impl->pages && std::string_view(method) == "GET") {
    if (auto page = impl->pages(url)) return Reply(conn, page->Status, page->Body, std::nullopt, page->ContentType.c_str());
  }
  Request req;
  req.Method = method;
  req.Path = url;
  MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, &AddArgument, &req.Query);
  req.Body = std::move(pending->body);
  if (const char* h = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, kBlockHeightHeader)) req.BlockHeight = h;
  Response resp = impl->gateway->Handle(req);
  return Reply(conn, resp.Status, resp.Body, resp.BlockHeight);
}

void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<Pending*>(*state);
  *state = nullptr;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

int Server::Port() const { return impl_->port; }

void Server::Stop() {
  if (impl_->daemon != nullptr) {
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
}

errors::Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<const Gateway> gateway,
                                                      const std::string& address, PageHandler pages) {
  std::string_view a = address;
  if (a.rfind("tcp://", 0) == 0) a.remove_prefix(6);
  const size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return errors::Fail(errors::Newf("invalid API address {:?}", address));
  std::string host(a.substr(0, colon));
  const std::string_view portText = a.substr(colon + 1);
  unsigned port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9' || port > 65535) return errors::Fail(errors::Newf("invalid API address {:?}", address));
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (portText.empty() || port > 65535) return errors::Fail(errors::Newf("invalid API address {:?}", address));
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty() || host == "0.0.0.0") {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    return errors::Fail(errors::Newf("invalid API address {:?}", address));
  }

  auto impl = std::make_unique<Impl>();
  impl->gateway = std::move(gateway);
  impl->pages = std::move(pages);
  impl->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &Access, impl.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&sa), MHD_OPTION_UNESCAPE_CALLBACK,
      &KeepEscapes, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(60), MHD_OPTION_END);
  if (impl->daemon == nullptr) return errors::Fail(errors::Newf("failed to listen on {}", address));
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT);
  impl->port = info != nullptr ? info->port : static_cast<int>(port);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace framework::server::api
