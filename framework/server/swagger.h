// The API documentation viewer route of the API server: "/swagger/" serves
// the embedded viewer files (the folder itself: its index page) and
// "swagger.yaml", the OpenAPI 2.0 description of the gateway's routes.
#ifndef FRAMEWORK_SERVER_SWAGGER_H_
#define FRAMEWORK_SERVER_SWAGGER_H_

#include <string>

#include "framework/baseapp/grpcrouter.h"
#include "framework/errors/errors.h"
#include "framework/server/api/server.h"

namespace framework::server {

// Does nothing when `swagger` is false. The route strips "/swagger/" and
// serves the rest as a file of the bundle's "swagger-ui" folder; a name it
// does not hold is "404 page not found", and ".../index.html" is sent to
// "./" as a file server does. An absent folder is the returned error.
errors::Error RegisterSwaggerAPI(api::Server& server, bool swagger);

// The OpenAPI 2.0 document of every binding of `router` with an HTTP rule:
// paths sorted, "{x}" and "{x=**}" as path parameters, the request's other
// top-level scalar fields as query parameters of a GET, the whole request
// as the body of a POST whose rule reads it.
std::string SwaggerYAML(const baseapp::GRPCQueryRouter& router);

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_SWAGGER_H_
