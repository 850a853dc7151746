#include "platform/sim/board/sim_ssd1320.h"

#include <array>
#include <cmath>
#include <memory>

#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/wiring/sim_spi_bus.h"
#include "platform/sim/sim_background.h"
#include "platform/sim/sim_time.h"

namespace {

constexpr int kSpiBus = 1;
constexpr SimGpioPin kChipSelect = {0, 6};    // PA6
constexpr SimGpioPin kDataCommand = {2, 4};   // PC4
constexpr SimGpioPin kSupplyEnable = {2, 0};  // PC0
constexpr SimGpioPin kFrameSignal = {2, 5};   // PC5

constexpr int kRamColumns = 80;  // bytes a row: two pixels each
constexpr int kRamRows = 160;
constexpr int kLevels = 16;
constexpr uint64_t kRefreshNs = 1000000000 / kSimSsd1320RefreshHz;
constexpr uint64_t kFrameSignalHighNs = kRefreshNs / 2;
// The glass's first line is wired to common output 120 (the last 40 and the first 40 of
// the 160 outputs), which the display offset 120 brings to the first scan line.
constexpr int kPanelFirstCom = 120;
// A person sees the panel's light through the usual display gamma.
constexpr double kGamma = 2.2;

// Parameter bytes that follow each command byte the controller knows.
int parameter_count(uint8_t command) {
  switch (command) {
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3: case 0xD5: case 0xD9: case 0xDA:
    case 0xDB: case 0xFD:
      return 1;
    case 0x21: case 0x22: return 2;
    case 0xD8: return 3;
    case 0xBE: return kLevels - 1;
    case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAE: case 0xAF: case 0xBF: case 0xC0:
    case 0xC8: case 0xE3:
      return 0;
    default: return -1;
  }
}

class Ssd1320 : public SimSpiDevice {
 public:
  Ssd1320() : panel_("back", kSimSsd1320Width, kSimSsd1320Height, SimPanelFormat::L8) {
    linear_grey_scale();
    ram_.fill(0);
    sim_spi_attach(kSpiBus, this, kChipSelect, kDataCommand);
    state_.supply_on = sim_gpio_level(kSupplyEnable.port, kSupplyEnable.pin);
    supply_watch_ = sim_gpio_watch(kSupplyEnable.port, kSupplyEnable.pin, [this](bool level) {
      state_.supply_on = level;
      light();
    });
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    sim_panel_attach(&panel_);
  }

  ~Ssd1320() override {
    sim_time_cancel(refresh_);
    sim_time_cancel(frame_signal_fall_);
    sim_panel_detach(&panel_);
    sim_gpio_unwatch(supply_watch_);
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Released);
    sim_spi_detach(kSpiBus, this);
  }

  void spi_select(bool selected) override {
    if (!selected && burst_bytes_ != 0) {
      ++state_.frames_written;
      burst_bytes_ = 0;
    }
  }

  uint32_t spi_frame(uint32_t mosi, bool data_command) override {
    const auto byte = static_cast<uint8_t>(mosi);
    if (data_command) {
      write_ram(byte);
    } else {
      command_byte(byte);
    }
    return 0;
  }

  const SimSsd1320State& state() const { return state_; }
  const SimPanel& panel() const { return panel_; }

 private:
  void linear_grey_scale() {
    for (int level = 0; level < kLevels; ++level) state_.grey_scale[level] = static_cast<uint8_t>(level * 63 / 15);
  }

  void command_byte(uint8_t byte) {
    state_.commands.push_back(byte);
    if (pending_parameters_ > 0) {
      command_[command_length_++] = byte;
      if (--pending_parameters_ == 0) execute();
      return;
    }
    const int parameters = parameter_count(byte);
    if (parameters < 0) {
      ++state_.unknown_bytes;
      return;
    }
    command_[0] = byte;
    command_length_ = 1;
    pending_parameters_ = parameters;
    if (parameters == 0) execute();
  }

  void execute() {
    const uint8_t* p = command_.data() + 1;
    switch (command_[0]) {
      case 0x20: vertical_addressing_ = (p[0] & 1U) != 0; break;
      case 0x21:
        column_start_ = p[0] % kRamColumns;
        column_end_ = p[1] % kRamColumns;
        column_ = column_start_;
        break;
      case 0x22:
        row_start_ = p[0] % kRamRows;
        row_end_ = p[1] % kRamRows;
        row_ = row_start_;
        break;
      case 0x81: state_.contrast = p[0]; break;
      case 0xA0: case 0xA1: segment_remap_ = command_[0] == 0xA1; break;
      case 0xA2: start_line_ = p[0] % kRamRows; break;
      case 0xA4: case 0xA5: entire_display_ = command_[0] == 0xA5; break;
      case 0xA6: case 0xA7: inverse_ = command_[0] == 0xA7; break;
      case 0xA8: multiplex_ = p[0] % kRamRows; break;
      case 0xAE: case 0xAF: display(command_[0] == 0xAF); break;
      case 0xBE:
        for (int level = 1; level < kLevels; ++level) state_.grey_scale[level] = p[level - 1] & 0x3FU;
        break;
      case 0xBF: linear_grey_scale(); break;
      case 0xC0: case 0xC8: com_remap_ = command_[0] == 0xC8; break;
      case 0xD3: display_offset_ = p[0] % kRamRows; break;
      default: break;  // analogue settings: they change nothing a picture shows
    }
    changed_ = true;
  }

