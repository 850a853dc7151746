/* Start-up of the system's own part: version banner, boot mode and the services. */
#ifndef KESTRUM_STARTUP_KESTRUM_H
#define KESTRUM_STARTUP_KESTRUM_H

#include <stddef.h>
#include <stdint.h>

#include "core/vexo_thread.h"
#include "startup/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KestrumInternalApplicationFlagDefault = 0,
    KestrumInternalApplicationFlagInsomniaSafe = 1,
} KestrumInternalApplicationFlag;

typedef struct {
    VexoThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    KestrumInternalApplicationFlag flags;
} KestrumInternalApplication;

/* The services, in start order. */
extern const KestrumInternalApplication KESTRUM_SERVICES[];
extern const size_t KESTRUM_SERVICES_COUNT;

void kestrum_init(void);
void kestrum_print_version(const char* target, const Version* version);
void kestrum_init_services(void);

#ifdef __cplusplus
}
#endif

#endif
