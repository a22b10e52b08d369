// SPDX-License-Identifier: MIT
#pragma once

// Everything an end-to-end test needs: the sandbox and its fixture, the process and
// pseudo-terminal runners, the test PKI, the fake API server and the CONNECT proxy.

#include "support/connectproxy.h"
#include "support/fakeserver.h"
#include "support/fixture.h"
#include "support/pki.h"
#include "support/process.h"
#include "support/sandbox.h"
