// The service table: the service threads that start-up starts, in this order. Services
// run above the Init thread, so each initialises as soon as it is started.
#include "startup/kestrum_services.h"

#include "applications/services/storage/storage.h"

extern "C" {

constexpr KestrumInternalApplication KESTRUM_SERVICE_STORAGE = {
    storage_srv, "StorageSrv", "storage", 8192, KestrumInternalApplicationFlagDefault};

const KestrumInternalApplication KESTRUM_SERVICES[] = {
    KESTRUM_SERVICE_STORAGE,
};

const size_t KESTRUM_SERVICES_COUNT = sizeof(KESTRUM_SERVICES) / sizeof(KESTRUM_SERVICES[0]);

}  // extern "C"
