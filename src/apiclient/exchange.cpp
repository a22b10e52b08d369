#include "apiclient/apiclient.h"
#include "platform/error.h"

std::string Orvex::Completions(std::string_view) const { throw FatalError("not built yet"); }