  void write_ram(uint8_t byte) {
    ram_[static_cast<size_t>(row_ * kRamColumns + column_)] = byte;
    ++burst_bytes_;
    changed_ = true;
    if (vertical_addressing_) {
      if (row_ != row_end_) {
        row_ = (row_ + 1) % kRamRows;
        return;
      }
      row_ = row_start_;
      column_ = column_ == column_end_ ? column_start_ : (column_ + 1) % kRamColumns;
    } else {
      if (column_ != column_end_) {
        column_ = (column_ + 1) % kRamColumns;
        return;
      }
      column_ = column_start_;
      row_ = row_ == row_end_ ? row_start_ : (row_ + 1) % kRamRows;
    }
  }

  void display(bool on) {
    if (on == state_.display_on) return;
    state_.display_on = on;
    if (on) {
      refresh_ = sim_time_schedule_background_at(sim_time_now_ns() + kRefreshNs, [this] { refresh(); });
    } else {
      sim_time_cancel(refresh_);
      sim_time_cancel(frame_signal_fall_);
      sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    }
    light();
  }

  // The start of a refresh: FR rises, and the panel lights what the memory holds now.
  void refresh() {
    ++state_.refreshes;
    refresh_ = sim_time_schedule_background_at(sim_time_now_ns() + kRefreshNs, [this] { refresh(); });
    frame_signal_fall_ = sim_time_schedule_background_at(sim_time_now_ns() + kFrameSignalHighNs, [] {
      sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    });
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::High);
    if (changed_) light();
  }

  // What the glass shows now: dark without supply or display, else the memory's picture.
  void light() {
    changed_ = false;
    std::array<uint8_t, kSimSsd1320Width * kSimSsd1320Height> image{};
    if (state_.display_on && state_.supply_on) {
      std::array<uint8_t, kLevels> shade{};
      for (int level = 1; level < kLevels; ++level) {
        const double light = (state_.grey_scale[level] + 1) / 64.0 * (state_.contrast + 1) / 256.0;
        shade[level] = static_cast<uint8_t>(std::lround(255.0 * std::pow(light, 1.0 / kGamma)));
      }
      for (int y = 0; y < kSimSsd1320Height; ++y) {
        const int ram_row = row_shown(y);
        for (int x = 0; x < kSimSsd1320Width; ++x) {
          int level = 0;
          if (entire_display_) {
            level = kLevels - 1;
          } else if (ram_row >= 0) {
            const int segment = segment_remap_ ? x : kSimSsd1320Width - 1 - x;
            const uint8_t pair = ram_[static_cast<size_t>(ram_row * kRamColumns + segment / 2)];
            level = segment % 2 == 0 ? pair & 0x0F : pair >> 4;
            if (inverse_) level = kLevels - 1 - level;
          }
          image[static_cast<size_t>(y * kSimSsd1320Width + x)] = shade[static_cast<size_t>(level)];
        }
      }
    }
    sim_panel_show(&panel_, image.data());
  }

  // The memory row a line of the glass shows, or -1 when no scan line reaches it.
  int row_shown(int y) const {
    int com = (y + kPanelFirstCom) % kRamRows;
    if (com_remap_) com = kRamRows - 1 - com;
    const int scan_line = (com - display_offset_ + kRamRows) % kRamRows;
    if (scan_line > multiplex_) return -1;
    return (scan_line + start_line_) % kRamRows;
  }

  SimPanel panel_;
  SimSsd1320State state_;
  std::array<uint8_t, kRamColumns * kRamRows> ram_{};
  std::array<uint8_t, kLevels> command_{};
  int command_length_ = 0;
  int pending_parameters_ = 0;
  bool vertical_addressing_ = false;
  int column_start_ = 0, column_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
  int column_ = 0, row_ = 0;
  bool segment_remap_ = false, com_remap_ = false, entire_display_ = false, inverse_ = false;
  int start_line_ = 0, display_offset_ = 0, multiplex_ = kRamRows - 1;
  uint64_t burst_bytes_ = 0;
  bool changed_ = false;
  int supply_watch_ = 0;
  SimEventId refresh_;
  SimEventId frame_signal_fall_;
};

std::unique_ptr<Ssd1320>& chip() {
  static std::unique_ptr<Ssd1320> model;
  return model;
}

const SimSsd1320State kNoState;

}  // namespace

void sim_ssd1320_attach() {
  chip().reset();
  chip() = std::make_unique<Ssd1320>();
}

void sim_ssd1320_detach() { chip().reset(); }

bool sim_ssd1320_attached() { return chip() != nullptr; }

const SimSsd1320State& sim_ssd1320_state() { return chip() ? chip()->state() : kNoState; }

const SimPanel* sim_ssd1320_panel() { return chip() ? &chip()->panel() : nullptr; }
