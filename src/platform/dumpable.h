// SPDX-License-Identifier: MIT
#pragma once

// Keeps the process's memory, and so the API key in it, out of core dumps and away from
// other processes of the same user (/proc/PID/mem, ptrace), as ssh-agent does. A
// program it starts is unaffected: exec makes that one dumpable again.
void makeNotDumpable();
