// OCTOSPI1's clock and data lines as the device clocked by them sees them: the bytes
// that left, and the moment the clock stopped.
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_OCTOSPI_BUS_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_OCTOSPI_BUS_H

#include <cstddef>
#include <cstdint>

class SimOctospiDevice {
 public:
  virtual ~SimOctospiDevice() = default;
  // Bytes that left on `lines` data lines (1, 2, 4 or 8), most significant bits first.
  virtual void octospi_bytes(const uint8_t* bytes, size_t count, int lines) = 0;
  // The clock stopped and the data lines went low.
  virtual void octospi_idle() = 0;
};

void sim_octospi_attach(SimOctospiDevice* device);
void sim_octospi_detach(SimOctospiDevice* device);

#endif
