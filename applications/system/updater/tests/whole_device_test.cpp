// The whole device: every service of the image's table running on the simulated board
// with both panels, a small package on the card, and what a person sees: the texts on
// the OLED, the bar on the LED panel, the log port. Each case from a fresh power-on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "applications/system/updater/tests/panel_reading.h"
#include "applications/system/updater/tests/update_scenario.h"

namespace {

using namespace update_scenario;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// What the panels showed, in the board's process: each new stage text on the OLED and
// each new state of the bar, in order.
std::vector<std::string> g_back_seen;
std::vector<std::string> g_front_seen;
int g_back_torn = 0;

void watch_panels(const SimPanel& panel) {
    if(&panel == sim_ssd1320_panel()) {
        g_back_torn += panel.torn();
        std::string shown = "none";
        for(UpdateTaskStage stage = 0; stage <= UpdateTaskStageCompleted; ++stage) {
            const char* text = stage == 0 ? "Updater is starting..." : update_task_stage_descr[stage];
            if(panel_reading::back_shows(panel, text)) {
                shown = text;
                break;
            }
        }
        if(panel_reading::back_shows(panel, "Error:")) shown = "Error:";
        if(g_back_seen.empty() || g_back_seen.back() != shown) g_back_seen.push_back(shown);
    } else {
        const panel_reading::FrontBar bar = panel_reading::front_bar(panel);
        // A picture caught while the chain shifts a new frame in, part old and part new.
        if(bar.colour == "mixed") return;
        const std::string state = std::to_string(bar.width) + " " + bar.colour;
        if(g_front_seen.empty() || g_front_seen.back() != state) g_front_seen.push_back(state);
    }
}

// After the run: what was seen, and what the OLED shows at the end against the log's
// failure line ("Update failed: <error> #[s-p], at N%").
void report_panels() {
    for(const std::string& seen : g_back_seen) record("back %s", seen.c_str());
    for(const std::string& seen : g_front_seen) record("front %s", seen.c_str());
    record("LED panel dark at the end %d", panel_reading::front_dark(sim_led_panel()));
    record("OLED pictures torn %d", g_back_torn);
    const std::string& console = sim_console_text();
    const size_t failed = console.find(UPDATER_LOG_FAILED_TEXT);
    if(failed == std::string::npos) return;
    const size_t hash = console.find(" #[", failed);
    const size_t at = console.find(", at ", hash);
    const std::string where = console.substr(hash + 1, at - hash - 1);
    const int percent = std::atoi(console.c_str() + at + 5);
    const SimPanel& back = *sim_ssd1320_panel();
    record("failed at %d: shows 'Error:' %d, '%s' %d, 'Failed at %d%%' %d", percent,
           panel_reading::back_shows(back, "Error:"), where.c_str(), panel_reading::back_shows(back, where),
           percent, panel_reading::back_shows(back, "Failed at " + std::to_string(percent) + "%"));
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for(const std::string& line : lines) {
        if(line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

// The stages the log port named, in order ("[UpdaterSvc] <stage>: N%").
std::vector<std::string> logged_stages(const std::string& console) {
    std::vector<std::string> stages;
    const std::string tag = "[UpdaterSvc] \033[0m";
    for(size_t at = console.find(tag); at != std::string::npos; at = console.find(tag, at + 1)) {
        const size_t end = console.find(": ", at);
        const std::string text = console.substr(at + tag.size(), end - at - tag.size());
        if(text.rfind("Update failed", 0) != 0) stages.push_back(text);
    }
    return stages;
}

// Whether `seen` appears within `all` in the same order.
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& all) {
    size_t at = 0;
    for(const std::string& item : seen) {
        while(at < all.size() && all[at] != item) at++;
        if(at == all.size()) return false;
    }
    return true;
}

struct DeviceCase {
    const char* name;
    void (*prepare)(UpdateSetup&);
    bool installs;  // the device resets at the end
    bool front_lit;
    const char* power_log = nullptr;  // a line the power service logs on the way
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

const DeviceCase kCases[] = {
    {"update installs", [](UpdateSetup&) {}, true, true},
    // Its link loses bytes at every rate the updater tries.
    {"917 fails at every rate", [](UpdateSetup& s) { s.chip.max_transfer_baud = 1200; }, false, true},
    {"no battery", [](UpdateSetup& s) { s.battery.present = false; }, true, false},
    // An update needs no charger. Without its answer at start-up nobody knows of a
    // battery, so the LED panel stays dark.
    {"charger absent", [](UpdateSetup& s) { s.charger = [] { sim_bq25798_fail(SimBq25798Fault::Absent); }; }, true,
     false, "Charger is absent"},
    {"charger hangs the bus from power-on",
     [](UpdateSetup& s) { s.charger = [] { sim_bq25798_fail(SimBq25798Fault::BusTimeOut); }; }, true, false,
     "Charger is absent"},
    {"charger hangs the bus while the 917 is written",
     [](UpdateSetup& s) {
         s.charger = [] {
             g_on_stage = [](UpdateTaskStage stage) {
                 if(stage == UpdateTaskStage917RadioWrite) sim_bq25798_fail(SimBq25798Fault::BusTimeOut);
             };
         };
     },
     true, true, "Charger is absent"},
    {"charger fails every 7th transfer", [](UpdateSetup& s) { s.charger = [] { sim_bq25798_fail_every(7); }; }, true,
     true, "Charger read failed, keeping the last values"},
};

class WholeDevice : public UpdateCardSuite<DeviceCase> {};

TEST_P(WholeDevice, ShowsTheUpdateOnBothPanelsAndTheLog) {
    const DeviceCase& c = GetParam();
    // A failed update keeps its error on the panels: the run ends at its limit.
    std::optional<SimExpectDeadline> error_stays;
    if(!c.installs) error_stays.emplace();
    g_setup = UpdateSetup{};
    g_on_stage = nullptr;
    g_setup.whole_device = true;
    small_update(g_setup);
    c.prepare(g_setup);
    g_after_run = report_panels;
    sim_panel_listen(watch_panels);
    const std::string copy = card_ + ".run";
    // An update that installs ends at the reset; a charger's time-outs on the bus may
    // cost it a 917 attempt.
    const Outcome outcome = run_update(card_, copy, (c.installs ? 30 : 15) * kSimSecond);
    const std::vector<std::string> card_after = c.installs ? read_back(copy) : std::vector<std::string>{};
    std::filesystem::remove(copy);
    const SimResult& result = outcome.result;
    ASSERT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
    const std::vector<std::string>& lines = outcome.records;
    const std::vector<std::string> back = with_prefix(lines, "back ");
    const std::vector<std::string> front = with_prefix(lines, "front ");
    const std::vector<std::string> stages = logged_stages(result.console);

    // The OLED: the stages in the order the log names them (the starting text while
    // there is none), the long ones among them.
    ASSERT_FALSE(back.empty()) << result.console;
    std::vector<std::string> back_stages = back;
    if(!c.installs) back_stages.pop_back();  // the error form
    std::vector<std::string> shown_stages = {"Updater is starting..."};
    shown_stages.insert(shown_stages.end(), stages.begin(), stages.end());
    EXPECT_TRUE(in_order(back_stages, shown_stages)) << testing::PrintToString(back) << testing::PrintToString(stages);
    EXPECT_THAT(back, Contains("Writing flash"));
    EXPECT_THAT(back, Contains("Writing 917 Radio FW"));
    // Its frames go out on FR's rising edge, ahead of the scan: never a torn picture.
    EXPECT_THAT(lines, Contains("OLED pictures torn 0"));

    if(c.power_log != nullptr) {
        EXPECT_THAT(result.console, HasSubstr(std::string("[Power] \033[0m") + c.power_log));
    }
    if(c.installs) {
        EXPECT_EQ(result.outcome, SimOutcome::Reset) << result.console;
        // Everything the package holds is where it belongs.
        EXPECT_THAT(lines, Contains("flash identical"));
        EXPECT_THAT(lines, Contains("radio identical installed"));
        EXPECT_THAT(lines, Contains("m4 identical installed"));
        const std::string resources = std::to_string(g_setup.package.resources.size());
        EXPECT_THAT(card_after, Contains("new resources identical " + resources + " missing 0 of " + resources));
        EXPECT_THAT(back, Contains("Extracting resources"));
        EXPECT_THAT(result.console, HasSubstr("[UpdaterSvc] \033[0mRestarting...: "));
        EXPECT_THAT(result.console, Not(HasSubstr(UPDATER_LOG_FAILED_TEXT)));
    } else {
        EXPECT_NE(result.outcome, SimOutcome::Reset);
        EXPECT_THAT(result.console, HasSubstr("Attempt 3/3 for 917 NWP update"));
        EXPECT_EQ(back.back(), "Error:");
        const std::vector<std::string> failed = with_prefix(lines, "failed at ");
        ASSERT_EQ(failed.size(), 1U) << result.console;
        EXPECT_THAT(failed[0], testing::MatchesRegex(".*shows 'Error:' 1, '#\\[5-[0-9]+\\]' 1, 'Failed at [0-9]+%' 1"));
        // The bar stays where the update stopped, in red.
        const int percent = std::atoi(failed[0].c_str());
        ASSERT_FALSE(front.empty());
        EXPECT_EQ(front.back(), std::to_string(percent * 70 / 100) + " red");
    }

    if(c.front_lit) {
        // The bar grows in green from nothing (the front panel starts dark).
        ASSERT_GE(front.size(), 4U) << testing::PrintToString(front);
        EXPECT_EQ(front[0], "0 dark");
        int width = 0;
        for(size_t i = 1; i < front.size(); ++i) {
            const int next = std::atoi(front[i].c_str());
            const bool last_red = !c.installs && i + 1 == front.size();
            EXPECT_TRUE(next >= width || last_red) << testing::PrintToString(front);
            EXPECT_THAT(front[i], HasSubstr(last_red ? "red" : "green")) << testing::PrintToString(lines);
            width = next;
        }
    } else {
        // Power never says a battery is there: the LED panel is never started.
        EXPECT_THAT(front, testing::ElementsAre()) << testing::PrintToString(front);
        EXPECT_THAT(lines, Contains("LED panel dark at the end 1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeDevice, testing::ValuesIn(kCases), case_name<DeviceCase>);

}  // namespace
