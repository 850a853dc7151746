/*
 * Runs the 917 boot loader's text dialogue on USART2 and uploads an image through the Kermit
 * sender. Received bytes move from the serial interrupt into a stream buffer and then into
 * rx_string on the event-loop thread. There sl_updater_handle_rx looks for the prompt of the
 * current state, answers it and calls set_state. Two timers end a stalled run. The periodic idle
 * watchdog restarts on each received batch. The one-shot state timer restarts on each set_state.
 * sl_updater_run opens the image and calls sl_update_inner_run, which acquires the port, runs the
 * loop until some path calls stop and reports success only if the state is InstallSuccess.
 */
#include "applications/system/updater/worker/sl_updater.h"

#include <stdlib.h>

#include "applications/services/storage/storage.h"
#include "applications/system/updater/worker/kermit.h"
#include "core/check.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "core/vexo_stream_buffer.h"
#include "core/vexo_string.h"
#include "hal/vexo_hal_power.h"
#include "hal/vexo_hal_serial.h"
#include "hal/vexo_hal_serial_control.h"

namespace {

constexpr const char* kTag = "SlUpdater";

// Bytes that arrive while the buffer is full are counted in rx_dropped and are not stored.
constexpr size_t kRxBufferSize = 512;
// The port starts at 115200 for every run. sl_updater_change_baud_rate moves it later.
constexpr uint32_t kStartBaudRate = 115200;
// The idle timer's period: 3 s with no received byte stops the loop. In WaitInstall the first
// expiry stretches the period to the install time-out instead.
constexpr uint32_t kWatchdogMs = 3000;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint32_t kImageTypeDelayMs = 10;
constexpr uint8_t kKermitTimeoutSeconds = 2;
// 'U' is 0x55, the frame the auto-baud mode in sl_updater_change_baud_rate measures.
constexpr uint8_t kLeader = 'U';
/* A peer that keeps talking without ever showing the awaited prompt would keep the
 * watchdog content forever: no state may last longer than this (a Kermit transfer
 * counts from its last acknowledged packet; the install wait adds the install time-out). */
constexpr uint32_t kStateLimitMs = 30000;
/* The boot loader's text between two prompts is only searched: beyond this size only the
 * newest bytes are kept, enough for the longest prompt. */
constexpr size_t kRxStringLimit = 1024;
// Applied only once the text exceeds kRxStringLimit. For 1500 bytes, the first 1436 are dropped.
constexpr size_t kRxStringKeep = 64;

}  // namespace

struct SlUpdater {
    VexoEventLoop* event_loop;
    VexoStreamBuffer* rx_buffer;
    VexoString* rx_string;
    VexoHalSerialHandle* serial_handle;
    VexoEventLoopTimer* idle_timer;
    // Seconds. The value lengthens both the WaitInstall state limit and the idle period while
    // waiting for the install.
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    // Row of sl_updater_baudrate to switch to, clamped to the last row.
    uint8_t baud_throttle;
    // Holds a Si917BootloaderState. Its value after the loop decides the run's result.
    uint8_t bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    /* The limit of the current state. */
    VexoEventLoopTimer* state_timer;
    /* Bytes the receive interrupt found no room for, and whether that was logged. */
    volatile uint32_t rx_dropped;
    bool rx_dropped_logged;
    // The Kermit sequence counter as of the last restart of the state limit. A change means an ACK
    // was processed.
    uint8_t kermit_seq_seen;
};

// Each row pairs the key sent to the boot loader's rate menu with the rate the port then takes.
// Row 3, "5" at 115200, matches the start rate and the menu line awaited in ChangeBaudRate.
extern "C" const SlUpdaterBaudeRate sl_updater_baudrate[6] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

// Index of the last row, 5.
constexpr uint8_t kLastBaudRow = sizeof(sl_updater_baudrate) / sizeof(sl_updater_baudrate[0]) - 1U;

