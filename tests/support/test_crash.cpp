// The crash routine of host unit tests: the message on stderr, then abort, so that
// death tests can match the message.
#include <cstdio>
#include <cstdlib>

#include "core/check.h"

extern "C" void __vexo_crash_implementation(const char* message) {
    fprintf(stderr, "[CRASH] %s\n", vexo_check_message_text(message));
    fflush(stderr);
    abort();
}
