// The card's bus in the signal trace, read by an independent implementation: sigrok's
// sdcard_sd decoder follows the CMD line of the card's initialisation, a read and a
// write, every command and response it finds carries the CRC7 of its bits, and the clock
// stays within the limit of the card's mode in each phase (identification, default
// speed, high speed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "hal/vexo_hal_sd.h"
#include "platform/sim/chip/sdmmc_lines.h"
#include "platform/sim/sim_vcd.h"
#include "tests/support/scratch_files.h"
#include "tests/third_party/tool_runner.h"
#include "tools/common/card_image.h"

namespace {

using kestrum::test::ScratchDir;

struct Edge {
    uint64_t at_ns;
    bool level;
};

// The changes of each signal of a Value Change Dump, by name.
std::map<std::string, std::vector<Edge>> read_vcd(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> names;  // code -> name
    std::map<std::string, std::vector<Edge>> edges;
    uint64_t now = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$var", 0) == 0) {
            std::istringstream words(line);
            std::string var, wire, width, code, name;
            words >> var >> wire >> width >> code >> name;
            names[code] = name;
        } else if (!line.empty() && line[0] == '#') {
            now = std::stoull(line.substr(1));
        } else if (!line.empty() && (line[0] == '0' || line[0] == '1') && names.count(line.substr(1))) {
            edges[names[line.substr(1)]].push_back({now, line[0] == '1'});
        }
    }
    return edges;
}

// What sdcard_sd shows: every bit of the frames it took apart (one annotation each), and
// the fields it named, each with its first sample (samples are nanoseconds here).
struct Decoded {
    std::vector<std::pair<uint64_t, bool>> bits;               // start sample, level
    std::vector<std::pair<uint64_t, std::string>> fields;      // start sample, "CRC: 0x4a"
    std::vector<std::pair<uint64_t, int>> commands;            // what the host sent
};

kestrum::test::ToolResult run_decoder(const std::string& vcd) {
    return kestrum::test::run_tool({"sigrok-cli", "-i", vcd, "-I", "vcd", "-P", "sdcard_sd:cmd=sdmmc1_cmd:clk=sdmmc1_ck",
                                    "-A", "sdcard_sd", "--protocol-decoder-samplenum"});
}

// The start samples of the commands the host sent, by index, in order.
std::vector<std::pair<uint64_t, int>> host_commands(const std::string& output) {
    std::vector<std::pair<uint64_t, int>> commands;
    std::istringstream lines(output);
    bool host = false;
    for (std::string line; std::getline(lines, line);) {
        unsigned long long start = 0, end = 0;
        char text[256] = {};
        if (std::sscanf(line.c_str(), "%llu-%llu sdcard_sd-1: %255[^\n]", &start, &end, text) != 3) continue;
        const std::string annotation = text;
        if (annotation.rfind("Transmission: ", 0) == 0) host = annotation == "Transmission: host";
        const size_t open = annotation.rfind('(');
        if (host && annotation.rfind("Command: ", 0) == 0 && open != std::string::npos) {
            commands.emplace_back(start - 2 * (end - start) / 6, std::stoi(annotation.substr(open + 1)));
        }
    }
    return commands;
}

// The dump without the changes in [from, to): the lines rest there as they were.
void cut(const std::string& vcd, uint64_t from, uint64_t to) {
    std::ifstream in(vcd);
    std::ostringstream out;
    bool keep = true;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') {
            const uint64_t at = std::stoull(line.substr(1));
            keep = at < from || at >= to;
        }
        if (keep) out << line << "\n";
    }
    in.close();
    std::ofstream(vcd) << out.str();
}

// sdcard_sd stops (a Python error) at a CMD55 that follows CMD55, which the driver's
// power-up sends: the first of the two is cut from the dump before decoding.
Decoded decode(const std::string& vcd) {
    kestrum::test::ToolResult r = run_decoder(vcd);
    for (int cuts = 0; r.output.find("handle_acmd55") != std::string::npos && cuts < 4; ++cuts) {
        const auto commands = host_commands(r.output);
        if (commands.size() < 2 || commands.back().second != 55 || commands[commands.size() - 2].second != 55) break;
        cut(vcd, commands[commands.size() - 2].first, commands.back().first);
        r = run_decoder(vcd);
    }
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("srd:"), std::string::npos) << r.output;
    Decoded decoded;
    decoded.commands = host_commands(r.output);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long start = 0, end = 0;
        char text[256] = {};
        if (std::sscanf(line.c_str(), "%llu-%llu sdcard_sd-1: %255[^\n]", &start, &end, text) != 3) continue;
        const std::string annotation = text;
        if (annotation == "0" || annotation == "1") {
            decoded.bits.emplace_back(start, annotation == "1");
        } else {
            decoded.fields.emplace_back(start, annotation);
        }
    }
    std::sort(decoded.bits.begin(), decoded.bits.end());
    std::sort(decoded.fields.begin(), decoded.fields.end());
    return decoded;
}

// The phases of the card's bus and the shortest clock period each allows.
struct Phase {
    const char* name;
    uint64_t from_ns;
    uint64_t min_period_ns;
};

uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

std::string g_image;

