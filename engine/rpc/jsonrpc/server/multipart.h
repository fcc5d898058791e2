// The fields of a multipart/form-data request body: the form values that
// URI calls bind beside the query's. The body is in memory already (read
// whole under the server's body limit); the parser only slices it, and
// refuses what it cannot read with an error, never a partial result.
//
// Parts whose Content-Disposition is not form-data, or that have no name,
// are skipped; so are file parts (a non-empty filename): files are not
// form values. A quoted-printable part is decoded. Lines may end in CRLF or
// in LF alone, as the first boundary line does.
#ifndef ENGINE_RPC_JSONRPC_SERVER_MULTIPART_H_
#define ENGINE_RPC_JSONRPC_SERVER_MULTIPART_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::server {

struct MultipartLimits {
  size_t max_parts = 1000;               // every part counts, files too
  size_t max_header_bytes = 16 << 10;    // of one part's header block
  size_t max_value_bytes = 10 << 20;     // of all the fields' values together
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The media type of a Content-Type value, lower-cased ("multipart/form-data").
std::string MediaType(std::string_view content_type);

// The fields of `body` in order. `content_type` is the request's header and
// must carry the boundary. Errors: "no multipart boundary param in
// Content-Type", "mime: invalid media parameter", "multipart: invalid
// boundary", "multipart: no boundary line in the body", "multipart: the body
// ends inside a part", "multipart: malformed part header line: ...",
// "multipart: part header too large", "multipart: message too large",
// "multipart: invalid quoted-printable data".
framework::errors::Result<FormFields> ParseMultipartForm(std::string_view content_type, std::string_view body,
                                                         const MultipartLimits& limits = {});

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_MULTIPART_H_
