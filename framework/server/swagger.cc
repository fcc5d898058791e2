/*
 * Turns the gRPC router's HTTP bindings into an OpenAPI 2.0 text and serves it under "/swagger/"
 * beside an embedded viewer. SwaggerYAML groups the bindings by templated path, then writes the
 * YAML by hand, line by line, so the indentation inside the string literals is part of the format.
 * RegisterSwaggerAPI runs it once, at registration, and the handler shares that one string;
 * bindings added to the router later do not show up in it.
 */
#include "framework/server/swagger.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "framework/client/docs/swagger.h"

namespace framework::server {
namespace {

namespace pb = ::google::protobuf;
namespace http = ::engine::rpc::jsonrpc::server;

// A YAML double-quoted scalar.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Only these two characters would end the scalar or start an escape: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// For a repeated field this is the type of one element; SwaggerYAML adds the array around it and
// drops message fields before asking.
std::string OpenAPIType(const pb::FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return "boolean";
    case pb::FieldDescriptor::CPPTYPE_INT32:
    case pb::FieldDescriptor::CPPTYPE_UINT32: return "integer";
    default: return "string";  // 64-bit numbers, bytes and enums travel as text
  }
}

// One HTTP binding of a gRPC method. pathParams starts empty and is filled by Template while the
// path key is computed.
struct Op {
  std::string verb, grpcPath, body, request, response;
  std::vector<std::string> pathParams;
};

// "{address}" and "{denom=**}" name path parameters.
std::string Template(const std::string& path, std::vector<std::string>& params) {
  // "/a/{denom=**}/b" gives "/a/{denom}/b" and appends "denom" to params.
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    const size_t open = path.find('{', i);
    if (open == std::string::npos) {
      out += path.substr(i);
      break;
    }
    const size_t close = path.find('}', open);
    if (close == std::string::npos) {
      // A brace that is never closed is plain text: the rest is copied unchanged and names no
      // parameter.
      out += path.substr(i);
      break;
    }
    out += path.substr(i, open - i);
    std::string name = path.substr(open + 1, close - open - 1);
    // Without a '=' find gives npos, and substr then keeps the whole name.
    name = name.substr(0, name.find('='));
    params.push_back(name);
    out += "{" + name + "}";
    i = close + 1;
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so "%2F" becomes "/" while "%2" or "%zz" stays as
    // written. Output is not scanned again: "%252F" ends as "%2F".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string ContentType(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    // The length test comes first because the subtraction would wrap for a name shorter than the
    // extension.
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  return "text/plain; charset=utf-8";
}

}  // namespace

