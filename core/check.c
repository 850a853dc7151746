/*
 * Turns a check's message into printable text: each of the three sentinel pointers gets fixed
 * wording, and any other pointer is returned unchanged.
 */
#include "core/check.h"

#include <stdint.h>

const char* vexo_check_message_text(const char* message) {
    /* Matching is by address, not contents, so a copy of a sentinel stored elsewhere falls through
       to default. */
    switch((uintptr_t)message) {
    case (uintptr_t)VEXO_CHECK_MESSAGE_NONE:
        return "Fatal Error";
    case (uintptr_t)VEXO_CHECK_MESSAGE_ASSERT:
        return "vexo_assert failed";
    case (uintptr_t)VEXO_CHECK_MESSAGE_CHECK:
        return "vexo_check failed";
    default:
        return message;
    }
}
