// The 917 boot-loader dialogue on the simulated board, against the co-processor model:
// whole installs of both images, the rate table, progress, and every failure the boot
// loader can show, each ending the run with its log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "applications/system/updater/worker/sl_updater.h"
#include "core/vexo_kernel.h"
#include "core/vexo_thread.h"
#include "platform/sim/board/sim_si917.h"
#include "tools/common/card_image.h"

namespace {

using storage_scenario::record;

// One call of sl_updater_run: `stack` picks the radio image and path (true) or the M4 image
// (false) and is passed on as well, while `throttle` and `install_timeout` go to the call
// unchanged. The defaults give the full rate, which the logs show as 921600, and the 30-second
// wait.
struct Attempt {
    bool stack = true;
    uint8_t throttle = 0;
    uint8_t install_timeout = 30;
};

// What the scenario does, set in the parent before the child is forked.
SimSi917Config g_chip;
// Attempts run in order on one SlUpdater, so a later attempt can succeed where an earlier one
// failed on the same chip.
std::vector<Attempt> g_runs;
// The size of the radio image; the M4 image gets half of it.
size_t g_image_size = 40000;
bool g_hog = false;  // a busy thread of higher priority delays the dialogue while the menu arrives

// Seeded by the image kind and filled from the low byte of each generator output, so the bytes
// come out the same on every call. The dialogue regenerates them to compare with what the chip
// received, and the two images differ.
std::string image_bytes(size_t size, bool stack) {
    std::mt19937 gen(stack ? 917 : 4);
    std::string image(size, '\0');
    for(char& b : image) b = static_cast<char>(gen() & 0xFF);
    return image;
}

const char* image_path(bool stack) { return stack ? "/ext/radio.rps" : "/ext/m4.rps"; }

// FSOM_CREATE_ALWAYS truncates, so images left on the card by an earlier test of the suite are
// replaced, not appended to.
void put(Storage* storage, const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    storage_file_free(file);
}

// The progress reports of one run.
struct Progress {
    // Stays -1 if no upload report arrived at all.
    int uploading_max = -1;
    int uploading_after_install = 0;  // upload reports after the install phase began
    int awaiting = 0;
};

// Every phase other than uploading counts as install waiting. An upload report after the first
// wait report counts as late; the whole-dialogue test expects one wait report and none late per
// run.
void on_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    auto* progress = static_cast<Progress*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        progress->uploading_max = std::max<int>(progress->uploading_max, percentage);
        if(progress->awaiting > 0) progress->uploading_after_install++;
    } else {
        progress->awaiting++;
    }
}

// Polls the chip model's events until the menu shows. It then delays 150 ms at high priority, so
// the menu's bytes arrive while the dialogue cannot read them.
int32_t hog_thread(void*) {
    const auto& events = sim_si917_events();
    while(std::find(events.begin(), events.end(), "main menu") == events.end()) vexo_delay_ms(1);
    vexo_delay_us(150000);  // busy: the dialogue's thread does not run while the menu arrives
    return 0;
}

// Records, in order, each run's result and its progress line, then one line per slot image, then
// the chip's events. For example, with two attempts lines[0] and lines[2] are the two results and
// lines[1] the first run's progress.
void dialogue(Storage* storage) {
    // Both images are written on every scenario, whichever attempts run, because the slot check
    // below regenerates both sizes.
    put(storage, image_path(true), image_bytes(g_image_size, true));
    put(storage, image_path(false), image_bytes(g_image_size / 2, false));
    if(g_hog) {
        VexoThread* hog = vexo_thread_alloc_ex("Hog", 1024, hog_thread, nullptr);
        vexo_thread_set_priority(hog, VexoThreadPriorityHigh);
        vexo_thread_start(hog);
    }
    SlUpdater* updater = sl_updater_alloc();
    Progress progress;
    sl_updater_set_progress_callback(updater, on_progress, &progress);
    for(const Attempt& run : g_runs) {
        // Assignment resets the values but keeps the address handed to the callback, so the
        // context pointer stays valid across attempts.
        progress = Progress{};
        const uint32_t start = vexo_get_tick();
        const bool ok = sl_updater_run(updater, image_path(run.stack), run.stack, run.install_timeout, run.throttle);
        // The elapsed time in ticks is part of the record, so failure tests match only the prefix,
        // while the silence test matches the exact time.
        record("run %s %lu ms", ok ? "ok" : "failed", static_cast<unsigned long>(vexo_get_tick() - start));
        record("progress max %d awaiting %d late %d", progress.uploading_max, progress.awaiting,
               progress.uploading_after_install);
    }
    sl_updater_free(updater);
    for(SimSi917Slot slot : {SimSi917Slot::Radio, SimSi917Slot::M4}) {
        const bool stack = slot == SimSi917Slot::Radio;
        const std::string& got = sim_si917_image(slot);
        // An empty slot means the chip never received that image, so nothing is recorded for it.
        // This keeps the missing-image test down to its run line.
        if(got.empty()) continue;
        const std::string sent = image_bytes(stack ? g_image_size : g_image_size / 2, stack);
        record("%s image %s, %s", stack ? "radio" : "m4", got == sent ? "identical" : "different",
               sim_si917_installed(slot) ? "installed" : "not installed");
    }
    for(const std::string& event : sim_si917_events()) record("917 %s", event.c_str());
}