std::string SwaggerYAML(const baseapp::GRPCQueryRouter& router) {
  // A YAML mapping may hold a key once, so bindings that share a templated path, say a GET and a
  // POST, are gathered under one entry.
  std::map<std::string, std::vector<Op>> paths;
  for (const auto& b : router.Bindings()) {
    if (b.HTTP.Path.empty()) continue;
    const baseapp::MethodDesc* m = router.Method(b.Path);
    if (m == nullptr) continue;
    Op op{b.HTTP.Verb, b.Path, b.HTTP.Body, m->RequestName, m->ResponseName, {}};
    // std::move is only a cast here; op is moved inside push_back, after Template has filled
    // op.pathParams.
    paths[Template(b.HTTP.Path, op.pathParams)].push_back(std::move(op));
  }
  std::string y = "swagger: \"2.0\"\ninfo:\n  title: \"REST API of the node's query services\"\n  version: \"1.0\"\n";
  y += "consumes:\n  - application/json\nproduces:\n  - application/json\npaths:\n";
  for (const auto& [path, ops] : paths) {
    y += "  " + Quote(path) + ":\n";
    for (const Op& op : ops) {
      std::string verb = op.verb;
      // OpenAPI spells its operation keys in lower case: "GET" becomes "get".
      for (char& c : verb) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      // For "/pkg.Query/Balance" the last slash is at 10, so nine characters from 1 give
      // "pkg.Query", and the method is "Balance".
      const std::string service = op.grpcPath.substr(1, op.grpcPath.rfind('/') - 1);
      const std::string method = op.grpcPath.substr(op.grpcPath.rfind('/') + 1);
      y += "    " + verb + ":\n";
      y += "      operationId: " + Quote(service + "." + method) + "\n";
      y += "      summary: " + Quote("Calls " + op.grpcPath) + "\n";
      y += "      tags:\n        - " + Quote(service) + "\n";
      std::string params;
      // Names already in the path are kept out of the query parameters below.
      std::set<std::string> bound(op.pathParams.begin(), op.pathParams.end());
      for (const std::string& p : op.pathParams) {
        params += "        - name: " + Quote(p) + "\n          in: path\n          required: true\n          type: string\n";
      }
      // Null when the request's type is not linked into the binary; the operation is then written
      // without query parameters.
      const pb::Descriptor* req = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(op.request);
      if (op.body == "*") {
        params += "        - name: body\n          in: body\n          required: true\n          schema:\n            type: object\n";
        params += "            description: " + Quote("the JSON form of " + op.request) + "\n";
      } else if (req != nullptr) {
        for (int i = 0; i < req->field_count(); ++i) {
          const pb::FieldDescriptor* f = req->field(i);
          // A message field has no single query value to describe, so it is left out.
          if (bound.contains(f->name()) || f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
          params += "        - name: " + Quote(f->name()) + "\n          in: query\n          required: false\n";
          if (f->is_repeated()) {
            params += "          type: array\n          items:\n            type: " + OpenAPIType(f) +
                 "\n          collectionFormat: multi\n";
          } else {
            params += "          type: " + OpenAPIType(f) + "\n";
          }
        }
      }
      // The heading is written only with entries, since a bare "parameters:" would be a YAML null
      // instead of a list.
      if (!params.empty()) y += "      parameters:\n" + params;
      y += "      responses:\n        \"200\":\n          description: " + Quote("A successful response: " + op.response) +
           "\n";
      y += "        default:\n          description: \"An error: the gRPC status as JSON (code, message, details).\"\n";
    }
  }
  return y;
}

errors::Error RegisterSwaggerAPI(api::Server& server, bool swagger) {
  if (!swagger) return {};
  // The handler captures this bundle by reference, so it has to live as long as the route.
  const auto& files = client::docs::SwaggerUI();
  if (!files.contains("swagger-ui/index.html")) return errors::New("open swagger-ui: file does not exist");
  // The shared pointer keeps the text alive after this function returns; a server without a query
  // router gets an empty document.
  auto yaml = std::make_shared<const std::string>(server.QueryRouter() ? SwaggerYAML(*server.QueryRouter()) : "");
  server.HandlePrefix("/swagger/", [&files, yaml](http::ResponseWriter& w, http::Request& r) {
    const std::string name = PercentDecode(r.Path().substr(std::string_view("/swagger/").size()));
    // "/index.html" is 11 characters, so the length test asks for a folder name before it, as in
    // "a/index.html". The redirect comes before the lookup, whether or not such a file exists.
    if (name == "index.html" || (name.size() > 11 && name.ends_with("/index.html"))) {
      w.SetHeader("Location", "./");
      w.WriteHeader(301);
      return;
    }
    // Answered ahead of the bundle, so a bundled file of this name would not be reached.
    if (name == "swagger.yaml") {
      w.SetHeader("Content-Type", ContentType(name));
      w.WriteHeader(200);
      (void)w.Write(*yaml);
      return;
    }
    // The redirect above lands here with an empty name, which stands for the index page.
    auto it = files.find("swagger-ui/" + (name.empty() ? std::string("index.html") : name));
    if (it == files.end()) {
      http::NotFound(w, r);
      return;
    }
    // The type comes from the key found, because name is empty for the index page and would yield
    // text/plain.
    w.SetHeader("Content-Type", ContentType(it->first));
    w.WriteHeader(200);
    (void)w.Write(it->second);
  });
  return {};
}

}  // namespace framework::server
