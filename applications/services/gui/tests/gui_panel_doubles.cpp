// Doubles of the two display services for the GUI's tests: each keeps a copy of the
// last frame it was handed and counts them.
#include "applications/services/gui/tests/gui_scenario.h"

namespace gui_scenario {

std::array<uint8_t, 72 * 16 * 3> g_front;
std::array<uint8_t, 160 * 80> g_back;
int g_front_frames = 0;
int g_back_frames = 0;

}  // namespace gui_scenario

extern "C" {

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    if(instance == nullptr || frame_buffer == nullptr) abort();
    std::memcpy(gui_scenario::g_front.data(), frame_buffer, gui_scenario::g_front.size());
    gui_scenario::g_front_frames++;
}

size_t back_display_get_width(void) {
    return 160;
}

size_t back_display_get_height(void) {
    return 80;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    if(instance == nullptr || data == nullptr) abort();
    std::memcpy(gui_scenario::g_back.data(), data, gui_scenario::g_back.size());
    gui_scenario::g_back_frames++;
}

}  // extern "C"