class SlUpdaterTest : public testing::Test {
   protected:
    // One card image for the whole suite, named by the process id so that concurrent runs of the
    // binary do not share a file.
    static void SetUpTestSuite() {
        image_ = (std::filesystem::current_path() / ("sl-updater-card-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(image_, 300 * 2048);
    }
    static void TearDownTestSuite() { std::filesystem::remove(image_); }

    // The globals outlive each test, so a parameter's configure call would otherwise carry into
    // the next test.
    void SetUp() override {
        g_chip = SimSi917Config{};
        g_runs = {Attempt{}};
        g_image_size = 40000;
        g_hog = false;
    }

    // The records and the log of one scenario.
    static SimResult run() {
        // The chip model is attached with the current g_chip before the dialogue starts, and the
        // scenario is limited to 600 simulated seconds.
        SimResult result = storage_scenario::run(
            storage_scenario::card(image_), dialogue, true, [] { sim_si917_attach(g_chip); }, 600 * kSimSecond);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message;
        return result;
    }

    static inline std::string image_;
};

std::vector<std::string> records_of(const SimResult& result) { return storage_scenario::records(result); }

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each of `lines` is in the log, in this order.
void expect_log(const SimResult& result, const std::vector<std::string>& lines) {
    // Each search starts after the previous match, which enforces the order. The check stops at
    // the first miss so one absent line does not report every later line as well.
    size_t at = 0;
    for(const std::string& line : lines) {
        const size_t found = result.console.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line;
        if(found == std::string::npos) return;
        at = found + line.size();
    }
}

// The prefixes include the colour-reset escape exactly as the console prints it, since matching is
// by plain substring.
std::string log_i(const std::string& text) { return "[I][SlUpdater] \033[0m" + text; }
std::string log_w(const std::string& text) { return "[W][SlUpdater] \033[0m" + text; }
std::string log_e(const std::string& text) { return "[E][SlUpdater] \033[0m" + text; }

TEST_F(SlUpdaterTest, InstallsTheRadioAndTheM4ImageThroughTheWholeDialogue) {
    // The radio image first with a 30-second install wait, then the M4 image with 15, on the same
    // updater.
    g_runs = {Attempt{true, 0, 30}, Attempt{false, 0, 15}};
    const SimResult r = run();
    const auto lines = records_of(r);
    EXPECT_TRUE(has(lines, "radio image identical, installed")) << r.console;
    EXPECT_TRUE(has(lines, "m4 image identical, installed"));
    EXPECT_TRUE(has(lines, "917 image slot B0"));
    EXPECT_TRUE(has(lines, "917 image slot 41"));
    // Upload progress stays below 100, and the install phase follows each upload.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "progress max 99 awaiting 1 late 0"), 2)
        << testing::PrintToString(lines);
    expect_log(r, {log_i("Starting"), log_i("Leader sent: U"), log_i("UART Baud Rate change request sent: b"),
                   log_i("UART Baud Rate speed request sent: 4"), log_i("Reference baud set 919540"),
                   log_i("Baud rate auto set 9"), log_i("New Leader sent: U"), log_i("BL baud rate set to 921600"),
                   log_i("Image type set to: B"), log_i("Image slot set to: 0"), log_w("Kermit init"),
                   "[I][Kermit] \033[0mFile transfer done", log_i("Kermit upload complete"),
                   log_i("Setting install timeout to 30 seconds"), log_w("Install success"),
                   log_i("Stopping event loop, state: 10"), log_i("Image type set to: 4"),
                   log_i("Image slot set to: 1"), log_i("Setting install timeout to 15 seconds"),
                   log_w("Install success"), log_i("Stopped")});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "run failed"), 0);
}

// The throttle value, the key the updater logs in its speed request, and the rate shown both in
// the updater's log and in the chip's rate event.
struct RateCase {
    uint8_t throttle;
    const char* key;
    const char* rate;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << "throttle " << int{c.throttle}; }

class SlUpdaterRate : public SlUpdaterTest, public testing::WithParamInterface<RateCase> {};

