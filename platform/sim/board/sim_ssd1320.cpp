#include "platform/sim/board/sim_ssd1320.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "platform/sim/board/sim_panel_eye.h"
#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/wiring/sim_spi_bus.h"
#include "platform/sim/sim_background.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_violation.h"

namespace {

constexpr int kSpiBus = 1;
constexpr SimGpioPin kChipSelect = {0, 6};    // PA6
constexpr SimGpioPin kDataCommand = {2, 4};   // PC4
constexpr SimGpioPin kSupplyEnable = {2, 0};  // PC0
constexpr SimGpioPin kFrameSignal = {2, 5};   // PC5

constexpr int kRamColumns = 80;  // bytes a row: two pixels each
constexpr int kRamRows = 160;    // also the number of common outputs
constexpr int kSegments = 160;
constexpr int kMinMultiplex = 15;  // 16 lines
constexpr int kLevels = 16;
constexpr uint64_t kRefreshNs = 1000000000 / kSimSsd1320RefreshHz;
constexpr uint64_t kFrameSignalHighNs = kRefreshNs / 2;
// A person sees the panel's light through the usual display gamma.
constexpr double kGamma = 2.2;

// The glass is the module's: its 80 lines are wired to common outputs 120 to 159 and
// then 0 to 39, its 160 columns to the segment outputs from SEG159 down to SEG0. Nothing
// in the controller's description says so; the module maker's settings (display offset
// 120, segment re-map, normal scan direction) are what light it upright, so this is the
// wiring they are made for. Any other settings show the picture shifted or mirrored.
constexpr int kGlassFirstCom = 120;
int glass_common(int line) { return (line + kGlassFirstCom) % kRamRows; }
int glass_segment(int column) { return kSegments - 1 - column; }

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
  Ssd1320() : panel_("back", kSimSsd1320Width, kSimSsd1320Height, SimPanelFormat::L8), eye_(&panel_) {
    linear_grey_scale();
    ram_.fill(0);
    sim_spi_attach(kSpiBus, this, kChipSelect, kDataCommand);
    state_.supply_on = sim_gpio_level(kSupplyEnable.port, kSupplyEnable.pin);
    supply_watch_ = sim_gpio_watch(kSupplyEnable.port, kSupplyEnable.pin, [this](bool level) { supply(level); });
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    sim_panel_attach(&panel_);
  }

  ~Ssd1320() override {
    sim_time_cancel(frame_end_);
    sim_time_cancel(frame_signal_fall_);
    eye_.cancel();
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
    burst_open_ = false;
  }

