/* The record registry: services publish their main object under a name, clients open it
 * by name and wait until it has been published. Records live for the whole run. */
#ifndef KESTRUM_CORE_VEXO_RECORD_H
#define KESTRUM_CORE_VEXO_RECORD_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel start-up, before any other record operation. */
void vexo_record_init(void);

/* Publishes `data` under `name` and wakes every client waiting for it. Fatal if the name
 * has been published before. */
void vexo_record_create(const char* name, void* data);

/* The object published under `name`, waiting without limit until it is. */
void* vexo_record_open(const char* name);

/* Gives back one open; fatal for a name never opened or created. */
void vexo_record_close(const char* name);

/* True once `name` has been published. */
bool vexo_record_exists(const char* name);

#ifdef __cplusplus
}
#endif

#endif