// Returns -1 only on a short read with a card error. A short read without an error counts as the
// end of the image. Progress uses size+1 as divisor, which avoids division by zero for an empty
// file. For size 1000: 500 read gives 49%, and the end gives 99%.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, int32_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    const size_t read = storage_file_read(instance->firmware_file, buffer, static_cast<size_t>(length));
    /* A short read is the end of the image only when the card reports no error. */
    if(read < static_cast<size_t>(length) && storage_file_get_error(instance->firmware_file) != FSE_OK) return -1;
    if(instance->progress_callback != nullptr && read > 0U) {
        const auto position = static_cast<uint32_t>(storage_file_tell(instance->firmware_file));
        const auto size = static_cast<uint32_t>(storage_file_size(instance->firmware_file));
        const uint32_t percentage = position * 100U / (size + 1U);
        instance->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING, static_cast<uint8_t>(percentage),
                                    instance->progress_callback_context);
    }
    return static_cast<int32_t>(read);
}

// Transmits without a time-out and reports the full length without looking at the HAL's result, so
// kermit_tx_and_release_packet sees every send as complete.
int32_t kermit_comms_send(void* context, const uint8_t* buffer, int32_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    VEXO_LOG_T(kTag, "Sending %d bytes", static_cast<int>(length));
    vexo_hal_serial_tx(instance->serial_handle, buffer, static_cast<size_t>(length), VEXO_HAL_SERIAL_TIMEOUT_NONE);
    return length;
}

// The Kermit sender is given the SlUpdater instance as its context, so both functions above
// receive it.
const kermit_io_t kermit_io = {kermit_src_file_read, kermit_comms_send};

void send_byte(SlUpdater* instance, uint8_t byte) {
    vexo_hal_serial_tx(instance->serial_handle, &byte, 1, VEXO_HAL_SERIAL_TIMEOUT_NONE);
}

// With an install time-out of 60 s, WaitInstall gets 30000 + 60000 = 90000 ms.
uint32_t state_limit_ms(const SlUpdater* instance) {
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall) {
        return kStateLimitMs + instance->install_timeout_seconds * 1000U;
    }
    return kStateLimitMs;
}

// Restarts the one-shot limit on every call, even when the state does not change. This is how
// KermitSend renews its limit after each ACK.
void set_state(SlUpdater* instance, Si917BootloaderState state) {
    instance->bootloader_state = state;
    vexo_event_loop_timer_start(instance->state_timer, vexo_ms_to_ticks(state_limit_ms(instance)));
}

// Makes vexo_event_loop_run in sl_update_inner_run return.
void stop_loop(SlUpdater* instance) {
    VEXO_LOG_I(kTag, "Stopping event loop, state: %d", instance->bootloader_state);
    vexo_event_loop_stop(instance->event_loop);
}

// Searches all of the text gathered since the last hit. On a hit the whole buffer is cleared,
// including any text that followed the prompt.
bool sl_updater_check_rx_for(SlUpdater* instance, const char* text) {
    if(vexo_string_search_str(instance->rx_string, text, 0) == VEXO_STRING_FAILURE) return false;
    vexo_string_reset(instance->rx_string);
    return true;
}

/* Tells the boot loader the new rate, follows it there and measures its answer. The key
 * and the leader must have left the line before the port changes: switching a port stops
 * its transmitter. */
void sl_updater_change_baud_rate(SlUpdater* instance) {
    // The row is chosen before the port moves, and it is the same row whose rate is logged once
    // the new leader is answered.
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[instance->baud_throttle];
    VexoHalSerialHandle* handle = instance->serial_handle;
    send_byte(instance, static_cast<uint8_t>(row.choice[0]));
    VEXO_LOG_I(kTag, "UART Baud Rate speed request sent: %s", row.choice);
    vexo_hal_serial_tx_wait_complete(handle);
    vexo_hal_serial_set_baud_rate(handle, row.baudrate);
    VEXO_LOG_I(kTag, "Reference baud set %ld", static_cast<long>(vexo_hal_serial_get_baud_rate(handle)));
    send_byte(instance, kLeader);
    vexo_hal_serial_tx_wait_complete(handle);
    // The measurement waits up to 13 s. A failure is only logged, and the dialogue still goes on
    // to NewLeader at the reference rate.
    if(vexo_hal_serial_set_auto_baud_rate(handle, VexoHalSerialAutoBaudRateMode0x55Frame, kAutoBaudTimeoutMs)) {
        VEXO_LOG_I(kTag, "Baud rate auto set %ld", static_cast<long>(vexo_hal_serial_get_baud_rate(handle)));
    } else {
        VEXO_LOG_E(kTag, "Baud rate auto set failed");
    }
    set_state(instance, Si917BootloaderStateChangeBaudRateNewLeader);
}

