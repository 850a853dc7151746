/*
 * Models TIM5, TIM6 and TIM8 in virtual time without per-tick work. A running counter is derived
 * from its current period's start time and from the PSC and ARR copies taken at the last update,
 * and only the period end and the needed compare points become events. At each period end the
 * model sets flags, reports PWM1 edges to output listeners with their actual times, takes new PSC
 * and ARR values, and, on TIM5 with MMS set to update, fires a GPDMA trigger and TIM8's trigger
 * input. TIM8 runs only as a triggered slave: a trigger fixes when its run ends and reports the
 * channel 4N pulses to run listeners.
 */
#include "platform/sim/chip/sim_tim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/chip/sim_rcc.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"

TIM_TypeDef sim_TIM5;
TIM_TypeDef sim_TIM6;
TIM_TypeDef sim_TIM8;

namespace {

// The board's trigger wiring: TIM5's trigger output.
constexpr int kTim5GpdmaTrigger = 46;
constexpr uint32_t kTim8FromTim5 = TIM_SMCR_TS_ITR8;
// One timer tick at prescaler 0 lasts one CPU clock period.
constexpr double kTickBaseNs = 1e9 / static_cast<double>(kSimCpuClockHz);
constexpr int kChannels = 4;

struct Listeners {
  int next_id = 1;
  // The key is timer * 10 + channel; for example, TIM5 channel 3 is 53. Ids come from one counter
  // for both maps, so sim_tim_unlisten can erase from both.
  std::map<int, std::pair<int, std::function<void(bool, uint64_t)>>> outputs;  // id: (timer * 10 + channel, listener)
  std::map<int, std::pair<int, std::function<void(uint32_t, uint64_t)>>> runs;
};

Listeners& listeners() {
  static Listeners all;
  return all;
}

uint32_t oc_mode(const TIM_TypeDef& r, int channel) {
  // Channels 1 and 2 use CCMR1, channels 3 and 4 use CCMR2. Odd channels use the low byte and even
  // channels are shifted by 8. The three mode bits at 4 + shift are joined by the bit at 16 +
  // shift as mode bit 3.
  const uint32_t ccmr = channel <= 2 ? r.CCMR1.latch : r.CCMR2.latch;
  const uint32_t shift = channel % 2 == 1 ? 0U : 8U;
  return ((ccmr >> (4 + shift)) & 7U) | (((ccmr >> (16 + shift)) & 1U) << 3);
}

// The channel must be 1...4.
uint32_t compare_value(const TIM_TypeDef& r, int channel) {
  const uint32_t values[] = {r.CCR1.latch, r.CCR2.latch, r.CCR3.latch, r.CCR4.latch};
  return values[channel - 1];
}

class TimModel : public SimRegisterModel {
 public:
  // Registers with RCC so that writing reset_bit at reset_offset resets this timer. Only TIM5's
  // four channels and TIM8's CH4N get signal traces; the other pins stay kSimNoSignal.
  TimModel(int number, TIM_TypeDef& regs, uint32_t reset_offset, uint32_t reset_bit, int irq)
      : number_(number), regs_(regs), irq_(irq) {
    std::memset(static_cast<void*>(&regs_), 0, sizeof regs_);
    sim_reg_attach(&regs_, sizeof regs_, this);
    sim_rcc_on_reset(reset_offset, reset_bit, [this] { reset(); });
    const std::string name = "tim" + std::to_string(number);
    if (number == 5) {
      for (int channel = 1; channel <= kChannels; ++channel) {
        pins_[channel - 1] = sim_signal(name + "_ch" + std::to_string(channel), false);
      }
    } else if (number == 8) {
      pin_4n_ = sim_signal(name + "_ch4n", false);
    }
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(TIM_TypeDef, CNT)) return count();
    // TIM8's latch keeps CEN set after a trigger, so the run's end shows only in reads once
    // virtual time passes run_end_ns_.
    if (offset == offsetof(TIM_TypeDef, CR1) && number_ == 8 && sim_time_now_ns() >= run_end_ns_) {
      return latched & ~TIM_CR1_CEN;  // the one-pulse run is over
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(TIM_TypeDef, CR1):
        // TIM8 runs only on its trigger (slave mode).
        if ((value & TIM_CR1_CEN) && !(latched & TIM_CR1_CEN) && number_ != 8) start(value);
        if (!(value & TIM_CR1_CEN) && (latched & TIM_CR1_CEN)) stop();
        return value;
      case offsetof(TIM_TypeDef, SR): {
        // Written ones keep a flag and written zeros clear it, so a write can never set a flag.
        // For example, latched 0x3 written with 0x2 gives 0x2.
        const uint32_t flags = latched & value;  // written zeros clear
        regs_.SR.latch = flags;
        update_irq();
        return flags;
      }
      case offsetof(TIM_TypeDef, DIER):
        regs_.DIER.latch = value;
        update_irq();
        // Enabling a compare interrupt mid-period schedules that compare if it still lies ahead.
        schedule_compares();
        return value;
      case offsetof(TIM_TypeDef, EGR):
        // UG takes the new PSC and ARR at once and restarts the period from now, which brings a
        // running count back to 0. EGR reads back 0.
        if (value & TIM_EGR_UG) {
          load_preloads();
          period_start_ns_ = sim_time_now_ns();
          if (running_) schedule_period();
        }
        return 0;
      default: return value;
    }
  }

