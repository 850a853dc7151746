// The SPI buses of the simulated board as their devices see them.
//
// A device attaches with the GPIO lines it is wired to: it takes part in the frames
// clocked while its chip-select line is low and sees the level of its data/command
// line (if it has one) when each frame ends. A device without a chip-select line (a
// shift register) takes part in every frame.
//
//   class Oled : public SimSpiDevice { ... };
//   sim_spi_attach(1, &oled, {0, 6}, {2, 4});   // SPI1, CS on PA6, D/C on PC4
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_SPI_BUS_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_SPI_BUS_H

#include <cstdint>

#include "platform/sim/wiring/sim_pins.h"

class SimSpiDevice {
 public:
  virtual ~SimSpiDevice() = default;
  // The chip-select line went low (true) or high again (false).
  virtual void spi_select(bool selected) { (void)selected; }
  // One frame while selected, with the data/command level (true: high); returns the
  // frame the device puts on MISO.
  virtual uint32_t spi_frame(uint32_t mosi, bool data_command) = 0;
};

// `bus` is 1 (SPI1) or 2 (SPI2).
void sim_spi_attach(int bus, SimSpiDevice* device, SimGpioPin chip_select, SimGpioPin data_command = {});
void sim_spi_detach(int bus, SimSpiDevice* device);

#endif
