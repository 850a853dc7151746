/*
 * Holds each picture a model lights and shows it on the panel kSimPanelEyeNs later, restarting
 * that delay whenever the picture changes; darkness cancels the pending picture and reaches the
 * panel at once.
 */
#include "platform/sim/board/sim_panel_eye.h"

#include <algorithm>
#include <cstring>

SimPanelEye::SimPanelEye(SimPanel* panel) : panel_(panel), lit_(panel->pixels()) {}

SimPanelEye::~SimPanelEye() { cancel(); }

void SimPanelEye::lit(const uint8_t* pixels, bool torn) {
  if (torn == torn_ && std::memcmp(lit_.data(), pixels, lit_.size()) == 0) return;
  std::memcpy(lit_.data(), pixels, lit_.size());
  torn_ = torn;
  sim_time_cancel(seen_);
  seen_ = sim_time_schedule_in(kSimPanelEyeNs, [this] { sim_panel_show(panel_, lit_.data(), torn_); });
}

void SimPanelEye::dark() {
  std::fill(lit_.begin(), lit_.end(), 0);
  torn_ = false;
  sim_time_cancel(seen_);
  sim_panel_show(panel_, lit_.data());
}

void SimPanelEye::cancel() { sim_time_cancel(seen_); }
