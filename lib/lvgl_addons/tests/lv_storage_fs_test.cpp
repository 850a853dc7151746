// The graphics library's file-system driver on drive 'C' over the storage service of
// the simulated board, with a card made by the system tools: opening, seeking, reading,
// writing, directories, and a PNG picture shown from the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/memmgr.h"
#include "lib/lvgl_addons/fs/lv_storage_fs.h"
#include "lib/lvgl_lite/lvgl.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "tools/common/png_frame.h"

namespace {

using toolbox_scenario::get;
using toolbox_scenario::put;
using toolbox_scenario::record;

// Fixture whose run hands each body the storage handle and returns its recorded lines.
class LvStorageFs : public toolbox_scenario::CardTest {};

// The library is initialised before the driver registers. The check confirms that user_data is the
// same handle that opening the storage record returns.
void start(Storage*) {
    lv_init();
    lv_storage_driver_init();
    EXPECT_EQ(lv_storage_fs_driver.user_data, vexo_record_open(RECORD_STORAGE));
}

// A missing file fails with the driver's open error. Because fs_open frees its File, the free heap
// is unchanged. Letter 'D' has no driver, so the library fails before any callback, with a
// different code.
TEST_F(LvStorageFs, AMissingFileIsNotOpenedAndLeavesNoHandleBehind) {
    const auto lines = run([](Storage* storage) {
        start(storage);
        lv_fs_file_t file;
        const size_t free_before = xPortGetFreeHeapSize();
        record("open %d", lv_fs_open(&file, "C:/ext/missing.txt", LV_FS_MODE_RD));
        record("heap kept %d", xPortGetFreeHeapSize() == free_before);
        record("other letter %d", lv_fs_open(&file, "D:/ext/missing.txt", LV_FS_MODE_RD));
    });
    EXPECT_THAT(lines, testing::ElementsAre("open 12", "heap kept 1", "other letter 3", "end"));
}

TEST_F(LvStorageFs, SeeksFromTheStartTheCurrentPositionAndTheEnd) {
    const auto lines = run([](Storage* storage) {
        start(storage);
        std::string content;
        // 100 bytes in which byte i is the digit i % 10.
        for (int i = 0; i < 100; i++) content += static_cast<char>('0' + i % 10);
        put(storage, "/ext/hundred.txt", content);
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/hundred.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        struct Step {
            uint32_t pos;
            lv_fs_whence_t whence;
        };
        // From the end, 10 gives 90 and 200 is held at 0 rather than wrapping. From the start, 42
        // gives 42. From the current position, 42 + 5 gives 47. The whence values print as 0, 1
        // and 2 for set, current and end.
        for (const Step& step : {Step{10, LV_FS_SEEK_END}, Step{200, LV_FS_SEEK_END}, Step{42, LV_FS_SEEK_SET},
                                 Step{5, LV_FS_SEEK_CUR}}) {
            const lv_fs_res_t res = lv_fs_seek(&file, step.pos, step.whence);
            uint32_t at = 0;
            lv_fs_tell(&file, &at);
            record("seek %lu/%d: %d at %lu", (unsigned long)step.pos, step.whence, res, (unsigned long)at);
        }
        // Zeroed so the text stays terminated after a 4-byte read.
        char text[8] = {};
        uint32_t read = 0;
        // Reading 4 bytes at offset 47 gives the digits 7, 8, 9, 0.
        const lv_fs_res_t res = lv_fs_read(&file, text, 4, &read);
        record("read %d: %lu '%s'", res, (unsigned long)read, text);
        record("close %d", lv_fs_close(&file));
    });
    EXPECT_THAT(lines, testing::ElementsAre("seek 10/2: 0 at 90", "seek 200/2: 0 at 0", "seek 42/0: 0 at 42",
                                            "seek 5/1: 0 at 47", "read 0: 4 '7890'", "close 0", "end"));
}

TEST_F(LvStorageFs, WritesIntoAnExistingFileAndListsADirectory) {
    const auto lines = run([](Storage* storage) {
        start(storage);
        storage_simply_mkdir(storage, "/ext/pictures");
        put(storage, "/ext/pictures/a.txt", "abcdef");
        put(storage, "/ext/pictures/b.txt", "");
        lv_fs_file_t file;
        // Opening for writing never creates a file, so this fails and new.txt never appears in the
        // listing.
        record("new file %d", lv_fs_open(&file, "C:/ext/pictures/new.txt", LV_FS_MODE_WR));
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/pictures/a.txt", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t written = 0;
        // Writing "XY" at offset 2 of "abcdef" overwrites two bytes in place, giving "abXYef".
        lv_fs_seek(&file, 2, LV_FS_SEEK_SET);
        const lv_fs_res_t res = lv_fs_write(&file, "XY", 2, &written);
        record("write %d: %lu", res, (unsigned long)written);
        lv_fs_close(&file);
        record("content %s", get(storage, "/ext/pictures/a.txt").c_str());
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/pictures"), LV_FS_RES_OK);
        char name[32];
        while (lv_fs_dir_read(&dir, name, sizeof name) == LV_FS_RES_OK) record("entry %s", name);
        record("dir close %d", lv_fs_dir_close(&dir));
        record("missing dir %d", lv_fs_dir_open(&dir, "C:/ext/none"));
    });
    EXPECT_THAT(lines, testing::ElementsAre("new file 12", "write 0: 2", "content abXYef", "entry a.txt",
                                            "entry b.txt", "dir close 0", "missing dir 12", "end"));
}

// The picture is read through the driver and decoded by the PNG decoder into a draw buffer on the
// heap.
TEST_F(LvStorageFs, APngPictureOnTheCardIsDecodedIntoTheHeapAndDrawn) {
    const auto lines = run([](Storage* storage) {
        start(storage);
        // A 3 x 2 picture: red, green, blue over grey, white, black (frame bytes are B, G, R).
        const uint8_t frame[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0};
        const std::vector<uint8_t> png = png_frame_encode(frame, 3, 2, PngFrameFormat::BGR888);
        put(storage, "/ext/p.png", std::string(png.begin(), png.end()));
        // Only the first half of the encoding, so decoding it has to fail.
        put(storage, "/ext/broken.png", std::string(png.begin(), png.begin() + png.size() / 2));
        const size_t free_before = xPortGetFreeHeapSize();
        lv_draw_buf_t* broken = lv_image_decode_file("C:/ext/broken.png");
        // A failed decode returns null and leaves the free heap as it was.
        record("broken %d, heap kept %d", broken != nullptr, xPortGetFreeHeapSize() == free_before);
        lv_draw_buf_t* picture = lv_image_decode_file("C:/ext/p.png");
        ASSERT_NE(picture, nullptr);
        // Colour format 16 is the library's ARGB8888, four bytes per pixel.
        record("%ux%u cf %u", picture->header.w, picture->header.h, picture->header.cf);
        std::string pixels;
        for (uint32_t i = 0; i < 6; i++) {
            const uint8_t* p = picture->data + i * 4;
            char px[16];
            // Printing bytes 3 down to 0 gives alpha, red, green, blue, so the first pixel, red,
            // reads ffff0000.
            snprintf(px, sizeof px, " %02x%02x%02x%02x", p[3], p[2], p[1], p[0]);
            pixels += px;
        }
        record("pixels%s", pixels.c_str());
        // Destroying the buffer returns all its memory: afterwards the free heap matches the
        // figure taken before either decode.
        lv_draw_buf_destroy(picture);
        record("heap back %d", xPortGetFreeHeapSize() == free_before);
    });
    EXPECT_THAT(lines, testing::ElementsAre("broken 0, heap kept 1", "3x2 cf 16",
                                            "pixels ffff0000 ff00ff00 ff0000ff ff808080 ffffffff ff000000",
                                            "heap back 1", "end"));
}

}  // namespace
