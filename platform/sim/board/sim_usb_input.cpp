// The USB-C input: plug state, VBUS and the source's current limit, with watchers.
#include "platform/sim/board/sim_usb_input.h"

#include <map>
#include <utility>

#include "platform/sim/sim_time.h"

namespace {

// One shared state reached through input(). next_id numbers both watcher maps, so an id is never
// in both and sim_usb_unwatch may erase from each.
struct UsbInput {
  bool plugged = false;
  uint32_t voltage_mv = kSimUsbDefaultVoltageMv;
  uint32_t current_limit_ma = kSimUsbDefaultCurrentMa;
  double draw_ma = 0;
  int next_id = 1;
  std::map<int, SimUsbWatcher> watchers;
  std::map<int, SimUsbDrawWatcher> draw_watchers;

  // A watcher added during the loop is not called this time; one removed during it still is.
  void changed() {
    // A watcher may add or remove watchers: call a copy.
    const auto watchers_now = watchers;
    for (const auto& [id, watcher] : watchers_now) watcher(plugged);
  }
};

UsbInput& input() {
  static UsbInput usb;
  return usb;
}

}  // namespace

void sim_usb_set_plugged(bool plugged) {
  UsbInput& usb = input();
  if (usb.plugged == plugged) return;
  usb.plugged = plugged;
  // Plugging resets VBUS and the limit, so a contract from an earlier plug never carries over.
  // Pulling keeps them, but the getters report 0.
  if (plugged) {
    usb.voltage_mv = kSimUsbDefaultVoltageMv;
    usb.current_limit_ma = kSimUsbDefaultCurrentMa;
  }
  usb.changed();
}

void sim_usb_plug_at(uint64_t at_ns, bool plugged) {
  sim_time_schedule_at(at_ns, [plugged] { sim_usb_set_plugged(plugged); });
}

bool sim_usb_plugged() { return input().plugged; }

void sim_usb_set_input(uint32_t voltage_mv, uint32_t current_limit_ma) {
  UsbInput& usb = input();
  // Setting the same pair again calls no watcher.
  if (usb.voltage_mv == voltage_mv && usb.current_limit_ma == current_limit_ma) return;
  usb.voltage_mv = voltage_mv;
  usb.current_limit_ma = current_limit_ma;
  usb.changed();
}

uint32_t sim_usb_voltage_mv() { return input().plugged ? input().voltage_mv : 0; }
uint32_t sim_usb_current_limit_ma() { return input().plugged ? input().current_limit_ma : 0; }

int sim_usb_watch(SimUsbWatcher watcher) {
  UsbInput& usb = input();
  const int id = usb.next_id++;
  usb.watchers.emplace(id, std::move(watcher));
  return id;
}

void sim_usb_unwatch(int id) {
  input().watchers.erase(id);
  input().draw_watchers.erase(id);
}

void sim_usb_set_draw(double milliamps) {
  UsbInput& usb = input();
  // Unplugged, any draw is taken as 0 and watchers hear only a change.
  if (!usb.plugged) milliamps = 0;
  if (usb.draw_ma == milliamps) return;
  usb.draw_ma = milliamps;
  const auto watchers_now = usb.draw_watchers;
  for (const auto& [id, watcher] : watchers_now) watcher(milliamps);
}

double sim_usb_draw_ma() { return input().draw_ma; }

// Shares the id counter with sim_usb_watch.
int sim_usb_watch_draw(SimUsbDrawWatcher watcher) {
  UsbInput& usb = input();
  const int id = usb.next_id++;
  usb.draw_watchers.emplace(id, std::move(watcher));
  return id;
}
