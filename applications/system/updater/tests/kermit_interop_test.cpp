// Both ends speak Kermit, not just each other: the device's sender, on the simulated
// board's USART2 bridged to a pseudo-terminal, sends images (a random one and the worst
// cases for its packet lengths) to gkermit and to C-Kermit receiving; the 917 model's
// receiver takes a file from gkermit and from C-Kermit sending, refusing nothing. The
// received file is byte-identical each time. These run in real time (the
// bridge paces the board to the host), for a second or two each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "applications/system/updater/worker/kermit.h"
#include "core/vexo_kernel.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_serial.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/board/sim_kermit_receiver.h"
#include "platform/sim/board/sim_uart_pty.h"
#include "tests/support/scratch_files.h"

namespace {

using board_scenario::report;
using board_scenario::reported;
namespace fs = std::filesystem;

std::string image_of(size_t size) {
    std::mt19937 gen(2024);
    std::string image(size, '\0');
    for(char& b : image) b = static_cast<char>(gen() & 0xFF);
    // Every byte value, and runs a repeat-count encoder would shorten.
    for(int v = 0; v < 256; ++v) image[static_cast<size_t>(v)] = static_cast<char>(v);
    std::fill(image.begin() + 300, image.begin() + 400, '#');
    return image;
}

// A Kermit program with the terminal `tty` as its standard input and output, in `dir`.
pid_t spawn_peer(const std::vector<std::string>& command, const std::string& tty, const fs::path& dir) {
    const pid_t pid = fork();
    if(pid != 0) return pid;
    setsid();
    const int line = open(tty.c_str(), O_RDWR);
    const int quiet = open("/dev/null", O_WRONLY);
    if(line < 0 || quiet < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(line, 0);
    dup2(line, 1);
    dup2(quiet, 2);
    std::vector<char*> argv;
    for(const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The peer's exit status, or -1 when it had to be stopped after `seconds`.
int wait_peer(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while(waitpid(pid, &status, WNOHANG) == 0) {
        if(std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one regular file in `dir`, whatever case the receiver gave its name.
std::string received_file(const fs::path& dir, std::string* name) {
    for(const auto& entry : fs::directory_iterator(dir)) {
        if(!entry.is_regular_file() || entry.path().filename() == "image.bin") continue;
        *name = entry.path().filename().string();
        return kestrum::test::read_file(entry.path());
    }
    return "<none>";
}

struct PeerCase {
    const char* name;
    std::vector<std::string> command;
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

struct ImageCase;
void PrintTo(const ImageCase& c, std::ostream* out);

// --- the device's sender against real receivers ---------------------------------------

std::deque<uint8_t> g_line_in;  // filled by the receive interrupt
std::string g_image;

void on_receive(VexoHalSerialHandle* handle, VexoHalSerialRxEvent, void*) {
    while(vexo_hal_serial_rx_available(handle)) g_line_in.push_back(vexo_hal_serial_rx(handle));
}

int32_t image_read(void* context, uint8_t* buffer, int32_t size) {
    auto* at = static_cast<size_t*>(context);
    const size_t n = std::min(static_cast<size_t>(size), g_image.size() - *at);
    memcpy(buffer, g_image.data() + *at, n);
    *at += n;
    return static_cast<int32_t>(n);
}

VexoHalSerialHandle* g_port = nullptr;

int32_t line_send(void*, const uint8_t* bytes, int32_t length) {
    return static_cast<int32_t>(vexo_hal_serial_tx(g_port, bytes, static_cast<size_t>(length), VEXO_HAL_SERIAL_TIMEOUT_NONE));
}

// Images whose every byte needs a prefix fill each packet to the receiver's agreed
// length (gkermit advertises 4000, C-Kermit 3999), and sizes just around one packet.
struct ImageCase {
    const char* name;
    std::string (*make)();
};

std::string filled(size_t size, const std::string& pattern) {
    std::string image;
    while(image.size() < size) image += pattern;
    image.resize(size);
    return image;
}

std::string c1_controls() {
    std::string bytes;
    for(int b = 0x80; b <= 0x9F; ++b) bytes += static_cast<char>(b);
    return bytes;
}

const ImageCase kImages[] = {
    {"random", [] { return image_of(60000); }},
    {"zeros", [] { return filled(10000, std::string(1, '\0')); }},
    {"c1_controls", [] { return filled(10000, c1_controls()); }},
    {"prefixes", [] { return filled(10000, "#"); }},
    {"zeros_one_packet", [] { return filled(1999, std::string(1, '\0')); }},
    {"zeros_one_packet_and_a_byte", [] { return filled(2000, std::string(1, '\0')); }},
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class KermitSenderInterop : public testing::TestWithParam<std::tuple<PeerCase, ImageCase>> {};

TEST_P(KermitSenderInterop, RealReceiverGetsTheImage) {
    const PeerCase c = std::get<0>(GetParam());
    const ImageCase image = std::get<1>(GetParam());
    const kestrum::test::ScratchDir scratch(std::string("kermit-rx-") + c.name + "-" + image.name);
    const fs::path dir = scratch.path();
    static fs::path s_dir;
    static PeerCase s_case;
    static pid_t s_peer;
    s_dir = dir;
    s_case = c;
    g_image = image.make();
    static bool s_done;
    const SimResult r = sim_test_scenario([] {
        s_done = false;
        const std::string why = sim_uart_pty_open(1, (s_dir / "usart2").string());
        ASSERT_EQ(why, "");
        s_peer = spawn_peer(s_case.command, sim_uart_pty_name(), s_dir);
        board_scenario::g_body = [] {
            g_port = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
            vexo_hal_serial_init(g_port, 921600);
            vexo_hal_serial_set_callback(g_port, nullptr, on_receive, nullptr);
            vexo_hal_serial_async_rx_start(g_port, false);
            static const kermit_io_t io = {image_read, line_send};
            static size_t read_at = 0;
            kermit_t* kermit = kermit_alloc(&io, &read_at);
            vexo_delay_ms(300);  // the receiver starts up and prints its banner
            bool ok = kermit_start(kermit, 2);
            const uint32_t start = vexo_get_tick();
            while(ok && kermit_is_active(kermit) && vexo_get_tick() - start < 30000) {
                std::vector<uint8_t> in;
                {
                    vexo::CriticalSection critical;
                    in.assign(g_line_in.begin(), g_line_in.end());
                    g_line_in.clear();
                }
                if(in.empty()) {
                    vexo_delay_ms(1);
                } else {
                    ok = kermit_feed_serial_data(kermit, in.data(), in.size());
                }
            }
            report(std::string(ok && !kermit_is_active(kermit) ? "sent" : "not sent"));
            kermit_free(kermit);
            s_done = true;
        };
        sim_harness_boot(&board_scenario::boot_image);
        // The bridge keeps the board busy: run until the body is through.
        sim_harness_run_until([] { return s_done; }, 40 * kSimSecond);
        report("peer " + std::to_string(wait_peer(s_peer, 10)));
        sim_uart_pty_close();
    });
    EXPECT_EQ(reported(r.console), "sent\npeer 0\n") << c.name << r.console.substr(0, 2000);
    std::string name;
    const std::string got = received_file(dir, &name);
    EXPECT_TRUE(got == g_image) << c.name << " " << image.name << ": " << got.size() << " bytes";
    EXPECT_EQ(name == "FIRMWA.RPS" || name == "firmwa.rps", true) << name;
}

INSTANTIATE_TEST_SUITE_P(Receivers, KermitSenderInterop,
                         testing::Combine(testing::Values(PeerCase{"gkermit", {"gkermit", "-i", "-P", "-q", "-r"}},
                                                          PeerCase{"ckermit", {"kermit", "-Y", "-i", "-r"}}),
                                          testing::ValuesIn(kImages)),
                         [](const testing::TestParamInfo<std::tuple<PeerCase, ImageCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- real senders against the 917 model's receiver ------------------------------------

class KermitReceiverInterop : public testing::TestWithParam<PeerCase> {};

// C-Kermit leaves control bytes bare by default (and its -s ignores a -C setting), which
// a strict receiver such as the 917's refuses: it is told to prefix them all.
const char* const kCKermitSendStrict = "set file type binary, set prefixing all, send image.bin, exit";

TEST_P(KermitReceiverInterop, ModelReceiverTakesTheFile) {
    const PeerCase c = GetParam();
    const kestrum::test::ScratchDir scratch(std::string("kermit-tx-") + c.name);
    const fs::path dir = scratch.path();
    const std::string image = image_of(200000);
    kestrum::test::write_file(dir / "image.bin", image);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const pid_t peer = spawn_peer(c.command, ptsname(master), dir);

    SimKermitReceiver receiver;
    receiver.send = [master](const std::string& bytes) {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(receiver.state() != SimKermitReceiver::State::Done && receiver.state() != SimKermitReceiver::State::Failed &&
          std::chrono::steady_clock::now() < until) {
        pollfd ready{master, POLLIN, 0};
        if(poll(&ready, 1, 100) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if(n <= 0) break;
        for(ssize_t i = 0; i < n; ++i) receiver.feed(buffer[i]);
    }
    EXPECT_EQ(wait_peer(peer, 10), 0) << c.name;
    close(master);
    EXPECT_EQ(receiver.state(), SimKermitReceiver::State::Done) << c.name;
    EXPECT_TRUE(receiver.data() == image) << c.name << ": " << receiver.data().size() << " bytes";
    std::string name = receiver.file_name();
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_EQ(name, "image.bin");
    // Long packets: far fewer data packets than 94-byte ones would take.
    EXPECT_LT(receiver.data_packets(), static_cast<int>(image.size() / 1000)) << c.name;
    EXPECT_EQ(receiver.rejected(), std::vector<std::string>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Senders, KermitReceiverInterop,
                         testing::Values(PeerCase{"gkermit", {"gkermit", "-i", "-q", "-s", "image.bin"}},
                                         PeerCase{"ckermit", {"kermit", "-Y", "-C", kCKermitSendStrict}}),
                         [](const testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

}  // namespace