  // A trigger on an internal input: in trigger mode, the counter starts.
  void trigger(uint32_t input) {
    const uint32_t smcr = regs_.SMCR.latch;
    // Only trigger mode with the matching TS input reacts.
    if ((smcr & TIM_SMCR_SMS_Msk) != TIM_SMCR_SMS_TRIGGER || (smcr & TIM_SMCR_TS_Msk) != input) return;
    const uint64_t now = sim_time_now_ns();
    // A trigger during a run that has not ended is ignored.
    if ((regs_.CR1.latch & TIM_CR1_CEN) && now < run_end_ns_) return;
    regs_.CR1.latch |= TIM_CR1_CEN;
    load_preloads();
    const uint64_t period = period_ns();
    // In one-pulse mode a run lasts RCR + 1 periods. For example, RCR 2 gives three periods. The
    // run is modelled only by its end time and the listeners' report; no period events are
    // scheduled for it.
    const uint32_t periods = (regs_.CR1.latch & TIM_CR1_OPM) ? regs_.RCR.latch + 1 : 1;
    run_end_ns_ = now + period * periods;
    // A pulse count of 0 tells run listeners that channel 4N gives no pulses.
    const uint32_t pulses = complementary_pulses(4) ? periods : 0;
    trace_run(now, pulses, period);
    for (const auto& [id, entry] : listeners().runs) {
      if (entry.first == number_) entry.second(pulses, period);
    }
  }

 private:
  double tick_ns() const { return kTickBaseNs * static_cast<double>(psc_ + 1); }
  // A period is (ARR + 1) ticks, rounded to nanoseconds.
  uint64_t period_ns() const { return static_cast<uint64_t>(tick_ns() * static_cast<double>(arr_ + 1) + 0.5); }
  uint64_t at_count(uint32_t count) const {
    return period_start_ns_ + static_cast<uint64_t>(tick_ns() * static_cast<double>(count) + 0.5);
  }

  uint32_t count() const {
    if (!running_) return regs_.CNT.latch;
    const uint64_t elapsed = sim_time_now_ns() - period_start_ns_;
    // Elapsed ticks wrap at ARR + 1. A stopped counter returns the CNT that stop() stored.
    return static_cast<uint32_t>(static_cast<double>(elapsed) / tick_ns()) % (arr_ + 1);
  }

  void load_preloads() {
    psc_ = regs_.PSC.latch;
    arr_ = regs_.ARR.latch;
  }

  // Channel 4N pulses a period: PWM mode 1 with a compare inside the period, the
  // complementary output and the main output enabled.
  bool complementary_pulses(int channel) const {
    const uint32_t compare = compare_value(regs_, channel);
    // CCER bit 4 * (channel - 1) + 2 is the complementary output enable, and MOE must also be set.
    return oc_mode(regs_, channel) == TIM_OCMODE_PWM1 && compare > 0 && compare <= arr_ &&
           (regs_.CCER.latch & (1UL << (4 * (channel - 1) + 2))) && (regs_.BDTR.latch & TIM_BDTR_MOE);
  }

  bool output_enabled(int channel) const {
    return (regs_.CCER.latch & (1UL << (4 * (channel - 1)))) && (regs_.BDTR.latch & TIM_BDTR_MOE);
  }

  bool active_low(int channel) const { return regs_.CCER.latch & (1UL << (4 * (channel - 1) + 1)); }

