// The update task's bookkeeping on the simulated board: stage weights and groups, the
// overall-progress arithmetic, the error texts with their stage and percentage, and
// what the callback sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "applications/system/updater/worker/update_task.h"
#include "applications/system/updater/worker/update_task_i.h"

namespace {

using storage_scenario::record;

// Records each callback as one line: newlines in the status, such as the one before an error's
// "#[stage-percent]" suffix, become '|', so the expected vectors can compare whole strings.
void on_progress(const char* status, uint8_t progress, bool failed, void*) {
    std::string text = status;
    for(char& c : text) {
        if(c == '\n') c = '|';
    }
    record("cb '%s' %u%s", text.c_str(), progress, failed ? " failed" : "");
}

// All five groups together, which task_with totals to the 468 points the weighted test expects.
constexpr UpdateTaskStageGroup kAllGroups = UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                            UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917 |
                                            UpdateTaskStageGroupResources;

// A task with `groups` selected, as the manifest step leaves it.
UpdateTask* task_with(UpdateTaskStageGroup groups) {
    // Sets up a task as if the manifest step had run, without running it: only the groups and the
    // point total are set here, and completed points are left for update_task_set_progress to work
    // out.
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, on_progress, nullptr);
    task->state.groups = groups;
    uint32_t total = 0;
    // Sums the weights of the stages whose group has a bit in `groups`; a stage in no selected
    // group adds nothing.
    for(int stage = 0; stage < UpdateTaskStageMAX; ++stage) {
        if(update_task_stage_progress[stage].group & groups) total += update_task_stage_progress[stage].weight;
    }
    task->state.total_progress_points = total;
    return task;
}

// Runs `body` on the simulated board with no card inserted, because these tests touch only the
// task's bookkeeping; the run is limited to 60 simulated seconds and must not halt. Its records
// close with "end", as every expectation shows.
std::vector<std::string> run(void (*body)(Storage*)) {
    const SimResult result =
        storage_scenario::run(storage_scenario::card("", SimSdCardKind::None), body, true, nullptr, 60 * kSimSecond);
    EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
    return storage_scenario::records(result);
}

// With no point total set, as before the manifest is read, every report shows 1%, whatever its
// stage percentage.
TEST(UpdateTaskProgress, BeforeTheManifestEveryReportIsOnePercent) {
    const auto lines = run([](Storage*) {
        UpdateTask* task = update_task_alloc();
        update_task_set_progress_cb(task, on_progress, nullptr);
        update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 60);
        // The first error reports ReadManifest (stage 1) at the 60% left by the Progress call, so
        // the text is "No DFU file" with "#[1-60]"; the stage then becomes 13 and keeps 60 as its
        // percentage.
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageError, 0);  // already failed: nothing
        const UpdateTaskState* state = update_task_get_state(task);
        record("stage %u progress %u", state->stage, state->stage_progress);
        update_task_free(task);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"cb 'Loading update manifest' 1", "cb 'Loading update manifest' 1",
                                               "cb 'No DFU file|#[1-60]' 1 failed", "stage 13 progress 60", "end"}));
}

// Stages before FlashWrite are worth 25 of the 468 points: 25/468 is 5.3%, so entering FlashWrite
// reports 5, and half of its own weight brings that to 7.
TEST(UpdateTaskProgress, WeightedStagesOfEveryGroupMakeTheOverallPercentage) {
    const auto lines = run([](Storage*) {
        UpdateTask* task = task_with(kAllGroups);
        record("total %lu", static_cast<unsigned long>(task->state.total_progress_points));
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 50);  // the weight of the stage set last
        record("completed %lu", static_cast<unsigned long>(task->state.completed_stages_points));
        update_task_set_progress(task, UpdateTaskStage917RadioWrite, 100);
        // At 99% of unpacking the overall figure is still 99; the Completed call then repeats 99
        // instead of moving to 100, as its comment says.
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 99);
        update_task_set_progress(task, UpdateTaskStageCompleted, 100);  // keeps the last value
        update_task_free(task);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"total 468", "cb 'Writing flash' 5", "cb 'Writing flash' 7",
                                               "completed 25", "cb 'Writing 917 Radio FW' 61",
                                               "cb 'Extracting resources' 99", "cb 'Restarting...' 99", "end"}));
}