TEST_P(SlUpdaterRate, ThrottleSelectsTheRow) {
    const RateCase c = GetParam();
    g_runs = {Attempt{true, c.throttle, 30}};
    g_image_size = 200;  // slow rates: a short image
    const SimResult r = run();
    const auto lines = records_of(r);
    EXPECT_TRUE(has(lines, std::string("917 rate ") + c.rate)) << testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "radio image identical, installed"));
    expect_log(r, {log_i(std::string("UART Baud Rate speed request sent: ") + c.key),
                   log_i(std::string("BL baud rate set to ") + c.rate)});
}

INSTANTIATE_TEST_SUITE_P(Rows, SlUpdaterRate,
                         testing::Values(RateCase{1, "3", "460800"}, RateCase{2, "2", "230400"},
                                         RateCase{3, "5", "115200"}, RateCase{6, "0", "9600"}));

// `configure` edits g_chip after SetUp has reset it, so each case starts from the default chip and
// changes only its own fault.
struct FailureCase {
    const char* name;
    void (*configure)();
    std::vector<std::string> logs;  // in order
    const char* not_logged;         // a line the run must not reach, or nullptr
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SlUpdaterFailure : public SlUpdaterTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SlUpdaterFailure, EndsTheRunWithItsLogLines) {
    const FailureCase c = GetParam();
    c.configure();
    const SimResult r = run();
    const auto lines = records_of(r);
    ASSERT_FALSE(lines.empty());
    // A prefix check, because the record carries the elapsed milliseconds after "run failed".
    EXPECT_EQ(lines[0].rfind("run failed", 0), 0U) << testing::PrintToString(lines);
    expect_log(r, c.logs);
    if(c.not_logged != nullptr) {
        EXPECT_EQ(r.console.find(c.not_logged), std::string::npos);
    }
    EXPECT_FALSE(has(lines, "radio image identical, installed"));
}

// Parameter names are taken from the index because the case names contain spaces, which googletest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, SlUpdaterFailure,
    testing::Values(
        FailureCase{"silent after reset", [] { g_chip.silent = true; },
                    {log_w("Watchdog expired"), log_i("Stopped")}, "Leader sent"},
        FailureCase{"NAK at a data packet", [] { g_chip.nak_data_packet = 3; },
                    {"[E][Kermit] \033[0mNAK received", log_e("Kermit error"), log_i("Stopping event loop, state: 8")},
                    "Kermit upload complete"},
        FailureCase{"corrupted byte on the line", [] { g_chip.corrupt_kermit_byte = 5000; },
                    {"[E][Kermit] \033[0mNAK received", log_e("Kermit error")}, "Kermit upload complete"},
        FailureCase{"no reply to the baud change", [] { g_chip.ignore_baud_change = true; },
                    {log_i("Reference baud set 919540"), log_i("Baud rate auto set"), log_w("Watchdog expired")},
                    "BL baud rate set"},
        FailureCase{"install failure", [] { g_chip.install_fails = true; },
                    {log_i("Kermit upload complete"), log_e("Install failed"), log_i("Stopping event loop, state: 11")},
                    "Install success"},
        FailureCase{"install slower than its time-out", [] { g_chip.install_ns = 40 * kSimSecond; },
                    {log_i("Setting install timeout to 30 seconds"), log_w("Watchdog expired")}, "Install success"},
        FailureCase{"endless text without the prompt", [] { g_chip.endless_text = true; },
                    {log_i("Leader sent: U"), log_e("No prompt within 30000 ms"), log_i("Stopping event loop, state: 1")},
                    "UART Baud Rate change request sent"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return "case_" + std::to_string(info.index); });

// What a real boot loader may do on the way to a good install; the dialogue must not
// rely on any of it, nor trip over it.
struct BehaviourCase {
    const char* name;
    void (*configure)();
    std::vector<std::string> logs;  // in order
};

void PrintTo(const BehaviourCase& c, std::ostream* out) { *out << c.name; }

class SlUpdaterBehaviour : public SlUpdaterTest, public testing::WithParamInterface<BehaviourCase> {};

