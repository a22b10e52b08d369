// SPDX-License-Identifier: MIT
#include "platform/dumpable.h"

#include <linux/prctl.h>
#include <sys/prctl.h>

// PR_SET_DUMPABLE fails only for a value other than 0 or 1.
void makeNotDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