// With only Prepare selected, the manifest stage makes up the whole total, so its 100% is 100
// overall.
TEST(UpdateTaskProgress, OnlyTheSelectedGroupsCount) {
    const auto lines = run([](Storage*) {
        UpdateTask* only_prepare = task_with(UpdateTaskStageGroupPrepare);
        update_task_set_progress(only_prepare, UpdateTaskStageReadManifest, 100);
        update_task_set_progress(only_prepare, UpdateTaskStageCompleted, 100);
        update_task_free(only_prepare);
        // No firmware: the radio image starts right after the manifest's 5 points.
        UpdateTask* radio = task_with(UpdateTaskStageGroupPrepare | UpdateTaskStageGroup917Radio);
        // Setting a stage at 50% leaves the completed points at the sum over the earlier selected
        // stages, 245 of the 335 here, and adds half of this stage's weight, which gives 86.
        update_task_set_progress(radio, UpdateTaskStage917RadioInstall, 50);
        record("total %lu completed %lu", static_cast<unsigned long>(radio->state.total_progress_points),
               static_cast<unsigned long>(radio->state.completed_stages_points));
        update_task_free(radio);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"cb 'Loading update manifest' 100", "cb 'Restarting...' 100",
                                               "cb 'Installing 917 Radio FW' 86", "total 335 completed 245", "end"}));
}

// An error names the stage it interrupted and that stage's last percentage: FlashWrite is stage 3
// and was at 42, so the text is "#[3-42]" and the overall 7 is kept.
TEST(UpdateTaskProgress, ErrorNamesTheStageAndPercentageWhereTheWorkFailed) {
    const auto lines = run([](Storage*) {
        UpdateTask* task = task_with(kAllGroups);
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 42);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_free(task);
        UpdateTask* uncovered = task_with(kAllGroups);
        // 917RadioWrite (stage 5) at 3% matches no specific row, so the text falls back to
        // "Unknown error" with "#[5-3]".
        update_task_set_progress(uncovered, UpdateTaskStage917RadioWrite, 3);
        update_task_set_progress(uncovered, UpdateTaskStageError, 0);
        update_task_free(uncovered);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"cb 'Writing flash' 5", "cb 'Writing flash' 7",
                                               "cb 'Flash write error|#[3-42]' 7 failed",
                                               "cb 'Writing 917 Radio FW' 12",
                                               "cb 'Unknown error|#[5-3]' 12 failed", "end"}));
}

// One expected lookup: the text update_task_get_error_message should give for a stage at a
// percentage.
struct ErrorRow {
    UpdateTaskStage stage;
    uint8_t percent;
    const char* text;
};

// The rows probe each side of the table's percentage limits. Row 81 of ReadManifest and row 10 of
// 917RadioWrite fall outside every specific row and give "Unknown error", as does any percentage
// at Completed.
TEST(UpdateTaskErrors, TableRowsInTheirOrder) {
    const ErrorRow rows[] = {
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 21, "Manifest load error"},
        {UpdateTaskStageReadManifest, 31, "Wrong package version"},
        {UpdateTaskStageReadManifest, 41, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 81, "Unknown error"},
        {UpdateTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"},  // the first matching row wins
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 100, "Flash write error"},
        {UpdateTaskStageFlashValidate, 0, "Flash compare error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 10, "Failed to start C2"},
        {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
        {UpdateTaskStage917Write, 0, "917 FW write: error"},
        {UpdateTaskStage917Install, 0, "917 FW write: error"},
        {UpdateTaskStageResourcesFileCleanup, 50, "SD I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 50, "SD I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 100, "SD I/O error"},
        {UpdateTaskStageCompleted, 0, "Unknown error"},
    };
    // Each row is checked on its own, and a failure prints the stage and percentage, so one bad
    // row does not hide the others.
    for(const ErrorRow& row : rows) {
        EXPECT_STREQ(update_task_get_error_message(row.stage, row.percent), row.text)
            << "stage " << int{row.stage} << " at " << int{row.percent};
    }
}

}  // namespace