  uint32_t spi_frame(uint32_t mosi, bool data_command) override {
    const auto byte = static_cast<uint8_t>(mosi);
    scan_until_now();
    if (data_command) {
      write_ram(byte);
    } else {
      burst_open_ = false;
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

  // A parameter outside the range the controller documents: what the part makes of it
  // is not said, so it is refused and the setting left as it was.
  bool in_range(uint8_t value, int low, int high, const char* what) {
    if (value >= low && value <= high) return true;
    sim_violation("ssd1320", std::string(what) + " " + std::to_string(value) + " outside " + std::to_string(low) +
                                 " to " + std::to_string(high));
    return false;
  }

  void execute() {
    const uint8_t* p = command_.data() + 1;
    switch (command_[0]) {
      case 0x20: vertical_addressing_ = (p[0] & 1U) != 0; break;
      case 0x21:
        if (!in_range(p[0], 0, kRamColumns - 1, "column start") || !in_range(p[1], 0, kRamColumns - 1, "column end")) {
          break;
        }
        column_start_ = p[0];
        column_end_ = p[1];
        column_ = column_start_;
        break;
      case 0x22:
        if (!in_range(p[0], 0, kRamRows - 1, "row start") || !in_range(p[1], 0, kRamRows - 1, "row end")) break;
        row_start_ = p[0];
        row_end_ = p[1];
        row_ = row_start_;
        break;
      case 0x81: state_.contrast = p[0]; break;
      case 0xA0: case 0xA1: segment_remap_ = (command_[0] & 1U) != 0; break;
      case 0xA2:
        if (in_range(p[0], 0, kRamRows - 1, "display start line")) start_line_ = p[0];
        break;
      case 0xA4: case 0xA5: entire_display_ = command_[0] == 0xA5; break;
      case 0xA6: case 0xA7: inverse_ = command_[0] == 0xA7; break;
      case 0xA8:
        if (in_range(p[0], kMinMultiplex, kRamRows - 1, "multiplex ratio")) multiplex_ = p[0];
        break;
      case 0xAE: case 0xAF: display(command_[0] == 0xAF); break;
      case 0xBE:
        for (int level = 1; level < kLevels; ++level) state_.grey_scale[level] = p[level - 1] & 0x3FU;
        break;
      case 0xBF: linear_grey_scale(); break;
      case 0xC0: case 0xC8: com_remap_ = (command_[0] & 0x08U) != 0; break;
      case 0xD3:
        if (in_range(p[0], 0, kRamRows - 1, "display offset")) display_offset_ = p[0];
        break;
      default: break;  // analogue settings and the pin configuration: nothing a picture shows
    }
    frames_to_render_ = 2;
  }

  // --- the memory ---

  // The scan line that shows a memory row, or -1.
  int line_of_row(int row) const {
    const int line = (row - start_line_ + kRamRows) % kRamRows;
    return line < lines() ? line : -1;
  }

  void write_ram(uint8_t byte) {
    if (!burst_open_) {
      burst_open_ = true;
      ++burst_;
    }
    uint8_t& cell = ram_[static_cast<size_t>(row_ * kRamColumns + column_)];
    if (cell != byte) {
      cell = byte;
      changed_by_[static_cast<size_t>(row_)] = burst_;
      frames_to_render_ = 2;
      // The glass took this row's line before the write: the frame shows the row as it was.
      const int line = line_of_row(row_);
      const bool already = std::find(overtaken_.begin(), overtaken_.end(), burst_) != overtaken_.end();
      if (scanning() && line >= 0 && line < lines_scanned_ && !already) overtaken_.push_back(burst_);
    }
    ++burst_bytes_;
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

  // --- the scan ---
  //
  // While the display is on the controller scans multiplex-ratio + 1 lines a frame, each
  // in its share of the frame period, and raises FR at the start of each frame. Line r
  // shows memory row (r + display start line) % 160 and is driven on common output
  // (r + display offset) % 160, or ((lines - 1 - r) + display offset) % 160 when the scan
  // direction is re-mapped (C8: from COM[N-1] down to COM0). The segment drivers take a
  // line's row from memory when its share of the frame ends and light it for the next
  // share: a frame written from FR's rising edge faster than the scan (a fast writer)
  // is in that frame, one written later is overtaken part way and the frame shows part
  // of the old picture and part of the new: torn, as the glass would show it.

  int lines() const { return multiplex_ + 1; }
  bool scanning() const { return state_.display_on; }

  // Takes every line whose share of the frame has ended by now.
  void scan_until_now() {
    if (!scanning()) return;
    const uint64_t elapsed = sim_time_now_ns() - frame_start_ns_;
    const auto due = static_cast<int>(std::min<uint64_t>(elapsed * static_cast<uint64_t>(lines()) / kRefreshNs,
                                                         static_cast<uint64_t>(lines())));
    for (; lines_scanned_ < due; ++lines_scanned_) {
      const auto line = static_cast<size_t>(lines_scanned_);
      const int row = (lines_scanned_ + start_line_) % kRamRows;
      std::copy_n(ram_.begin() + row * kRamColumns, kRamColumns, scanned_[line].begin());
      scanned_from_[line] = changed_by_[static_cast<size_t>(row)];
      scanned_lit_[line] = state_.supply_on;
    }
  }

  void display(bool on) {
    if (on == state_.display_on) return;
    state_.display_on = on;
    if (on) {
      frame_start();
      return;
    }
    sim_time_cancel(frame_end_);
    sim_time_cancel(frame_signal_fall_);
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    eye_.dark();
  }

  void supply(bool on) {
    scan_until_now();
    state_.supply_on = on;
    frames_to_render_ = 2;
    if (!on) eye_.dark();
  }

  void frame_start() {
    ++state_.refreshes;
    frame_start_ns_ = sim_time_now_ns();
    lines_scanned_ = 0;
    overtaken_.clear();
    frame_end_ = sim_time_schedule_background_at(frame_start_ns_ + kRefreshNs, [this] { frame_end(); });
    frame_signal_fall_ = sim_time_schedule_background_at(frame_start_ns_ + kFrameSignalHighNs, [] {
      sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::Low);
    });
    sim_gpio_drive(kFrameSignal.port, kFrameSignal.pin, SimGpioDrive::High);
  }

  void frame_end() {
    scan_until_now();
    if (frames_to_render_ > 0) {
      --frames_to_render_;
      show_frame();
    }
    frame_start();
  }

  // Torn: the frame shows a write's new rows in some lines while the scan took others
  // before the same write changed them, or shows part of a write still going on.
  bool torn() const {
    for (int line = 0; line < lines(); ++line) {
      const uint64_t from = scanned_from_[static_cast<size_t>(line)];
      if (from == 0) continue;
      if (burst_open_ && from == burst_) return true;
      if (std::find(overtaken_.begin(), overtaken_.end(), from) != overtaken_.end()) return true;
    }
    return false;
  }

  // The frame the glass lit, as a person sees it: each pixel's grey level through the
  // grey-scale table and the contrast.
  void show_frame() {
    std::array<uint8_t, kLevels> shade{};
    for (int level = 1; level < kLevels; ++level) {
      const double light = (state_.grey_scale[level] + 1) / 64.0 * (state_.contrast + 1) / 256.0;
      shade[static_cast<size_t>(level)] = static_cast<uint8_t>(std::lround(255.0 * std::pow(light, 1.0 / kGamma)));
    }
    std::array<uint8_t, kSimSsd1320Width * kSimSsd1320Height> image{};
    for (int y = 0; y < kSimSsd1320Height; ++y) {
      const int line = line_on_common(glass_common(y));
      if (line < 0 || !scanned_lit_[static_cast<size_t>(line)]) continue;
      const std::array<uint8_t, kRamColumns>& row = scanned_[static_cast<size_t>(line)];
      for (int x = 0; x < kSimSsd1320Width; ++x) {
        int level = kLevels - 1;
        if (!entire_display_) {
          const int segment = glass_segment(x);
          const int pixel = segment_remap_ ? kSegments - 1 - segment : segment;
          const uint8_t pair = row[static_cast<size_t>(pixel / 2)];
          level = pixel % 2 == 0 ? pair & 0x0F : pair >> 4;
          if (inverse_) level = kLevels - 1 - level;
        }
        image[static_cast<size_t>(y * kSimSsd1320Width + x)] = shade[static_cast<size_t>(level)];
      }
    }
    eye_.lit(image.data(), torn());
  }

  // The scan line driven on a common output, or -1 when the scan does not reach it.
  int line_on_common(int common) const {
    const int step = (common - display_offset_ + kRamRows) % kRamRows;
    if (step >= lines()) return -1;
    return com_remap_ ? lines() - 1 - step : step;
  }

  SimPanel panel_;
  SimPanelEye eye_;  // after panel_, which it shows
  SimSsd1320State state_;
  std::array<uint8_t, kRamColumns * kRamRows> ram_{};
  std::array<uint64_t, kRamRows> changed_by_{};  // the write burst that last changed each row (0: none)
  std::array<uint8_t, kLevels> command_{};
  int command_length_ = 0;
  int pending_parameters_ = 0;
  bool vertical_addressing_ = false;
  int column_start_ = 0, column_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
  int column_ = 0, row_ = 0;
  bool segment_remap_ = false, com_remap_ = false, entire_display_ = false, inverse_ = false;
  int start_line_ = 0, display_offset_ = 0, multiplex_ = kRamRows - 1;
  uint64_t burst_bytes_ = 0;
  uint64_t burst_ = 0;  // counts write bursts: data bytes between commands or selections
  bool burst_open_ = false;
  // The frame being scanned: the lines taken so far, each with the row's bytes, the
  // burst that had last changed it and whether the glass had its supply.
  uint64_t frame_start_ns_ = 0;
  int lines_scanned_ = 0;
  std::array<std::array<uint8_t, kRamColumns>, kRamRows> scanned_{};
  std::array<uint64_t, kRamRows> scanned_from_{};
  std::array<bool, kRamRows> scanned_lit_{};
  std::vector<uint64_t> overtaken_;  // bursts that changed a row after its line was taken
  int frames_to_render_ = 0;  // frames that may differ from the last one shown
  int supply_watch_ = 0;
  SimEventId frame_end_;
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
