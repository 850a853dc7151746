/* The SDMMC controller's command layer: one call per bus command or controller step,
 * each returning VexoHalSdError bits (0 on success). What the chip vendor's low-layer
 * SDMMC functions do, over the controller's registers. */
#ifndef KESTRUM_HAL_VEXO_HAL_SD_CMD_H
#define KESTRUM_HAL_VEXO_HAL_SD_CMD_H

#include <stdbool.h>
#include <stdint.h>

#include "hal/stm32u5/stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t clock_edge_negative : 1;
    uint32_t power_save : 1;
    uint32_t wide_bus : 2; /* 0: 1 bit, 1: 4 bits, 2: 8 bits */
    uint32_t hw_flow_control : 1;
    uint32_t ddr : 1;
    uint32_t clock_div : 10;
} VexoHalSdCmdBusConfig;

/* Controller set-up and power. */
void vexo_hal_sd_cmd_configure(SDMMC_TypeDef* sdmmc, VexoHalSdCmdBusConfig config);
void vexo_hal_sd_cmd_set_clock_div(SDMMC_TypeDef* sdmmc, uint32_t clock_div);
void vexo_hal_sd_cmd_set_ddr(SDMMC_TypeDef* sdmmc, bool ddr);
void vexo_hal_sd_cmd_power_on(SDMMC_TypeDef* sdmmc);

/* The data path for the next data command: `length` bytes in blocks of 2^block_size_log2,
 * `to_card` for writes, by the internal DMA from/to `buffer` (4-byte aligned). */
void vexo_hal_sd_cmd_config_data(SDMMC_TypeDef* sdmmc, void* buffer, uint32_t length, uint32_t block_size_log2,
                                 bool to_card);
/* Turns the data path and its DMA off and clears the flags, once the data path has
 * ended (DATAEND, or a stop command): the controller refuses it under a running transfer. */
void vexo_hal_sd_cmd_disarm_data(SDMMC_TypeDef* sdmmc);
/* Ends a data transfer the way the controller documents it, whatever state it and the
 * card are in: CMD12 sent as a stop-transmission command (CMDSTOP), which ends the data
 * path whether the card answers or not; then the data path is disarmed. No byte moves
 * to or from the buffer afterwards. Returns CMD12's error bits (the card outside a
 * data state refuses it, which is harmless here). */
uint32_t vexo_hal_sd_cmd_abort_data(SDMMC_TypeDef* sdmmc);
/* Waits (polling, 5 s) until the data phase of a register read ends; disarms the data
 * path when it ended well, else leaves it to vexo_hal_sd_cmd_abort_data. */
uint32_t vexo_hal_sd_cmd_wait_data(SDMMC_TypeDef* sdmmc);

/* Bus commands. */
uint32_t vexo_hal_sd_cmd_go_idle_state(SDMMC_TypeDef* sdmmc);
uint32_t vexo_hal_sd_cmd_op_condition(SDMMC_TypeDef* sdmmc, uint32_t argument, uint32_t* ocr);     /* CMD1 */
uint32_t vexo_hal_sd_cmd_oper_cond(SDMMC_TypeDef* sdmmc);                                          /* CMD8 SD */
uint32_t vexo_hal_sd_cmd_app_command(SDMMC_TypeDef* sdmmc, uint32_t rca);                          /* CMD55 */
uint32_t vexo_hal_sd_cmd_app_oper_command(SDMMC_TypeDef* sdmmc, uint32_t argument, uint32_t* ocr); /* ACMD41 */
uint32_t vexo_hal_sd_cmd_send_cid(SDMMC_TypeDef* sdmmc, uint32_t cid[4]);                          /* CMD2 */
uint32_t vexo_hal_sd_cmd_set_rel_add(SDMMC_TypeDef* sdmmc, uint16_t* rca);                         /* CMD3 SD */
uint32_t vexo_hal_sd_cmd_set_rel_add_mmc(SDMMC_TypeDef* sdmmc, uint16_t rca);                      /* CMD3 MMC */
uint32_t vexo_hal_sd_cmd_send_csd(SDMMC_TypeDef* sdmmc, uint32_t rca, uint32_t csd[4]);            /* CMD9 */
uint32_t vexo_hal_sd_cmd_sel_desel(SDMMC_TypeDef* sdmmc, uint32_t rca);                            /* CMD7 */
uint32_t vexo_hal_sd_cmd_send_status(SDMMC_TypeDef* sdmmc, uint32_t rca, uint32_t* status);        /* CMD13 */
uint32_t vexo_hal_sd_cmd_block_length(SDMMC_TypeDef* sdmmc, uint32_t length);                      /* CMD16 */
uint32_t vexo_hal_sd_cmd_read_single_block(SDMMC_TypeDef* sdmmc, uint32_t address);                /* CMD17 */
uint32_t vexo_hal_sd_cmd_read_multi_block(SDMMC_TypeDef* sdmmc, uint32_t address);                 /* CMD18 */
uint32_t vexo_hal_sd_cmd_write_single_block(SDMMC_TypeDef* sdmmc, uint32_t address);               /* CMD24 */
uint32_t vexo_hal_sd_cmd_write_multi_block(SDMMC_TypeDef* sdmmc, uint32_t address);                /* CMD25 */
uint32_t vexo_hal_sd_cmd_stop_transfer(SDMMC_TypeDef* sdmmc);                                      /* CMD12 */
/* CMD12 after a multiple-block read that ended at the card's last block: the card may
 * have read ahead past it, and OUT_OF_RANGE in the response is expected there. */
uint32_t vexo_hal_sd_cmd_stop_read_at_card_end(SDMMC_TypeDef* sdmmc);
uint32_t vexo_hal_sd_cmd_bus_width(SDMMC_TypeDef* sdmmc, uint32_t width);                          /* ACMD6 */
uint32_t vexo_hal_sd_cmd_send_scr(SDMMC_TypeDef* sdmmc);                                           /* ACMD51 */
uint32_t vexo_hal_sd_cmd_status_register(SDMMC_TypeDef* sdmmc);                                    /* ACMD13 */
uint32_t vexo_hal_sd_cmd_switch_function(SDMMC_TypeDef* sdmmc, uint32_t argument);                 /* CMD6 SD */
uint32_t vexo_hal_sd_cmd_switch(SDMMC_TypeDef* sdmmc, uint32_t argument);                          /* CMD6 MMC */
uint32_t vexo_hal_sd_cmd_send_ext_csd(SDMMC_TypeDef* sdmmc);                                       /* CMD8 MMC */

#ifdef __cplusplus
}
#endif

#endif
