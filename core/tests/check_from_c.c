/* The checks as C code uses them. */
#include "core/check.h"

void check_from_c(int condition) {
    vexo_check(condition);
}

void assert_from_c(int condition) {
    vexo_assert(condition);
}

void crash_from_c(const char* message) {
    if(message) vexo_crash(message);
    vexo_crash();
}
