/* Internal flash: geometry and page programming. Every controller error or time-out
 * is fatal, so a page call that returns has written the page. */
#ifndef KESTRUM_HAL_VEXO_HAL_FLASH_H
#define KESTRUM_HAL_VEXO_HAL_FLASH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up: clears the option bit of PA15's internal pull-up when it is set. */
void vexo_hal_flash_init(void);

size_t vexo_hal_flash_get_base(void);
size_t vexo_hal_flash_get_page_size(void);
size_t vexo_hal_flash_get_free_end_address(void);
/* Page of `address`, or -1 outside the flash. */
int16_t vexo_hal_flash_get_page_number(size_t address);

void vexo_hal_flash_unlock(void);
void vexo_hal_flash_lock(void);
void vexo_hal_flash_ob_unlock(void);

void vexo_hal_flash_erase(uint8_t page);
/* Erases `page`, then writes `length` (1 to 8192) bytes of `data` to its start. */
void vexo_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
/* The quad-word tail of a page write: from `bytes_programmed_total` up to
 * `total_length`, 16 bytes at a time, padded with 0xFF. */
bool vexo_hal_flash_program_quad_word_remainder(size_t page_start_addr, size_t bytes_programmed_total,
                                                const uint8_t* data, size_t total_length);

#ifdef __cplusplus
}
#endif

#endif
