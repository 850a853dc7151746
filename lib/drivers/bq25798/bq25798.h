/* BQ25798 buck-boost battery charger on I2C: stateless register operations. The caller
 * holds the I2C handle around every call (the power service is the only one). Every
 * operation takes the handle first; a null handle or result pointer is fatal, and bus
 * failures come back as false. */
#ifndef KESTRUM_LIB_DRIVERS_BQ25798_BQ25798_H
#define KESTRUM_LIB_DRIVERS_BQ25798_BQ25798_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hal/vexo_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 7-bit address 0x6B in the shifted form the bus layer takes. */
#define BQ25798_ADDRESS 0xD6U
#define BQ25798_TIMEOUT_MS 50U

#define BQ25798_INPUT_CURRENT_LIMIT_MAX_MA 3300U
#define BQ25798_CHARGE_CURRENT_LIMIT_MAX_MA 5000U
#define BQ25798_CHARGE_VOLTAGE_LIMIT_MAX_MV 4200U

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

/* Registers 0x1B..0x1F as read in one go; bit numbers count from bit 0 of 0x1B. */
typedef struct {
    /* 0x1B */
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    /* 0x1C */
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; /* Bq25798ChargerStatusVbusStat */
    uint8_t chg_stat : 3;  /* Bq25798ChargerStatusChargeStat */
    /* 0x1D */
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2; /* Bq25798ChargerStatusIco */
    /* 0x1E */
    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    /* 0x1F */
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

/* Registers 0x20..0x21. */
typedef struct {
    /* 0x20 */
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    /* 0x21 */
    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;       /* mV */
    int16_t bat_i;        /* mA, positive into the battery */
    uint16_t usb_v;       /* mV */
    uint16_t usb_i;       /* mA */
    uint16_t sys_v;       /* mV */
    float temp_bat_pct;   /* thermistor, percent of its reference */
    float temp_charger;   /* die, degrees Celsius */
} Bq25798AdcValues;

/* The chip's ship-FET control values. */
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

/* Register layouts the driver changes field by field (fields from bit 0 upward). */
typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    uint8_t REG_RST : 1;
    uint8_t _RSVD : 1;
} Bq25798Reg09TerminationControl;

typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

typedef struct {
    uint8_t SDRV_DLY : 1;
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

typedef struct {
    uint8_t : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

typedef struct {
    uint8_t : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t _RSVD : 2;
} Bq25798Reg48PartInformation;

/* Raw accesses (16-bit registers high byte first). */
bool bq25798_read_mem(VexoHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, size_t len);
bool bq25798_read_reg_8(VexoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data);
bool bq25798_write_reg_8(VexoHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
bool bq25798_write_reg_16(VexoHalI2cBusHandle* handle, uint8_t reg, uint16_t value);

/* True when the part information reads back as a BQ25798. */
bool bq25798_init(VexoHalI2cBusHandle* handle);
/* Every register back to its default. */
bool bq25798_reset(VexoHalI2cBusHandle* handle);
/* The fixed configuration the device runs with (the 500 mA input limit set before the
 * ILIM pin's limit is switched off); every step is tried, false when any access failed. */
bool bq25798_set_cfg(VexoHalI2cBusHandle* handle);
bool bq25798_adc_enable(VexoHalI2cBusHandle* handle, bool enabled);

bool bq25798_get_charger_status(VexoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VexoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/* Reading the flags clears them in the chip; a failed read gives 0 bits for what it missed. */
bool bq25798_get_charger_irq_flags(VexoHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(VexoHalI2cBusHandle* handle, Bq25798AdcValues* values);

/* Limits above their maximum are fatal. */
bool bq25798_set_input_current_limit(VexoHalI2cBusHandle* handle, uint32_t value_ma);
bool bq25798_set_charge_current_limit(VexoHalI2cBusHandle* handle, uint32_t value_ma);
bool bq25798_set_charge_voltage_limit(VexoHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(VexoHalI2cBusHandle* handle, bool enabled);

/* Ship mode, shutdown or a system power cycle; a mode above 3 is fatal. */
void bq25798_power_switch(VexoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif

#endif
