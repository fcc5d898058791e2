// Queries through the client Context: the page request a listing command's
// pagination flags describe.
#ifndef FRAMEWORK_CLIENT_QUERY_H_
#define FRAMEWORK_CLIENT_QUERY_H_

#include "framework/cli/flags.h"
#include "framework/errors/result.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"

namespace framework::client {

// The page request of the flags page-key (its text's bytes as typed),
// offset, limit, count-total, page and reverse; a flag the set lacks reads
// as zero. A page above 1 sets the offset to limit × (page − 1); with an
// offset as well: ErrInvalidRequest "page and offset cannot be used
// together". A page whose offset does not fit 64 bits is ErrInvalidRequest
// "page %d with limit %d is out of range" rather than a wrapped offset that
// would answer some other page.
errors::Result<halvoro::base::query::v1beta1::PageRequest> ReadPageRequest(const cli::FlagSet& flags);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_QUERY_H_
