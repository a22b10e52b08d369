#include "apiclient/proxy.h"

ProxyEnvironment ProxyEnvironment::FromProcess() { return {}; }

std::string proxyFor(std::string_view, std::string_view, int, const ProxyEnvironment&) { return {}; }
