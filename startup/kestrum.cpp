/*
 * Brings up the system part of start-up: logs the firmware version banner and the boot mode, then
 * starts every row of the service table in table order and logs completion.
 */
#include "startup/kestrum.h"

#include "core/vexo_log.h"
#include "hal/vexo_hal_nvm.h"
#include "hal/vexo_hal_version.h"
#include "startup/kestrum_boot.h"

namespace {
constexpr const char* kTag = "Kestrum";
}

extern "C" {

void kestrum_print_version(const char* target, const Version* version) {
    // A null version record gives a one-line notice instead of the banner.
    if (!version) {
        VEXO_LOG_I(kTag, "No build info for %s", target);
        return;
    }
    VEXO_LOG_I(kTag,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version),
               version_get_githash(version), version_get_gitbranchnum(version),
               version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void kestrum_init_services(void) {
    VEXO_LOG_I("SvcStartup", "Starting %d services", static_cast<int>(KESTRUM_SERVICES_COUNT));
    for (size_t i = 0; i < KESTRUM_SERVICES_COUNT; ++i) {
        // Each start shows only at debug level, while the count above is logged at info.
        VEXO_LOG_D("SvcStartup", "Starting service %s", KESTRUM_SERVICES[i].name);
        kestrum_start_service(&KESTRUM_SERVICES[i]);
    }
}

void kestrum_init(void) {
    kestrum_print_version("Firmware", vexo_hal_version_get_firmware_version());
    VEXO_LOG_I(kTag, "Boot mode %d", static_cast<int>(vexo_hal_nvm_get_boot_mode()));
    kestrum_init_services();
    VEXO_LOG_I(kTag, "Startup complete");
}

}  // extern "C"
