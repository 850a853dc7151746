/* USB high-speed PHY power-up (no USB stack runs in this image). */
#ifndef KESTRUM_HAL_VEXO_HAL_USB_H
#define KESTRUM_HAL_VEXO_HAL_USB_H

#ifdef __cplusplus
extern "C" {
#endif

void vexo_hal_usb_init(void);

#ifdef __cplusplus
}
#endif

#endif
