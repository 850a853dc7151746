/* The 917 co-processor's update over its UART boot loader: the co-processor is reset
 * into the boot loader, which prints menus and prompts; the updater answers with single
 * keys, raises the link speed, selects the image type and slot, sends the image with
 * Kermit and waits for the install verdict. One image file per run; the dialogue runs in
 * the calling thread, inside the updater's own event loop. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_SL_UPDATER_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_SL_UPDATER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef struct {
    const char* choice; /* the baud menu's key */
    uint32_t baudrate;
} SlUpdaterBaudeRate;

/* Rows by baud throttle: 921600, 460800, 230400, 115200, 38400, 9600. */
extern const SlUpdaterBaudeRate sl_updater_baudrate[6];

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);

void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

/* One whole update of one image: true once the boot loader reports it installed.
 * `is_stack_image` selects the radio (network processor) image, else the M4 image;
 * `baud_throttle` the row of the rate table (above 5: the last). */
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif

#endif
