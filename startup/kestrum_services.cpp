// The service table: the service threads that start-up starts, in this order. Services
// run above the Init thread, so each initialises as soon as it is started.
#include "startup/kestrum.h"

extern "C" {

const KestrumInternalApplication KESTRUM_SERVICES[] = {
    {nullptr, nullptr, nullptr, 0, KestrumInternalApplicationFlagDefault},  // placeholder, never started
};

const size_t KESTRUM_SERVICES_COUNT = 0;

}  // extern "C"
