/* Rows of the service table for programs that start one service by hand, as the image
 * starts it (test fixtures, tools, benchmarks); they link kestrum_services. */
#ifndef KESTRUM_STARTUP_KESTRUM_SERVICES_H
#define KESTRUM_STARTUP_KESTRUM_SERVICES_H

#include "startup/kestrum.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const KestrumInternalApplication KESTRUM_SERVICE_STORAGE;
extern const KestrumInternalApplication KESTRUM_SERVICE_POWER;
extern const KestrumInternalApplication KESTRUM_SERVICE_FRONT_DISPLAY;
extern const KestrumInternalApplication KESTRUM_SERVICE_BACK_DISPLAY;
extern const KestrumInternalApplication KESTRUM_SERVICE_GUI;
extern const KestrumInternalApplication KESTRUM_SERVICE_UPDATER;

#ifdef __cplusplus
}
#endif

#endif