  void output(int channel, bool active, uint64_t at_ns) {
    if (!output_enabled(channel)) return;
    // A set polarity bit inverts the level sent to listeners.
    const bool level = active != active_low(channel);
    for (const auto& [id, entry] : listeners().outputs) {
      if (entry.first == number_ * 10 + channel) entry.second(level, at_ns);
    }
  }

  void start(uint32_t cr1) {
    regs_.CR1.latch = cr1;
    running_ = true;
    load_preloads();
    // Moves the period start back by CNT ticks so the count continues from a written CNT; for
    // example, CNT 50 puts the start 50 ticks in the past.
    period_start_ns_ = sim_time_now_ns() - static_cast<uint64_t>(tick_ns() * regs_.CNT.latch);
    schedule_period();
  }

  void stop() {
    // Saving the derived count lets a later start resume from it.
    regs_.CNT.latch = count();
    running_ = false;
    sim_time_cancel(update_);
    for (auto& event : compare_) sim_time_cancel(event);
  }

  void reset() {
    // Stops all events, zeroes the registers and clears any pending interrupt.
    stop();
    std::memset(static_cast<void*>(&regs_), 0, sizeof regs_);
    psc_ = arr_ = 0;
    run_end_ns_ = 0;
    sim_irq_clear_pending(irq_);
  }

  void schedule_period() {
    // Cancelling first keeps a restart through UG from leaving two update events.
    sim_time_cancel(update_);
    update_ = sim_time_schedule_at(period_start_ns_ + period_ns(), [this] { update_event(); });
    schedule_compares();
    trace_period();
  }

  // For a signal trace, the PWM outputs' edges of the period now starting, told ahead
  // (the trace takes no change behind the clock; listeners hear them at its end).
  void trace_period() {
    for (int channel = 1; channel <= kChannels; ++channel) {
      const SimSignalId pin = pins_[channel - 1];
      const uint32_t compare = compare_value(regs_, channel);
      if (!sim_signal_recorded(pin) || !output_enabled(channel) || oc_mode(regs_, channel) != TIM_OCMODE_PWM1 ||
          compare == 0 || compare > arr_) {
        continue;
      }
      // A change earlier than now cannot be traced, so the rise moves to now when the period began
      // in the past.
      const uint64_t start = std::max(period_start_ns_, sim_time_now_ns());
      sim_signal_set(pin, start, !active_low(channel));
      sim_signal_set(pin, std::max(start, at_count(compare)), active_low(channel));
    }
  }

  // The pulses of a one-pulse run on channel 4N, for a signal trace: the complementary
  // output is inactive while the reference is active (inverted by CC4NP), and rests at a
  // stopped counter's level after the run.
  void trace_run(uint64_t start, uint32_t pulses, uint64_t period) const {
    if (pulses == 0 || !sim_signal_recorded(pin_4n_)) return;
    const bool inverted = regs_.CCER.latch & TIM_CCER_CC4NP;
    const auto compare_ns = static_cast<uint64_t>(tick_ns() * compare_value(regs_, 4) + 0.5);
    for (uint32_t pulse = 0; pulse < pulses; ++pulse) {
      // Each pulse drives the line to the level given by CC4NP at the period start and to the
      // opposite level at the compare point.
      const uint64_t at = start + pulse * period;
      sim_signal_set(pin_4n_, at, inverted);
      sim_signal_set(pin_4n_, at + compare_ns, !inverted);
    }
    // After the last period, the line rests at the CC4NP level.
    sim_signal_set(pin_4n_, start + pulses * period, inverted);
  }

  // Compare points of this period that someone needs and that lie ahead.
  void schedule_compares() {
    if (!running_) return;
    for (int channel = 1; channel <= kChannels; ++channel) {
      SimEventId& event = compare_[channel - 1];
      const bool interrupt = regs_.DIER.latch & (1UL << channel);
      if (!interrupt || sim_time_is_scheduled(event)) continue;  // the cheap test first: asked every period
      const uint32_t compare = compare_value(regs_, channel);
      // A compare above ARR is never reached in the period.
      if (compare > arr_) continue;
      const uint64_t at = at_count(compare);
      // Compare points already passed, such as after a start from a CNT beyond them, wait for the
      // next period.
      if (at < sim_time_now_ns()) continue;
      // The event stays scheduled until it fires or is cancelled. That is what the is_scheduled
      // test relies on, since this runs every period and on each DIER write.
      event = sim_time_schedule_at(at, [this, channel] { compare_event(channel); });
    }
  }