void sl_updater_wait_install(SlUpdater* instance) {
    // Success is tested first, so if both texts have arrived, the run counts as successful. Either
    // verdict ends the loop, and the result is read from the state.
    if(sl_updater_check_rx_for(instance, "Upgradation Successful")) {
        VEXO_LOG_W(kTag, "Install success");
        set_state(instance, Si917BootloaderStateInstallSuccess);
        stop_loop(instance);
    } else if(sl_updater_check_rx_for(instance, "Upgradation Failed")) {
        VEXO_LOG_E(kTag, "Install failed");
        set_state(instance, Si917BootloaderStateInstallFail);
        stop_loop(instance);
    }
}

/* The boot loader starts its install with the last acknowledgement and may say nothing
 * until its verdict: the install wait starts there, and the text after that
 * acknowledgement in the same read already belongs to it. */
void sl_updater_kermit_send(SlUpdater* instance) {
    kermit_t* kermit = instance->kermit;
    const size_t size = vexo_string_size(instance->rx_string);
    const auto* data = reinterpret_cast<const uint8_t*>(vexo_string_get_cstr(instance->rx_string));
    size_t fed = 0;
    // Stops at the first refused byte, or as soon as the final ACK ends the transfer. At that
    // point fed marks where the boot loader's install text begins.
    while(fed < size && kermit_is_active(kermit)) {
        if(!kermit_feed_byte(kermit, data[fed++])) {
            VEXO_LOG_E(kTag, "Kermit error");
            // The state stays KermitSend, so the run reports failure.
            stop_loop(instance);
            return;
        }
    }
    if(kermit_is_active(kermit)) {
        // Every byte went to the parser, so none is kept for the next batch.
        vexo_string_reset(instance->rx_string);
        if(kermit->seq_counter != instance->kermit_seq_seen) {
            /* A packet was acknowledged: the transfer moves, its limit starts again. */
            instance->kermit_seq_seen = kermit->seq_counter;
            set_state(instance, Si917BootloaderStateKermitSend);
        }
        return;
    }
    // Drops the bytes the parser consumed and keeps only what followed the final ACK, which
    // sl_updater_wait_install then searches.
    vexo_string_right(instance->rx_string, fed);
    VEXO_LOG_I(kTag, "Kermit upload complete");
    set_state(instance, Si917BootloaderStateWaitInstall);
    if(instance->progress_callback != nullptr) {
        instance->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0, instance->progress_callback_context);
    }
    sl_updater_wait_install(instance);
}

