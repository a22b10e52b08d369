#include "platform/dumpable.h"

#include <linux/prctl.h>
#include <sys/prctl.h>

void makeNotDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
