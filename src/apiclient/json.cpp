#include "apiclient/json.h"

#include "platform/error.h"

std::string encodeRequest(const OrvexRequest&) { throw FatalError("json: not built yet"); }

OrvexResponse decodeResponse(std::string_view) { throw FatalError("json: not built yet"); }