  void compare_event(int channel) {
    regs_.SR.latch |= 1UL << channel;
    update_irq();
  }

  // The period ends. A PWM output's edge at its compare point is told now, with the
  // time it happened: nothing in between depends on it, and a line costs one event.
  void update_event() {
    // Keeps the ended period's start so its compare edge can be given its actual time.
    const uint64_t ended = period_start_ns_;
    period_start_ns_ += period_ns();
    for (int channel = 1; channel <= kChannels; ++channel) {
      const uint32_t compare = compare_value(regs_, channel);
      if (oc_mode(regs_, channel) != TIM_OCMODE_PWM1 || compare == 0 || compare > arr_) continue;
      // Channels without a compare interrupt have no compare event, so their flag is set here, at
      // the period's end.
      if (!(regs_.DIER.latch & (1UL << channel))) regs_.SR.latch |= 1UL << channel;
      // The fall at the compare point and the rise at the new period's start are reported
      // together, each with its own time.
      output(channel, false, ended + static_cast<uint64_t>(tick_ns() * compare + 0.5));
      output(channel, true, period_start_ns_);
    }
    // PSC and ARR are taken only after the period end was computed with the old values, so values
    // written mid-period take effect from the next period.
    load_preloads();
    regs_.SR.latch |= TIM_SR_UIF;
    update_irq();
    // Only TIM5 acts on its trigger output.
    if ((regs_.CR2.latch & TIM_CR2_MMS_Msk) == TIM_CR2_MMS_UPDATE) trigger_output();
    if (regs_.CR1.latch & TIM_CR1_OPM) {
      // One pulse: the counter stops at the update, back at 0.
      stop();
      regs_.CNT.latch = 0;
      regs_.CR1.latch &= ~TIM_CR1_CEN;
      return;
    }
    schedule_period();
  }

  void trigger_output();

  void update_irq() {
    // Only the low eight bits of SR and DIER are checked, and nothing here clears the pending
    // interrupt.
    if (regs_.SR.latch & regs_.DIER.latch & 0xFFU) sim_irq_set_pending(irq_);
  }

  int number_;
  TIM_TypeDef& regs_;
  int irq_;
  bool running_ = false;
  uint32_t psc_ = 0;
  uint32_t arr_ = 0;
  uint64_t period_start_ns_ = 0;
  uint64_t run_end_ns_ = 0;
  SimEventId update_;
  SimEventId compare_[kChannels];
  SimSignalId pins_[kChannels] = {kSimNoSignal, kSimNoSignal, kSimNoSignal, kSimNoSignal};
  SimSignalId pin_4n_ = kSimNoSignal;
};

struct Timers {
  TimModel tim5{5, sim_TIM5, offsetof(RCC_TypeDef, APB1RSTR1), 1UL << 3, TIM5_IRQn};
  TimModel tim6{6, sim_TIM6, offsetof(RCC_TypeDef, APB1RSTR1), 1UL << 4, TIM6_IRQn};
  TimModel tim8{8, sim_TIM8, offsetof(RCC_TypeDef, APB2RSTR), 1UL << 13, TIM8_CC_IRQn};
};

Timers& timers() {
  static Timers all;
  return all;
}
[[maybe_unused]] Timers& g_timers = timers();

// Defined after Timers so that it can reach TIM8 through timers().
void TimModel::trigger_output() {
  if (number_ != 5) return;
  sim_gpdma_trigger(kTim5GpdmaTrigger);
  timers().tim8.trigger(kTim8FromTim5);
}

}  // namespace

// The returned id is later passed to sim_tim_unlisten. Listeners hear an edge at the end of its
// period, stamped with the time it happened.
int sim_tim_on_output(int timer, int channel, std::function<void(bool level, uint64_t at_ns)> listener) {
  Listeners& all = listeners();
  const int id = all.next_id++;
  all.outputs.emplace(id, std::make_pair(timer * 10 + channel, std::move(listener)));
  return id;
}

int sim_tim_on_run(int timer, std::function<void(uint32_t pulses, uint64_t period_ns)> listener) {
  Listeners& all = listeners();
  const int id = all.next_id++;
  all.runs.emplace(id, std::make_pair(timer, std::move(listener)));
  return id;
}

// An id lives in only one of the two maps, so erasing it from the other does nothing.
void sim_tim_unlisten(int id) {
  listeners().outputs.erase(id);
  listeners().runs.erase(id);
}
