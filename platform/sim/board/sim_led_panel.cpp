#include "platform/sim/board/sim_led_panel.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/sim/board/sim_panel_eye.h"
#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/wiring/sim_octospi_bus.h"
#include "platform/sim/wiring/sim_spi_bus.h"
#include "platform/sim/wiring/sim_timer_outputs.h"
#include "platform/sim/sim_time.h"

namespace {

constexpr int kChannels = 16;
constexpr int kMaxLines = 32;
constexpr int kLines = 24;
constexpr int kCommandClocksMax = 32;
constexpr int kPowerPort = 1;  // PB12
constexpr int kPowerPin = 12;
// Without a grey-scale run for this long the scan has stopped: the panel goes dark.
constexpr uint64_t kScanLostNs = 1000000;
// How long the panel's supply holds the chips' state up once the enable line is low.
constexpr uint64_t kHoldUpNs = 1000000;

// The row-select wiring: the code that selects each line.
constexpr std::array<uint8_t, kLines> kLineCodes = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02,
                                                     0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40,
                                                     0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

enum Command {
  kDataLatch = 1,
  kWriteCfg5 = 2,
  kVsync = 3,
  kWriteCfg1 = 4,
  kWriteCfg2 = 6,
  kWriteCfg3 = 8,
  kWriteCfg4 = 10,
  kEnableOutputs = 12,
  kDisableOutputs = 13,
  kPreactive = 14,
};

struct Chip {
  uint16_t shift = 0;
  std::array<uint16_t, 5> config{};
  std::array<uint16_t, kMaxLines * kChannels> memory{};
  int line = 0;
  int channel = 0;
  bool outputs = false;

  int lines() const { return ((config[0] >> 8) & 0x1F) + 1; }
};

class LedPanel : public SimOctospiDevice, public SimSpiDevice {
 public:
  LedPanel()
      : panel_("front", kSimLedPanelWidth, kSimLedPanelHeight, SimPanelFormat::RGB888, SimPanelLight::Linear),
        eye_(&panel_) {}

  void attach() {
    sim_panel_attach(&panel_);
    sim_octospi_attach(this);
    sim_spi_attach(2, this, SimGpioPin{});
    // The shift register's latch edge comes after its frame in the same line.
    latch_id_ = sim_tim_on_output(5, 2, [this](bool level, uint64_t) {
      if (level) latched_ = shift_register_;
    });
    run_id_ = sim_tim_on_run(8, [this](uint32_t pulses, uint64_t) { grey_scale_run(pulses); });
    power_watch_ = sim_gpio_watch(kPowerPort, kPowerPin, [this](bool high) { power(high); });
    powered_ = sim_gpio_level(kPowerPort, kPowerPin);
  }

  void detach() {
    sim_panel_detach(&panel_);
    sim_octospi_detach(this);
    sim_spi_detach(2, this);
    sim_tim_unlisten(latch_id_);
    sim_tim_unlisten(run_id_);
    sim_gpio_unwatch(power_watch_);
    sim_time_cancel(scan_check_);
    sim_time_cancel(power_lost_);
    eye_.cancel();
  }

  const SimPanel& panel() const { return panel_; }
  const Chip& chip(int k) const { return chips_.at(static_cast<size_t>(k)); }
  uint32_t commands(int clocks) const { return clocks >= 0 && clocks <= kCommandClocksMax ? commands_[clocks] : 0; }

  // --- the chain's two lines ---
  void octospi_bytes(const uint8_t* bytes, size_t count, int lines) override {
    if (lines != 2) return;  // the chain reads one latch and one data line
    for (size_t i = 0; i < count; ++i) {
      // Four clocks with LE low and no command pending: the chain shifts them in one go.
      if ((bytes[i] & 0xAAU) == 0 && latch_clocks_ == 0) {
        if (powered_) shift_four(bytes[i]);
        continue;
      }
      for (int pair = 3; pair >= 0; --pair) {
        const uint8_t bits = (bytes[i] >> (2 * pair)) & 3U;
        clock(bits & 2U, bits & 1U);
      }
    }
  }

