// The graphics library's OS layer on the kernel, on the simulated board: thread
// synchronisation (a signal before a wait, two signals as one), the priority map, the
// global lock that the timer handler waits for, the render thread "swdraw" doing the
// pixel work, and the fatal misuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/sync_scenario.h"
#include "lib/lvgl_lite/tests/lvgl_scene.h"

LV_FONT_DECLARE(lv_font_tiny5_8)

namespace {

using sync_scenario::now;
using sync_scenario::record;
using sync_scenario::records;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs body as the scenario's main thread, expects the image to end idle, and returns the recorded
// lines. The expected lists below end in an "end" line after the body's own records.
std::vector<std::string> run(void (*body)()) {
    const SimResult result = sync_scenario::run(body);
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.message << result.console;
    return records(result);
}

// Global so the lambdas, which capture nothing so that they convert to plain function pointers,
// can reach it.
lv_thread_sync_t g_sync;

// Two signals before the first wait leave one pending flag. The first wait returns 1
// (LV_RESULT_OK) after 0 ms. The second wait blocks until the Signaller signals 5 ms later.
TEST(LvOsCustom, ASignalBeforeAWaitIsRememberedOnceAndWakesOneWaiterLater) {
    const auto lines = run([] {
        lv_thread_sync_init(&g_sync);
        lv_thread_sync_signal(&g_sync);
        lv_thread_sync_signal(&g_sync);
        uint32_t start = now();
        lv_result_t result = lv_thread_sync_wait(&g_sync);
        record("first wait %d after %lu", result, (unsigned long)(now() - start));
        // The second signal was not kept: this wait lasts until the next one.
        spawn("Signaller", VexoThreadPriorityNormal, [](void*) {
            vexo_delay_ms(5);
            record("signal at %lu", (unsigned long)now());
            lv_thread_sync_signal(&g_sync);
            // Suspends itself so the thread body never returns.
            vTaskSuspend(nullptr);
        });
        start = now();
        result = lv_thread_sync_wait(&g_sync);
        record("second wait %d after %lu", result, (unsigned long)(now() - start));
        lv_thread_sync_delete(&g_sync);
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "first wait 1 after 0");
    EXPECT_THAT(lines[1], HasSubstr("signal at"));
    // Allows 5 or 6 ms for the Signaller's 5 ms delay.
    EXPECT_THAT(lines[2], testing::MatchesRegex("second wait 1 after [5-6]"));
}

// Each lv_thread_t is its kernel thread's context, so it lives at namespace scope.
lv_thread_t g_threads[5];

TEST(LvOsCustom, LibraryPrioritiesMapToKernelPriorities) {
    const auto lines = run([] {
        // Static so the pointers handed to the threads stay valid.
        static int prios[5] = {0, 1, 2, 3, 4};
        // Starts one thread per library priority, 0 to 4. The 1 ms delay lets each thread record
        // its kernel priority before the next is created, giving 14 to 18 in order.
        for (int prio = LV_THREAD_PRIO_LOWEST; prio <= LV_THREAD_PRIO_HIGHEST; prio++) {
            lv_thread_init(&g_threads[prio], "probe", static_cast<lv_thread_prio_t>(prio),
                           [](void* arg) {
                               record("%d -> %lu", *static_cast<int*>(arg), (unsigned long)uxTaskPriorityGet(nullptr));
                           },
                           1024, &prios[prio]);
            vexo_delay_ms(1);
        }
    });
    EXPECT_THAT(lines, ElementsAre("0 -> 14", "1 -> 15", "2 -> 16", "3 -> 17", "4 -> 18", "end"));
}

// Fetching a glyph's bits is pixel work: it tells which thread renders.
const void* recording_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* buf) {
    // Records the current thread's name and priority, then calls the library's own glyph function
    // so rendering still produces pixels.
    record("rendered by %s at priority %lu", pcTaskGetName(nullptr), (unsigned long)uxTaskPriorityGet(nullptr));
    return lv_font_get_bitmap_fmt_txt(dsc, buf);
}

// The refresh is started from the scenario thread, but the glyph is fetched on "swdraw" at
// priority 17. That is the kernel priority the map gives LV_THREAD_PRIO_HIGH. One flush follows.
TEST(LvOsCustom, TheRenderThreadDrawsWhileTheCallerWaits) {
    const auto lines = run([] {
        lvgl_scene::start_library();
        // Static copy of the font with its bitmap hook replaced; the label keeps a pointer to it,
        // so it must outlive the scene.
        static lv_font_t font;
        font = lv_font_tiny5_8;
        font.get_glyph_bitmap = recording_bitmap;
        lv_display_t* disp = lvgl_scene::make_display(20, 10, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = lv_label_create(lv_display_get_screen_active(disp));
        lv_obj_set_style_text_font(label, &font, LV_PART_MAIN);
        lv_label_set_text(label, "A");
        record("refresh from %s", pcTaskGetName(nullptr));
        lv_refr_now(disp);
        record("flushed %d", lvgl_scene::g_flushes);
    });
    EXPECT_THAT(lines, ElementsAre("refresh from Scenario", "rendered by swdraw at priority 17", "flushed 1", "end"));
}

// The scenario holds the global lock for 5 ms. The higher-priority Gui thread starts the handler
// at once but finishes only after the unlock, at the same tick.
TEST(LvOsCustom, TheTimerHandlerWaitsForTheGlobalLock) {
    const auto lines = run([] {
        lvgl_scene::start_library();
        lv_lock();
        spawn("Gui", VexoThreadPriorityHigh, [](void*) {
            record("handler starts at %lu", (unsigned long)now());
            lv_timer_handler();
            record("handler done at %lu", (unsigned long)now());
            vTaskSuspend(nullptr);
        });
        vexo_delay_ms(5);
        record("unlock at %lu", (unsigned long)now());
        lv_unlock();
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], HasSubstr("handler starts at"));
    EXPECT_THAT(lines[1], HasSubstr("unlock at"));
    // Compares what follows each prefix, so "handler done" must carry the same time as "unlock".
    EXPECT_EQ(lines[2], "handler done at" + lines[1].substr(strlen("unlock at")));
}

struct FatalCase {
    const char* name;
    void (*body)();
    const char* message;
};

class LvOsCustomFatal : public testing::TestWithParam<FatalCase> {};

// Each case must halt the image with a message containing the case's text.
TEST_P(LvOsCustomFatal, EndsInTheCrashReport) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult result = sync_scenario::run(GetParam().body);
    EXPECT_EQ(result.outcome, SimOutcome::Halted) << result.console;
    EXPECT_THAT(result.message, HasSubstr(GetParam().message));
}

// Each case is named in the test output by its name field.
INSTANTIATE_TEST_SUITE_P(
    Misuse, LvOsCustomFatal,
    testing::Values(
        FatalCase{"DeleteThread",
                  [] {
                      // Creating the thread succeeds; only the delete reaches the crash.
                      lv_thread_init(&g_threads[0], "probe", LV_THREAD_PRIO_MID, [](void*) {}, 1024, nullptr);
                      lv_thread_delete(&g_threads[0]);
                  },
                  "VexoOsal: Cannot delete threads"},
        FatalCase{"NullCallback",
                  [] { lv_thread_init(&g_threads[0], "probe", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr); },
                  "vexo_check failed"},
        FatalCase{"NullMutex", [] { lv_mutex_lock(nullptr); }, "vexo_check failed"},
        FatalCase{"NullSyncWait", [] { lv_thread_sync_wait(nullptr); }, "vexo_check failed"},
        FatalCase{"NullSyncSignal", [] { lv_thread_sync_signal(nullptr); }, "vexo_check failed"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