// Each state waits for its own prompt. On a miss it returns, and the text keeps growing until a
// later batch completes the prompt. A hit sends one answer and moves to the next state.
void sl_updater_handle_rx(SlUpdater* instance) {
    const bool stack = instance->is_stack_image;
    switch(instance->bootloader_state) {
    case Si917BootloaderStateInit:
        if(!sl_updater_check_rx_for(instance, "Enter 'U'")) return;
        send_byte(instance, kLeader);
        VEXO_LOG_I(kTag, "Leader sent: %c", kLeader);
        set_state(instance, Si917BootloaderStateBoot);
        return;
    case Si917BootloaderStateBoot:
        if(!sl_updater_check_rx_for(instance, "Change UART Baud Rate\r\n")) return;
        send_byte(instance, 'b');
        VEXO_LOG_I(kTag, "UART Baud Rate change request sent: %c", 'b');
        set_state(instance, Si917BootloaderStateChangeBaudRate);
        return;
    case Si917BootloaderStateChangeBaudRate:
        if(!sl_updater_check_rx_for(instance, "5 115200\r\n")) return;
        sl_updater_change_baud_rate(instance);
        return;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // The leader goes out on every batch until the success text appears, not just once.
        send_byte(instance, kLeader);
        VEXO_LOG_I(kTag, "New Leader sent: %c", kLeader);
        if(!sl_updater_check_rx_for(instance, "Baud Rate was updated successfully!")) return;
        VEXO_LOG_I(kTag, "BL baud rate set to %ld",
                   static_cast<long>(sl_updater_baudrate[instance->baud_throttle].baudrate));
        set_state(instance, Si917BootloaderStateSetImageType);
        return;
    case Si917BootloaderStateSetImageType: {
        if(!sl_updater_check_rx_for(instance, "Enter Next Command")) return;
        vexo_delay_ms(kImageTypeDelayMs);
        // Stack images use type 'B' and slot '0'. Other images use '4' and '1'. The prompts
        // awaited differ to match.
        const uint8_t type = stack ? 'B' : '4';
        send_byte(instance, type);
        VEXO_LOG_I(kTag, "Image type set to: %c", type);
        set_state(instance, Si917BootloaderStateSetImageSlot);
        return;
    }
    case Si917BootloaderStateSetImageSlot: {
        if(!sl_updater_check_rx_for(instance, stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) {
            return;
        }
        const uint8_t slot = stack ? '0' : '1';
        send_byte(instance, slot);
        VEXO_LOG_I(kTag, "Image slot set to: %c", slot);
        set_state(instance, Si917BootloaderStateKermitInit);
        return;
    }
    case Si917BootloaderStateKermitInit:
        if(!sl_updater_check_rx_for(instance, stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) {
            return;
        }
        VEXO_LOG_W(kTag, "Kermit init");
        // The state is set before the send-init goes out, so the limit also covers waiting for the
        // first ACK.
        set_state(instance, Si917BootloaderStateKermitSend);
        if(!kermit_start(instance->kermit, kKermitTimeoutSeconds)) {
            VEXO_LOG_E(kTag, "Kermit error");
            stop_loop(instance);
            return;
        }
        // Recorded after kermit_start has sent sequence 0, so the counter is 1 here. The first ACK
        // then moves it and restarts the limit.
        instance->kermit_seq_seen = instance->kermit->seq_counter;
        return;
    case Si917BootloaderStateKermitSend:
        sl_updater_kermit_send(instance);
        return;
    case Si917BootloaderStateWaitInstall:
        sl_updater_wait_install(instance);
        return;
    case Si917BootloaderStateInstallSuccess:
    // These states are reached only just before stop_loop. Any batch that arrives before the loop
    // ends stops it again.
    case Si917BootloaderStateInstallFail:
        stop_loop(instance);
        return;
    default:
        VEXO_LOG_E(kTag, "Invalid state: %d", instance->bootloader_state);
        vexo_event_loop_stop(instance->event_loop);
        return;
    }
}

/* Interrupt context: only moves bytes into the stream buffer. A full buffer must not stop
 * the device (the dialogue blocks up to 13 s in the auto-baud wait while the boot loader
 * may talk): the bytes that do not fit are counted and reported from the thread. */
void sl_updater_serial_irq_callback(VexoHalSerialHandle* handle, VexoHalSerialRxEvent events, void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    vexo_check(handle == instance->serial_handle);
    // Other events are ignored. Data events drain every available byte, so the receive FIFO is
    // emptied on each call.
    if((events & VexoHalSerialRxEventData) == 0U) return;
    while(vexo_hal_serial_rx_available(handle)) {
        const uint8_t byte = vexo_hal_serial_rx(handle);
        // The zero wait means the interrupt never blocks. A full buffer only raises the drop
        // count.
        if(vexo_stream_buffer_send(instance->rx_buffer, &byte, 1, 0) != 1U) {
            instance->rx_dropped = instance->rx_dropped + 1U;
        }
    }
}

void sl_updater_rx_buffer_callback(void* object, void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    vexo_check(object == instance->rx_buffer);
    // Any received batch counts as activity for the watchdog, prompt or not.
    vexo_event_loop_timer_restart(instance->idle_timer);
    // Reported once per run, with the count as of this moment. sl_update_inner_run resets both the
    // count and the flag.
    if(instance->rx_dropped != 0U && !instance->rx_dropped_logged) {
        instance->rx_dropped_logged = true;
        VEXO_LOG_E(kTag, "Receive buffer full, %lu bytes dropped", static_cast<unsigned long>(instance->rx_dropped));
    }
    uint8_t byte = 0;
    while(vexo_stream_buffer_receive(instance->rx_buffer, &byte, 1, 0) == 1U) {
        vexo_string_push_back(instance->rx_string, static_cast<char>(byte));
    }
    /* Search first: a prompt may be followed by more text in the same read. */
    sl_updater_handle_rx(instance);
    const size_t size = vexo_string_size(instance->rx_string);
    // KermitSend is exempt because sl_updater_kermit_send has already cleared or consumed the
    // text. Trimming there could cut into a packet still being parsed.
    if(size > kRxStringLimit && instance->bootloader_state != Si917BootloaderStateKermitSend) {
        vexo_string_right(instance->rx_string, size - kRxStringKeep);
    }
}

// The timer is periodic. In WaitInstall its first expiry switches the period to the install
// time-out, for example 60 s, and returns. A second expiry at that period stops the loop. In any
// other state the first expiry stops the loop.
void sl_update_idle_timer_callback(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    const uint32_t install_ticks = vexo_ms_to_ticks(instance->install_timeout_seconds * 1000U);
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall &&
       vexo_event_loop_timer_get_interval(instance->idle_timer) != install_ticks) {
        vexo_event_loop_timer_start(instance->idle_timer, install_ticks);
        VEXO_LOG_I(kTag, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        return;
    }
    VEXO_LOG_W(kTag, "Watchdog expired");
    vexo_event_loop_stop(instance->event_loop);
}

// The state is left unchanged, so a run stopped here reports failure.
void sl_updater_state_timer_callback(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    VEXO_LOG_E(kTag, "No prompt within %lu ms", static_cast<unsigned long>(state_limit_ms(instance)));
    stop_loop(instance);
}

// The order matters. The Kermit sender, the text and the drop count are reset so nothing from an
// earlier run remains. Both timers start before the port is acquired, which is why the busy-port
// path stops them. A baud_throttle of 6 is clamped to row 5.
bool sl_update_inner_run(SlUpdater* instance, Si917BootloaderMode mode, uint8_t baud_throttle) {
    instance->baud_throttle = baud_throttle > kLastBaudRow ? kLastBaudRow : baud_throttle;
    kermit_reset_state(instance->kermit);
    vexo_string_reset(instance->rx_string);
    instance->rx_dropped = 0;
    instance->rx_dropped_logged = false;
    vexo_event_loop_timer_start(instance->idle_timer, vexo_ms_to_ticks(kWatchdogMs));
    instance->bootloader_mode = mode;
    set_state(instance, Si917BootloaderStateInit);

    VexoHalSerialHandle* handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
    if(handle == nullptr) {
        VEXO_LOG_E(kTag, "Serial port busy");
        vexo_event_loop_timer_stop(instance->idle_timer);
        vexo_event_loop_timer_stop(instance->state_timer);
        return false;
    }
    vexo_hal_serial_init(handle, kStartBaudRate);
    vexo_hal_serial_set_callback(handle, nullptr, sl_updater_serial_irq_callback, instance);
    instance->serial_handle = handle;
    // Discards bytes left from an earlier run before reception starts.
    vexo_stream_buffer_reset(instance->rx_buffer);
    vexo_hal_serial_async_rx_start(handle, false);

    // Reception is running before this reset call, so bytes the boot loader sends after it reach
    // the stream buffer.
    vexo_hal_power_reset_917(true);
    send_byte(instance, 0x00);

    vexo_event_loop_run(instance->event_loop);
    // The result is read before teardown. Only the success verdict counts; time-outs, Kermit
    // errors and the failure verdict all give false.
    const bool result = instance->bootloader_state == Si917BootloaderStateInstallSuccess;

    // Teardown runs in the reverse order of setup, and serial_handle is cleared so that the check
    // in sl_updater_run passes for the next run.
    vexo_hal_power_reset_917(false);
    vexo_hal_serial_async_rx_stop(handle);
    vexo_hal_serial_set_callback(handle, nullptr, nullptr, nullptr);
    vexo_hal_serial_control_release(handle);
    instance->serial_handle = nullptr;
    vexo_event_loop_timer_stop(instance->idle_timer);
    vexo_event_loop_timer_stop(instance->state_timer);
    return result;
}

}  // namespace

extern "C" {

// Builds everything once for repeated runs. The Kermit sender gets this instance as its I/O
// context. The stream-buffer subscription makes the event loop call sl_updater_rx_buffer_callback
// whenever bytes arrive. The install time-out defaults to 1 s until sl_updater_run sets it.
SlUpdater* sl_updater_alloc(void) {
    VEXO_LOG_I(kTag, "Starting");
    auto* instance = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    instance->event_loop = vexo_event_loop_alloc();
    instance->rx_buffer = vexo_stream_buffer_alloc(kRxBufferSize, 1);
    instance->rx_string = vexo_string_alloc();
    instance->kermit = kermit_alloc(&kermit_io, instance);
    instance->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->serial_handle = nullptr;
    instance->baud_throttle = 0;
    instance->bootloader_state = Si917BootloaderStateInit;
    instance->install_timeout_seconds = 1;
    instance->progress_callback = nullptr;
    instance->idle_timer = vexo_event_loop_timer_alloc(instance->event_loop, sl_update_idle_timer_callback,
                                                       VexoEventLoopTimerTypePeriodic, instance);
    instance->state_timer = vexo_event_loop_timer_alloc(instance->event_loop, sl_updater_state_timer_callback,
                                                        VexoEventLoopTimerTypeOnce, instance);
    vexo_event_loop_subscribe_stream_buffer(instance->event_loop, instance->rx_buffer, VexoEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, instance);
    return instance;
}

// Timers and the subscription go before the event loop they belong to, and the storage record is
// closed only after the file that uses it is freed.
void sl_updater_free(SlUpdater* instance) {
    vexo_check(instance != nullptr);
    vexo_event_loop_timer_free(instance->idle_timer);
    vexo_event_loop_timer_free(instance->state_timer);
    vexo_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    vexo_string_free(instance->rx_string);
    vexo_stream_buffer_free(instance->rx_buffer);
    vexo_event_loop_free(instance->event_loop);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    vexo_record_close(RECORD_STORAGE);
    free(instance);
    VEXO_LOG_I(kTag, "Stopped");
}

// The callback runs on the event-loop thread during a run: with upload percentages while reading,
// and once with 0 when the install wait starts.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context) {
    vexo_check(instance != nullptr);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

// Needs a path and no run in progress. The file is closed on both paths, and the result is true
// only when the boot loader reported a successful install.
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    vexo_check(instance != nullptr && firmware_path != nullptr);
    vexo_check(instance->serial_handle == nullptr);
    // Accepts 0..6, although the table has rows 0..5. sl_update_inner_run clamps 6 to 5.
    vexo_check(baud_throttle <= 6U);
    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open firmware file");
        /* A failed open keeps the path registered until its handle is closed: the next
         * attempt's open would wait for that close forever. */
        storage_file_close(instance->firmware_file);
        return false;
    }
    const bool result = sl_update_inner_run(instance, Si917BootloaderModeDefault, baud_throttle);
    storage_file_close(instance->firmware_file);
    return result;
}

}  // extern "C"
