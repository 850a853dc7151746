/* Precondition checks. A failed check is fatal: it ends in the crash report, which
 * prints the message on the log port and halts the device. Usable from C and C++. */
#ifndef KESTRUM_CORE_CHECK_H
#define KESTRUM_CORE_CHECK_H

#ifdef __cplusplus
extern "C" {
#define VEXO_NORETURN [[noreturn]]
#else
#define VEXO_NORETURN _Noreturn
#endif

/* Messages that are codes rather than texts: small values no text pointer can have. */
#define VEXO_CHECK_MESSAGE_NONE ((const char*)0)   /* "Fatal Error" */
#define VEXO_CHECK_MESSAGE_ASSERT ((const char*)1) /* "vexo_assert failed" */
#define VEXO_CHECK_MESSAGE_CHECK ((const char*)2)  /* "vexo_check failed" */

/* The crash routine: receives a text or one of the codes above and never returns. */
VEXO_NORETURN void __vexo_crash_implementation(const char* message);

/* The text of a crash message: the code's text for a code, the message itself otherwise. */
const char* vexo_check_message_text(const char* message);

#ifdef __cplusplus
}
#endif

#define __VEXO_CHECK_FAIL_IF(condition, message)      \
    do {                                              \
        if(__builtin_expect(!(condition), 0)) {       \
            __vexo_crash_implementation(message);     \
        }                                             \
    } while(0)

/* Fatal "vexo_check failed" unless the condition holds. */
#define vexo_check(condition) __VEXO_CHECK_FAIL_IF(condition, VEXO_CHECK_MESSAGE_CHECK)

/* Fatal "vexo_assert failed" unless the condition holds. */
#define vexo_assert(condition) __VEXO_CHECK_FAIL_IF(condition, VEXO_CHECK_MESSAGE_ASSERT)

/* Fatal with the text of the condition itself as the message, so the report names
 * the broken rule (the strings report their precondition failures this way). */
#define vexo_check_expression(condition) __VEXO_CHECK_FAIL_IF(condition, #condition)

/* Fatal with the given text; vexo_crash() without one reports "Fatal Error". */
#define vexo_crash(...) \
    __vexo_crash_implementation(__VEXO_CRASH_FIRST(__VA_ARGS__ __VA_OPT__(, ) VEXO_CHECK_MESSAGE_NONE))
#define __VEXO_CRASH_FIRST(message, ...) (message)

#endif
