// The record registry and publish/subscribe hubs on the simulated board: opening waits
// for the owner to publish, across threads; hubs call their subscribers newest first;
// misuse is fatal.
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "core/vexo_pubsub.h"
#include "core/vexo_record.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

constexpr UBaseType_t kPriority = VexoThreadPriorityNormal;

// Boots the kernel with the registry and runs `body` in a task at normal priority.
SimResult run_scenario(TaskFunction_t body) {
    // The lambda given to sim_test_run has no captures, so the body is kept in a static. Only one
    // scenario can be set up at a time.
    static TaskFunction_t g_body;
    g_body = body;
    return sim_test_run([] {
        // The registry is set up before any task is created; vexo_run then starts the scheduler.
        vexo_init();
        spawn("main", kPriority, [](void*) {
            g_body(nullptr);
            // The task suspends itself instead of returning, since a FreeRTOS task function must
            // not return.
            vTaskSuspend(nullptr);
        });
        vexo_run();
    });
}

// Only its address matters: records hand back this pointer and the tests compare against it.
int g_gui_object;

TEST(VexoRecord, OpenWaitsForTheOwnerToCreateTheRecord) {
    SimResult r = run_scenario([](void*) {
        // The owner comes later and at lower priority: the client must not hold it up.
        spawn("gui", kPriority - 1, [](void*) {
            vexo_delay_tick(50);
            note("creating gui");
            vexo_record_create("gui", &g_gui_object);
            note("created gui");
            vTaskSuspend(nullptr);
        });
        note("opening gui");
        // Blocks from tick 0 until the owner creates the record at tick 50.
        note("opened gui: %s", vexo_record_open("gui") == &g_gui_object ? "the object" : "something else");
        // A second open returns at once, and other records work meanwhile.
        note("again: %s", vexo_record_open("gui") == &g_gui_object ? "the object" : "something else");
        vexo_record_create("power", &g_gui_object);
        note("power exists: %d, storage exists: %d", vexo_record_exists("power"), vexo_record_exists("storage"));
        // The two closes match the two opens.
        vexo_record_close("gui");
        vexo_record_close("gui");
        note("closed");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // The client outranks the owner, so everything it does after waking, up to suspending itself,
    // prints before the owner's "created gui".
    EXPECT_EQ(r.console,
              "0 opening gui\n"
              "50 creating gui\n"
              "50 opened gui: the object\n"
              "50 again: the object\n"
              "50 power exists: 1, storage exists: 0\n"
              "50 closed\n"
              "50 created gui\n");
}

TEST(VexoRecord, EveryWaitingClientWakesWhenTheRecordAppears) {
    SimResult r = run_scenario([](void*) {
        auto client = [](void* name) {
            vexo_record_open("storage");
            note("%s has storage", static_cast<const char*>(name));
            vTaskSuspend(nullptr);
        };
        // Both clients outrank the main task and block in open until storage appears at tick 20.
        spawn("updater", kPriority + 1, client, const_cast<char*>("updater"));
        spawn("gui", kPriority + 2, client, const_cast<char*>("gui"));
        vexo_delay_tick(20);
        vexo_record_create("storage", &g_gui_object);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // Both clients wake on the one create, and the higher-priority gui prints first.
    EXPECT_EQ(r.console, "20 gui has storage\n20 updater has storage\n");
}

TEST(VexoPubSub, SubscribersAreCalledNewestFirstUntilTheyLeave) {
    SimResult r = run_scenario([](void*) {
        auto listener = [](const void* message, void* context) {
            note("%s: %d", static_cast<const char*>(context), *static_cast<const int*>(message));
        };
        VexoPubSub* hub = vexo_pubsub_alloc();
        // Subscriptions are handles, used later to leave the hub.
        VexoPubSubSubscription* first = vexo_pubsub_subscribe(hub, listener, const_cast<char*>("first"));
        VexoPubSubSubscription* second = vexo_pubsub_subscribe(hub, listener, const_cast<char*>("second"));
        int message = 1;
        vexo_pubsub_publish(hub, &message);
        vexo_pubsub_unsubscribe(hub, second);
        message = 2;
        vexo_pubsub_publish(hub, &message);
        vexo_pubsub_unsubscribe(hub, first);
        message = 3;
        vexo_pubsub_publish(hub, &message);
        vexo_pubsub_free(hub);
        note("done");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // Message 1 reaches second before first, message 2 reaches only first, and message 3 reaches
    // nobody.
    EXPECT_EQ(r.console, "0 second: 1\n0 first: 1\n0 first: 2\n0 done\n");
}

struct FatalCase {
    const char* name;
    TaskFunction_t body;
};

const FatalCase kFatalCases[] = {
    {"CreateTwice",
     [](void*) {
         vexo_record_create("gui", &g_gui_object);
         // Creating a name that already exists is fatal.
         vexo_record_create("gui", &g_gui_object);
     }},
    {"CloseUnknown", [](void*) { vexo_record_close("nothing"); }},
    {"CloseMoreThanOpened",
     [](void*) {
         vexo_record_create("gui", &g_gui_object);
         vexo_record_open("gui");
         vexo_record_close("gui");
         // The second close has no open left to match.
         vexo_record_close("gui");
     }},
    {"OpenWithoutName", [](void*) { vexo_record_open(nullptr); }},
    {"UnsubscribeTwice",
     [](void*) {
         VexoPubSub* hub = vexo_pubsub_alloc();
         // The other subscription keeps the hub non-empty, so the second unsubscribe fails only
         // because its own entry is gone.
         vexo_pubsub_subscribe(hub, [](const void*, void*) {}, nullptr);
         VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(hub, [](const void*, void*) {}, nullptr);
         vexo_pubsub_unsubscribe(hub, subscription);
         vexo_pubsub_unsubscribe(hub, subscription);
     }},
    {"UnsubscribeFromAnotherHub",
     [](void*) {
         VexoPubSub* hub = vexo_pubsub_alloc();
         VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(hub, [](const void*, void*) {}, nullptr);
         // A subscription is checked against the hub it is given, here a fresh hub that never held
         // it.
         vexo_pubsub_unsubscribe(vexo_pubsub_alloc(), subscription);
     }},
};

// Lets gtest print a case by its name, instead of its raw bytes, in failure messages.
void PrintTo(const FatalCase& fatal_case, std::ostream* out) {
    *out << fatal_case.name;
}

class VexoRecordFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(VexoRecordFatal, HaltsTheDevice) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = run_scenario(GetParam().body);
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, "vexo_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    VexoRecordFatal,
    testing::ValuesIn(kFatalCases),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

} // namespace
