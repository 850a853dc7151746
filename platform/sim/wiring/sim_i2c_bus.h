// The I2C bus of the simulated board as its devices see it. Devices attach by their
// 7-bit address; an address nobody answers is not acknowledged.
//
//   class Charger : public SimI2cDevice { ... };
//   Charger charger;
//   sim_i2c_attach(0x6B, &charger);
//
// SimI2cRegisterDevice is the common kind: a register file with an address pointer.
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_I2C_BUS_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_I2C_BUS_H

#include <array>
#include <cstdint>

class SimI2cDevice {
 public:
  virtual ~SimI2cDevice() = default;
  // The master addressed the device after a start or repeated start; false: not acknowledged.
  virtual bool i2c_address(bool read) {
    (void)read;
    return true;
  }
  // A byte the master wrote; false: not acknowledged.
  virtual bool i2c_write(uint8_t byte) = 0;
  // The next byte the master reads.
  virtual uint8_t i2c_read() = 0;
  // A stop condition ended the transaction.
  virtual void i2c_stop() {}
  // True: a hung device, holding SCL low after acknowledging its address, so the
  // transfer never ends (the master's time-out does; clearing PE frees the bus).
  virtual bool i2c_hold_clock() { return false; }
};

// 256 8-bit registers: the first byte of a write sets the register pointer, later bytes
// (and reads) go to the pointer, which then moves on.
class SimI2cRegisterDevice : public SimI2cDevice {
 public:
  bool i2c_address(bool read) override;
  bool i2c_write(uint8_t byte) override;
  uint8_t i2c_read() override;
  std::array<uint8_t, 256> registers{};

 private:
  bool pointer_set_ = false;
  uint8_t pointer_ = 0;
};

void sim_i2c_attach(uint8_t address7, SimI2cDevice* device);
void sim_i2c_detach(uint8_t address7);

#endif
