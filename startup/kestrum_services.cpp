// The service table: the service threads that start-up starts, in this order. Services
// run above the Init thread, so each initialises as soon as it is started.
#include "startup/kestrum_services.h"

#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui.h"
#include "applications/services/power/power_service/power.h"
#include "applications/services/storage/storage.h"
#include "applications/system/updater/updater.h"

extern "C" {

constexpr KestrumInternalApplication KESTRUM_SERVICE_STORAGE = {
    storage_srv, "StorageSrv", "storage", 8192, KestrumInternalApplicationFlagDefault};

/* Publishes "power" once the charger is set up. */
constexpr KestrumInternalApplication KESTRUM_SERVICE_POWER = {
    power_srv_app, "PowerSrv", "power_srv", 2048, KestrumInternalApplicationFlagDefault};

/* Raises itself to 17 once its panel is up. */
constexpr KestrumInternalApplication KESTRUM_SERVICE_BACK_DISPLAY = {
    back_display_srv, "BackDisplaySrv", "back_display", 4096, KestrumInternalApplicationFlagDefault};

/* Waits for "power" and starts the LED panel when a battery is there. */
constexpr KestrumInternalApplication KESTRUM_SERVICE_FRONT_DISPLAY = {
    front_display_srv, "FrontDisplaySrv", "front_display", 4096, KestrumInternalApplicationFlagDefault};

/* Waits for "power", "front_display" and "back_display" before it publishes "gui". */
constexpr KestrumInternalApplication KESTRUM_SERVICE_GUI = {
    gui_srv, "Gui", "gui", 8192, KestrumInternalApplicationFlagDefault};

/* Waits for "storage" and "gui", then starts the update and shows its progress. */
constexpr KestrumInternalApplication KESTRUM_SERVICE_UPDATER = {
    updater_srv, "UpdaterSvc", "updater", 2048, KestrumInternalApplicationFlagDefault};

const KestrumInternalApplication KESTRUM_SERVICES[] = {
    KESTRUM_SERVICE_STORAGE,
    KESTRUM_SERVICE_POWER,
    KESTRUM_SERVICE_BACK_DISPLAY,
    KESTRUM_SERVICE_FRONT_DISPLAY,
    KESTRUM_SERVICE_GUI,
    KESTRUM_SERVICE_UPDATER,
};

const size_t KESTRUM_SERVICES_COUNT = sizeof(KESTRUM_SERVICES) / sizeof(KESTRUM_SERVICES[0]);

}  // extern "C"