// Only one attempt runs, so lines[0] is its result and every case must succeed first time.
TEST_P(SlUpdaterBehaviour, InstallsTheImage) {
    const BehaviourCase c = GetParam();
    c.configure();
    const SimResult r = run();
    const auto lines = records_of(r);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("run ok", 0), 0U) << testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "radio image identical, installed"));
    expect_log(r, c.logs);
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, SlUpdaterBehaviour,
    testing::Values(
        // Five seconds without a word after the last acknowledgement: the install wait
        // has begun with it, and its time-out replaces the watchdog's.
        BehaviourCase{"silent while it installs", [] { g_chip.install_ns = 5 * kSimSecond; },
                      {log_i("Kermit upload complete"), log_i("Setting install timeout to 30 seconds"),
                       log_w("Install success")}},
        BehaviourCase{"announces its install", [] { g_chip.announce_install = true; },
                      {log_i("Kermit upload complete"), log_w("Install success")}},
        BehaviourCase{"verdict right after the last acknowledgement", [] { g_chip.install_ns = 0; },
                      {log_i("Kermit upload complete"), log_w("Install success")}},
        // Over a kilobyte of text before a prompt and a line after it, in one read (and
        // an announced install, so that only the text's handling is at stake).
        BehaviourCase{"status log around its prompts",
                      [] {
                          g_chip.chatter = true;
                          g_chip.announce_install = true;
                      },
                      {log_i("BL baud rate set to 921600"), log_w("Install success")}},
        BehaviourCase{"prompts split across reads", [] { g_chip.split_prompts = true; },
                      {log_i("Leader sent: U"), log_i("BL baud rate set to 921600"), log_w("Install success")}},
        BehaviourCase{"slow output", [] { g_chip.slow_output = true; }, {log_w("Install success")}}),
    [](const testing::TestParamInfo<BehaviourCase>& info) { return "case_" + std::to_string(info.index); });

// The chip never answers, so the run ends on the watchdog.
TEST_F(SlUpdaterTest, SilenceAfterResetEndsTheRunAfterThreeSeconds) {
    g_chip.silent = true;
    const SimResult r = run();
    const auto lines = records_of(r);
    // 170 ms of reset into the boot loader, three seconds without a byte, the two log
    // lines on the log port and the 20 ms reset into normal operation.
    ASSERT_FALSE(lines.empty());
    // 170 + 3000 + 20 = 3190 ms of reset, silence and reset again; the remaining 4 ms go to the
    // two log lines.
    EXPECT_EQ(lines[0], "run failed 3194 ms");
}

TEST_F(SlUpdaterTest, MissingImageFailsWithoutTouchingTheCoProcessor) {
    // Runs its own lambda instead of the dialogue, against a chip with the default configuration.
    // Since no image is written, "/ext/none.rps" is absent on the card.
    const SimResult r = storage_scenario::run(
        storage_scenario::card(image_),
        [](Storage*) {
            SlUpdater* updater = sl_updater_alloc();
            record("run %s", sl_updater_run(updater, "/ext/none.rps", true, 30, 0) ? "ok" : "failed");
            sl_updater_free(updater);
            for(const std::string& event : sim_si917_events()) record("917 %s", event.c_str());
        },
        true, [] { sim_si917_attach(); });
    // No "917" event lines: the updater stopped before any exchange with the chip.
    EXPECT_EQ(records_of(r), (std::vector<std::string>{"run failed", "end"}));
    EXPECT_NE(r.console.find(log_e("Failed to open firmware file")), std::string::npos);
}

// The first attempt asks for the full rate, which this chip refuses. Throttle 1 selects 460800, as
// in the rate table, so the second attempt installs.
TEST_F(SlUpdaterTest, BootLoaderThatOnlyWorksAtALowerRateInstallsOnTheNextAttempt) {
    g_chip.max_transfer_baud = 460800;
    g_runs = {Attempt{true, 0, 30}, Attempt{true, 1, 30}};
    const SimResult r = run();
    const auto lines = records_of(r);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0].rfind("run failed", 0), 0U);
    // Index 2 because lines[1] is the first run's progress record.
    EXPECT_EQ(lines[2].rfind("run ok", 0), 0U);
    EXPECT_TRUE(has(lines, "radio image identical, installed"));
    EXPECT_TRUE(has(lines, "917 rate 921600"));
    EXPECT_TRUE(has(lines, "917 rate 460800"));
}

// The high-priority hog keeps the dialogue from draining the receive buffer while the menu
// arrives.
TEST_F(SlUpdaterTest, AFullReceiveBufferDropsBytesAndSaysSoOnce) {
    g_hog = true;
    const SimResult r = run();
    // The menu's tail, after the prompt, found no room; the dialogue goes on by its rules.
    const std::string drop = log_e("Receive buffer full, 39 bytes dropped");
    const size_t first = r.console.find(drop);
    EXPECT_NE(first, std::string::npos);
    // The second search starts past the first message, so any repeat of it, with whatever count,
    // fails the test.
    EXPECT_EQ(r.console.find("Receive buffer full", first + drop.size()), std::string::npos);
    const auto lines = records_of(r);
    ASSERT_FALSE(lines.empty());
    // The dropped tail does not stop the install from completing.
    EXPECT_EQ(lines[0].rfind("run ok", 0), 0U);
}

}  // namespace
