/* Inside the front display service: its object and its messages. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_I_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_I_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/front_display/front_display.h"
#include "applications/services/power/power_service/power.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_QUEUE_SIZE 8U

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    VexoApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness; /* also the light level */
        uint32_t transfer;  /* DrawEnd: the number of the frame transfer that ended */
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    VexoPubSub* light_sensor_pubsub;
    bool enabled;
    bool send_in_progress;
    /* Counts the frame transfers sent; an end belongs to the transfer it was counted for,
     * so one left over from before a power cycle cannot end the transfer after it. */
    volatile uint32_t transfer;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

FrontDisplaySrv* front_display_alloc(void);

#ifdef __cplusplus
}
#endif

#endif