  void octospi_idle() override { latch_low(); }

  // --- the scan shift register on SPI2 ---
  uint32_t spi_frame(uint32_t mosi, bool) override {
    shift_register_ = static_cast<uint8_t>(mosi);
    return 0;
  }

 private:
  void clock(bool le, bool sdi) {
    if (!powered_) return;
    if (!le) latch_low();
    // On the clock's rising edge every chip shifts one bit on to the next.
    bool carry = sdi;
    for (Chip& chip : chips_) {
      const bool out = chip.shift & 0x8000U;
      chip.shift = static_cast<uint16_t>((chip.shift << 1) | (carry ? 1U : 0U));
      carry = out;
    }
    if (le) ++latch_clocks_;
  }

  // The data bits of four clocks (bits 6, 4, 2, 0 of the byte, first clock first).
  void shift_four(uint8_t byte) {
    uint16_t carry = static_cast<uint16_t>(((byte >> 3) & 8U) | ((byte >> 2) & 4U) | ((byte >> 1) & 2U) | (byte & 1U));
    for (Chip& chip : chips_) {
      const uint16_t out = static_cast<uint16_t>(chip.shift >> 12);
      chip.shift = static_cast<uint16_t>((chip.shift << 4) | carry);
      carry = out;
    }
  }

  void latch_low() {
    if (latch_clocks_ == 0) return;
    execute(latch_clocks_);
    latch_clocks_ = 0;
  }

  void execute(int clocks) {
    ++commands_[clocks > kCommandClocksMax ? 0 : clocks];
    ++generation_;
    const bool after_preactive = preactive_;
    preactive_ = clocks == kPreactive;
    for (Chip& chip : chips_) {
      switch (clocks) {
        case kDataLatch:
          chip.memory[static_cast<size_t>(chip.line * kChannels + chip.channel)] = chip.shift;
          if (++chip.channel == kChannels) {
            chip.channel = 0;
            if (++chip.line >= chip.lines()) chip.line = 0;
          }
          break;
        case kVsync: chip.line = chip.channel = 0; break;
        case kWriteCfg1:
        case kWriteCfg2:
        case kWriteCfg3:
        case kWriteCfg4:
          if (after_preactive) chip.config[static_cast<size_t>(clocks / 2 - 2)] = chip.shift;
          break;
        case kWriteCfg5:
          if (after_preactive) chip.config[4] = chip.shift;
          break;
        case kEnableOutputs: chip.outputs = true; break;
        case kDisableOutputs: chip.outputs = false; break;
        default: break;
      }
    }
  }

  void power(bool high) {
    if (high == powered_) return;
    powered_ = high;
    if (high) {
      sim_time_cancel(power_lost_);
      return;
    }
    lit_.fill(false);
    show_dark();
    // The supply holds the chips up through a short drop; after that they forget everything.
    power_lost_ = sim_time_schedule_in(kHoldUpNs, [this] {
      chips_ = {};
      ++generation_;
      latch_clocks_ = 0;
      preactive_ = false;
    });
  }

