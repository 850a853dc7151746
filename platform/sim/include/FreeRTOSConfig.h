/* Scheduler configuration on the simulated board: the image's settings; the simulated
 * port needs nothing more. */
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#include "kestrum_scheduler_config.h"

#endif