TEST(SdBusTrace, SigrokReadsTheCardsCommandsWithTheirCrcAndTheClockKeepsToEachMode) {
    ScratchDir dir("sd_bus_trace");
    g_image = dir.file("card.img");
    kestrum::card::create_blank(g_image, 64 * 2048);
    static std::string s_vcd;
    s_vcd = dir.file("bus.vcd");
    const SimResult result = storage_scenario::run(storage_scenario::card(g_image), [](Storage*) {
        ASSERT_TRUE(sim_vcd_open(s_vcd, {"sdmmc1_*"}));
        const bool init = vexo_hal_sdmmc_init_card();
        alignas(4) static uint8_t data[2 * 512];
        for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
        const bool wrote = vexo_hal_sdmmc_write_blocks(data, 20, 2, 1000);
        const bool read = vexo_hal_sdmmc_read_blocks(data, 20, 2, 1000);
        EXPECT_TRUE(sim_vcd_close());
        storage_scenario::record("init %d write %d read %d", init, wrote, read);
    }, false);
    ASSERT_EQ(storage_scenario::records(result).front(), "init 1 write 1 read 1") << result.console;

    // Every 48-bit frame (command or response) whose CRC sdcard_sd shows carries the CRC7
    // of the 40 bits before it. A frame starts after a pause of the clock or of the bits.
    const Decoded decoded = decode(s_vcd);
    int commands = 0, responses = 0;
    std::map<uint64_t, size_t> bit_at;
    for (size_t i = 0; i < decoded.bits.size(); ++i) bit_at[decoded.bits[i].first] = i;
    for (const auto& [sample, field] : decoded.fields) {
        if (field.rfind("CRC: ", 0) != 0 || !bit_at.count(sample)) continue;
        const size_t crc_at = bit_at[sample];
        if (crc_at < 40 || crc_at + 7 >= decoded.bits.size()) continue;
        const size_t first = crc_at - 40;
        const uint64_t period = decoded.bits[first + 1].first - decoded.bits[first].first;
        const bool starts_frame = first == 0 || decoded.bits[first].first - decoded.bits[first - 1].first > period;
        if (!starts_frame) continue;  // the register's own CRC inside a long response
        std::vector<bool> bits, crc;
        for (size_t i = first; i < crc_at; ++i) bits.push_back(decoded.bits[i].second);
        uint8_t value = 0;
        for (size_t i = crc_at; i < crc_at + 7; ++i) value = static_cast<uint8_t>(value << 1 | decoded.bits[i].second);
        EXPECT_FALSE(bits[0]) << "start bit at " << sample;
        EXPECT_TRUE(decoded.bits[crc_at + 7].second) << "end bit at " << sample;
        EXPECT_EQ(sim_sd_crc7(bits), value) << field << " at " << sample;
        EXPECT_EQ(number(field.substr(5)), value) << field << " at " << sample;
        (bits[1] ? commands : responses)++;
    }
    // The whole road: the SD initialisation after the MMC attempt, the switch, a write and a read.
    std::map<int, uint64_t> first_command;
    for (const auto& [sample, index] : decoded.commands) first_command.emplace(index, sample);
    for (int index : {0, 8, 55, 41, 2, 3, 9, 7, 6, 25, 13, 18, 12}) {
        EXPECT_TRUE(first_command.count(index)) << "CMD" << index << " not decoded";
    }
    EXPECT_GT(commands, 20);
    EXPECT_GT(responses, 15);

    // The clock keeps to the card's mode: 400 kHz until it has been given its address
    // (CMD3, before CMD9), 25 MHz until the switch (the last CMD6 before the write),
    // 50 MHz after it.
    ASSERT_TRUE(first_command.count(9));
    ASSERT_TRUE(first_command.count(25));
    uint64_t switched = 0;
    for (const auto& [sample, index] : decoded.commands) {
        if (index == 6 && sample < first_command[25]) switched = sample;
    }
    ASSERT_NE(switched, 0u);
    const Phase phases[] = {{"identification", 0, 2500},
                            {"default speed", first_command[9], 40},
                            {"high speed", switched + 1, 20}};
    const auto edges = read_vcd(s_vcd);
    ASSERT_TRUE(edges.count("sdmmc1_ck"));
    std::map<std::string, uint64_t> fastest;
    uint64_t previous = 0;
    for (const Edge& e : edges.at("sdmmc1_ck")) {
        if (!e.level) continue;
        const Phase* phase = &phases[0];
        for (const Phase& p : phases) {
            if (previous >= p.from_ns) phase = &p;
        }
        // Periods inside a run of the clock; it stops between frames.
        const uint64_t period = e.at_ns - previous;
        if (previous != 0 && period < 2 * phase->min_period_ns * 1000) {
            uint64_t& f = fastest.try_emplace(phase->name, UINT64_MAX).first->second;
            f = std::min(f, period);
        }
        previous = e.at_ns;
    }
    for (const Phase& p : phases) {
        ASSERT_TRUE(fastest.count(p.name)) << p.name;
        EXPECT_GE(fastest[p.name], p.min_period_ns) << p.name;
    }
    // and uses what each mode allows: 400 kHz, 20 MHz, 40 MHz.
    EXPECT_EQ(fastest["identification"], 2500u);
    EXPECT_EQ(fastest["default speed"], 50u);
    EXPECT_EQ(fastest["high speed"], 25u);
}

}  // namespace