  // One run of the grey-scale clock lights the selected line.
  void grey_scale_run(uint32_t pulses) {
    if (!powered_ || pulses == 0) return;
    int line = -1;
    for (int l = 0; l < kLines; ++l) {
      if (kLineCodes[static_cast<size_t>(l)] == latched_) line = l;
    }
    last_run_ns_ = sim_time_now_ns();
    if (!sim_time_is_scheduled(scan_check_)) scan_check_ = sim_time_schedule_in(kScanLostNs, [this] { check_scan(); });
    if (line < 0) {
      // Nothing selected: a line of darkness in the cycle.
      if (++dark_runs_ >= kLines) {
        dark_runs_ = 0;
        show_dark();
      }
      return;
    }
    dark_runs_ = 0;
    if (lit_[static_cast<size_t>(line)]) publish();
    lit_[static_cast<size_t>(line)] = true;
    // The same line from unchanged chips: its pixels are already in place.
    uint64_t& rendered = rendered_[static_cast<size_t>(line)];
    if (rendered == generation_) return;
    rendered = generation_;
    for (int k = 0; k < kSimLedPanelChips; ++k) {
      const Chip& chip = chips_[static_cast<size_t>(k)];
      const int column = line + kLines * (k / 3);
      const int colour = k % 3;
      for (int c = 0; c < kChannels; ++c) {
        const int row = c < 8 ? 15 - c : c - 8;
        const uint16_t pwm = chip.outputs ? chip.memory[static_cast<size_t>(line * kChannels + c)] : 0;
        cycle_[static_cast<size_t>((row * kSimLedPanelWidth + column) * 3 + colour)] = static_cast<uint8_t>(pwm >> 8);
      }
    }
  }

  // A scan cycle is complete: its lines are what the panel shows; lines it did not
  // light are dark. While a frame arrives (2.8 ms) each cycle lights a mix of the old
  // and the new frame, too briefly for the eye.
  void publish() {
    for (int line = 0; line < kLines; ++line) {
      if (lit_[static_cast<size_t>(line)]) continue;
      rendered_[static_cast<size_t>(line)] = 0;
      for (int segment = 0; segment < 3; ++segment) {
        for (int row = 0; row < kSimLedPanelHeight; ++row) {
          std::memset(&cycle_[static_cast<size_t>((row * kSimLedPanelWidth + line + kLines * segment) * 3)], 0, 3);
        }
      }
    }
    lit_.fill(false);
    eye_.lit(cycle_.data());
  }

  void show_dark() {
    cycle_.fill(0);
    rendered_.fill(0);
    eye_.dark();
  }

  void check_scan() {
    if (sim_time_now_ns() - last_run_ns_ >= kScanLostNs) {
      lit_.fill(false);
      show_dark();
      return;
    }
    scan_check_ = sim_time_schedule_at(last_run_ns_ + kScanLostNs, [this] { check_scan(); });
  }

  SimPanel panel_;
  SimPanelEye eye_;  // after panel_, which it shows
  std::array<Chip, kSimLedPanelChips> chips_{};
  std::array<uint32_t, kCommandClocksMax + 1> commands_{};
  int latch_clocks_ = 0;
  bool preactive_ = false;
  bool powered_ = false;
  uint8_t shift_register_ = 0;
  uint8_t latched_ = 0;
  std::array<bool, kLines> lit_{};
  int dark_runs_ = 0;
  uint64_t generation_ = 1;  // counts changes of what the chips hold
  std::array<uint64_t, kLines> rendered_{};  // generation each line's pixels were made from
  std::array<uint8_t, kSimLedPanelWidth * kSimLedPanelHeight * 3> cycle_{};
  uint64_t last_run_ns_ = 0;
  SimEventId scan_check_;
  SimEventId power_lost_;
  int latch_id_ = 0;
  int run_id_ = 0;
  int power_watch_ = 0;
};

LedPanel& led_panel() {
  static LedPanel panel;
  return panel;
}

}  // namespace

void sim_led_panel_attach() { led_panel().attach(); }
void sim_led_panel_detach() { led_panel().detach(); }
const SimPanel& sim_led_panel() { return led_panel().panel(); }

uint16_t sim_led_panel_chip_config(int chip, int reg) {
  return led_panel().chip(chip).config.at(static_cast<size_t>(reg - 1));
}

bool sim_led_panel_chip_outputs_on(int chip) { return led_panel().chip(chip).outputs; }

uint32_t sim_led_panel_commands(int latch_clocks) { return led_panel().commands(latch_clocks); }
