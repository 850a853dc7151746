// Streams over card files on the simulated board: the file stream and the buffered
// file stream, the routines on top of them, and the rewrite through a scratch file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/stream/file_stream.h"
#include "lib/toolbox/stream/stream.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "platform/sim/sim_trace.h"

namespace {

using toolbox_scenario::get;
using toolbox_scenario::put;
using toolbox_scenario::record;

// Which kind of stream the scenario opens; set by the parameterised tests.
inline bool g_buffered = false;

// Writes `content` to `path` first, so every open finds an existing file, then opens a plain or a
// buffered stream read-write according to `g_buffered`. A failed open is only recorded as a test
// failure and the stream is still returned, so the caller always owns it and frees it with
// stream_free.
Stream* open_with(Storage* storage, const char* path, const std::string& content) {
    put(storage, path, content);
    Stream* stream = g_buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
    const bool opened = g_buffered ? buffered_file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING)
                                   : file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    EXPECT_TRUE(opened) << path;
    return stream;
}

// Turns each line feed into the two characters backslash and n so a recorded line stays on one
// line; a carriage return is kept as is, e.g. "a\n" becomes "a\\n".
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The parameter is true for the buffered stream. SetUp copies it into `g_buffered` because the
// scenario bodies capture nothing and reach the choice only through that global.
class Streams : public toolbox_scenario::CardTest, public ::testing::WithParamInterface<bool> {
   protected:
    void SetUp() override { g_buffered = GetParam(); }
};

// stream_read_line returns each line with its line feed and drops every carriage return wherever
// it sits, so "c\rd\n\r" gives only "[cd\n]" and the trailing "\r" yields no line. An empty file
// gives no line at all and records an empty string.
TEST_P(Streams, LinesKeepTheirLineFeedAndLoseCarriageReturns) {
    const auto lines = run([](Storage* storage) {
        const std::string long_line(40, 'x');
        const std::string block_line(31, 'y');  // with its line feed exactly one 32-byte block
        const std::vector<std::string> files = {"a\r\nb", "\n\nz\n", "", "c\rd\n\r",
                                                long_line + "\n" + block_line + "\nend"};
        // One string is reused for every file; stream_read_line refills it on each call.
        VexoString* line = vexo_string_alloc();
        for (const std::string& content : files) {
            Stream* stream = open_with(storage, "/ext/lines.txt", content);
            std::string seen;
            while (stream_read_line(stream, line)) seen += "[" + printable(vexo_string_get_cstr(line)) + "]";
            record("%s", seen.c_str());
            stream_free(stream);
        }
        vexo_string_free(line);
    });
    // Every expected list ends with "end", which follows the body's own records.
    const std::vector<std::string> expected = {"[a\\n][b]", "[\\n][\\n][z\\n]", "", "[cd\\n]",
                                               "[" + std::string(40, 'x') + "\\n][" + std::string(31, 'y') + "\\n][end]",
                                               "end"};
    EXPECT_EQ(lines, expected);
}

// The search starts from the byte after the current one, so from 0, itself a '#', it finds 5. On a
// miss the position is put back where it was: from 71 forward it fails and stays at 71.
TEST_P(Streams, CharacterSearchSkipsTheCurrentByteAndRestoresOnMiss) {
    const auto lines = run([](Storage* storage) {
        // Matches at 0, 5 and 70: the search crosses 32-byte blocks both ways.
        std::string content(80, '.');
        content[0] = content[5] = content[70] = '#';
        Stream* stream = open_with(storage, "/ext/search.txt", content);
        struct Step {
            size_t from;
            StreamDirection direction;
        };
        // Backward from 70 skips the '#' at 70 and finds 5; from 0 backward there is nothing
        // before it, so the search fails and the position stays 0.
        const Step steps[] = {{0, StreamDirectionForward},  {5, StreamDirectionForward},
                              {71, StreamDirectionForward}, {79, StreamDirectionBackward},
                              {70, StreamDirectionBackward}, {5, StreamDirectionBackward},
                              {0, StreamDirectionBackward}};
        for (const Step& step : steps) {
            stream_seek(stream, static_cast<int32_t>(step.from), StreamOffsetFromStart);
            const bool found = stream_seek_to_char(stream, '#', step.direction);
            record("%zu %s: %d at %zu", step.from, step.direction == StreamDirectionForward ? "fwd" : "back", found,
                   stream_tell(stream));
        }
        stream_free(stream);
    });
    const std::vector<std::string> expected = {"0 fwd: 1 at 5",    "5 fwd: 1 at 70",  "71 fwd: 0 at 71",
                                               "79 back: 1 at 70", "70 back: 1 at 5", "5 back: 1 at 0",
                                               "0 back: 0 at 0",   "end"};
    EXPECT_EQ(lines, expected);
}

// A seek that lands outside 0..10 fails but leaves the position clamped to the nearer end: 11 from
// the start gives 10 with eof set, and -11 from the end gives 0. In the records the offset types
// print as 0 for from-current, 1 for from-start and 2 for from-end.
TEST_P(Streams, SeeksStayInsideTheFile) {
    const auto lines = run([](Storage* storage) {
        Stream* stream = open_with(storage, "/ext/seek.txt", "0123456789");
        struct Case {
            int32_t offset;
            StreamOffset type;
        };
        const Case cases[] = {{11, StreamOffsetFromStart}, {-1, StreamOffsetFromStart}, {-3, StreamOffsetFromEnd},
                              {2, StreamOffsetFromCurrent}, {1, StreamOffsetFromEnd},   {-11, StreamOffsetFromEnd}};
        for (const Case& c : cases) {
            const bool done = stream_seek(stream, c.offset, c.type);
            record("%d/%d: %d at %zu eof %d", c.offset, c.type, done, stream_tell(stream), stream_eof(stream));
        }
        stream_free(stream);
    });
    const std::vector<std::string> expected = {"11/1: 0 at 10 eof 1", "-1/1: 0 at 0 eof 0",   "-3/2: 1 at 7 eof 0",
                                               "2/0: 1 at 9 eof 0",   "1/2: 0 at 10 eof 1", "-11/2: 0 at 0 eof 0",
                                               "end"};
    EXPECT_EQ(lines, expected);
}

// Inserts "ab" at the current position and reports success only if both bytes went out.
bool insert_ab(Stream* stream, const void*) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>("ab"), 2) == 2;
}

// Makes stream_delete_and_insert fail; the expected records show the file left as "HELLO".
bool refuse(Stream*, const void*) {
    return false;
}

// Worked case for the plain stream: at 1, deleting 2 removes "EL" and inserting "ab" gives
// "HabLO", leaving the position after the insertion at 3. A delete longer than the rest of the
// file removes only what is there, and a null callback inserts nothing.
TEST_P(Streams, DeleteAndInsertRewritesThroughAScratchFile) {
    const auto lines = run([](Storage* storage) {
        struct Case {
            size_t position;
            size_t delete_size;
            StreamWriteCB callback;
        };
        const Case cases[] = {{1, 2, insert_ab}, {5, 9, insert_ab}, {0, 100, nullptr}, {2, 0, insert_ab},
                              {1, 2, refuse}};
        for (const Case& c : cases) {
            Stream* stream = open_with(storage, "/ext/hello.txt", "HELLO");
            stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart);
            // The pending "E" overwrites one byte and moves the start one place on. At 0 it
            // replaces 'H', then deleting 100 leaves just "E" at 1; at 5 it is appended, giving
            // "HELLOEab" at 8.
            if (g_buffered) stream_write(stream, reinterpret_cast<const uint8_t*>("E"), 1);  // pending when it starts
            const bool done = stream_delete_and_insert(stream, c.delete_size, c.callback, nullptr);
            const size_t position = stream_tell(stream);
            stream_free(stream);
            // The status for the scratch path is read after every rewrite; the expected records
            // show 3 in every case for both streams.
            record("%d at %zu: %s scratch %d", done, position, get(storage, "/ext/hello.txt").c_str(),
                   storage_common_stat(storage, "/ext/.scratch.pad", nullptr));
        }
    });
    // The buffered stream wrote one "E" at the position first.
    const std::vector<std::string> plain = {"1 at 3: HabLO scratch 3", "1 at 7: HELLOab scratch 3",
                                            "1 at 0:  scratch 3",      "1 at 4: HEabLLO scratch 3",
                                            "0 at 1: HELLO scratch 3", "end"};
    const std::vector<std::string> buffered = {"1 at 4: HEabO scratch 3", "1 at 8: HELLOEab scratch 3",
                                               "1 at 1: E scratch 3",     "1 at 5: HEEabLO scratch 3",
                                               "0 at 2: HELLO scratch 3", "end"};
    EXPECT_EQ(lines, GetParam() ? buffered : plain);
}

INSTANTIATE_TEST_SUITE_P(FileAndBuffered, Streams, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Buffered" : "File"; });

// Not parameterised: each test sets `g_buffered` itself inside its body.
class BufferedStream : public toolbox_scenario::CardTest {};

// Storage requests made since the last call: each one wakes the storage thread.
size_t requests_since() {
    // Holds the count at the previous call. The whole trace is rescanned each time, so the
    // difference is the number of new requests.
    static size_t seen = 0;
    size_t count = 0;
    for (size_t at = sim_trace_text().find("Scenario -> StorageSrv"); at != std::string::npos;
         at = sim_trace_text().find("Scenario -> StorageSrv", at + 1)) {
        ++count;
    }
    const size_t added = count - seen;
    seen = count;
    return added;
}

// The first 10-byte read costs one request and fills the cache. The next read ('a'+10 = 'k'), the
// seek back to 15 and the read of 'p' cost none. A seek to 3000, outside the cache, goes to the
// file stream.
TEST_F(BufferedStream, SmallReadsAndSeeksStayInTheCache) {
    const auto lines = run([](Storage* storage) {
        std::string content(5000, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        g_buffered = true;
        Stream* stream = open_with(storage, "/ext/big.bin", content);
        sim_trace_enable(true);
        // Sets the baseline so the requests made before tracing was enabled are not counted
        // against the first read.
        requests_since();
        uint8_t data[16] = {};
        size_t got = stream_read(stream, data, 10);
        record("read 10: %zu bytes, %zu requests", got, requests_since());
        got = stream_read(stream, data, 10);
        record("read 10 more: %zu bytes '%c', %zu requests", got, data[0], requests_since());
        const bool back = stream_seek(stream, -5, StreamOffsetFromCurrent);
        record("seek -5: %d, %zu requests", back, requests_since());
        got = stream_read(stream, data, 1);
        record("read: '%c', %zu requests", data[0], requests_since());
        record("tell %zu", stream_tell(stream));
        // Drops any requests made by stream_tell so the seek is counted alone.
        requests_since();
        const bool far = stream_seek(stream, 3000, StreamOffsetFromStart);
        record("seek 3000: %d, %zu requests", far, requests_since());
        got = stream_read(stream, data, 1);
        record("read: '%c', %zu requests", data[0], requests_since());
        stream_free(stream);
    });
    const std::vector<std::string> expected = {
        "read 10: 10 bytes, 1 requests",         "read 10 more: 10 bytes 'k', 0 requests",
        "seek -5: 1, 0 requests",                "read: 'p', 0 requests",
        "tell 16",
        // The file stream's seek asks the position and the size, then seeks.
        "seek 3000: 1, 3 requests",
        "read: '" + std::string(1, static_cast<char>('a' + 3000 % 26)) + "', 1 requests",
        "end"};
    EXPECT_EQ(lines, expected);
}

// The buffered stream against a string that models the file, through a fixed mix of
// reads, writes and seeks of all sizes: contents, position and size must agree.
TEST_F(BufferedStream, AgreesWithAModelOfTheFile) {
    const auto lines = run([](Storage* storage) {
        g_buffered = true;
        std::string model(3000, '\0');
        // Byte i is i*13 truncated to eight bits, so the content varies and repeats only every 256
        // bytes.
        for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 13);
        Stream* stream = open_with(storage, "/ext/model.bin", model);
        size_t position = 0;
        uint32_t seed = 12345;
        // A fixed linear congruential generator seeded with 12345, so every run makes the same
        // sequence of operations.
        auto next = [&seed](uint32_t range) {
            seed = seed * 1103515245U + 12345U;
            return (seed >> 16) % range;
        };
        // Large enough for the largest size drawn, 2499 bytes.
        std::vector<uint8_t> buffer(2500);
        int mismatches = 0;
        for (int step = 0; step < 300; ++step) {
            const uint32_t op = next(4);
            // One draw in three picks a size up to 2499, so the reads and writes can run past what
            // a small cache holds; otherwise the size is below 40.
            const size_t size = next(3) == 0 ? next(2500) : next(40);
            if (op == 0) {
                const size_t got = stream_read(stream, buffer.data(), size);
                const size_t expect = std::min(size, model.size() - position);
                if (got != expect || std::string(buffer.begin(), buffer.begin() + got) != model.substr(position, got)) {
                    ++mismatches;
                }
                position += got;
            } else if (op == 1) {
                for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(step + i);
                if (stream_write(stream, buffer.data(), size) != size) ++mismatches;
                const std::string bytes(buffer.begin(), buffer.begin() + size);
                // Overwrites up to the end of the model and appends the rest. For example, writing
                // 20 bytes at 2990 in a 3000-byte model replaces 10 bytes and grows it to 3010.
                model.replace(position, std::min(size, model.size() - position), bytes);
                position += size;
            } else {
                const int32_t offset = static_cast<int32_t>(next(1200)) - 600;
                const StreamOffset type = op == 2 ? StreamOffsetFromCurrent : StreamOffsetFromStart;
                const int64_t target = (type == StreamOffsetFromCurrent ? static_cast<int64_t>(position) : 0) + offset;
                // A seek is expected to succeed only inside 0..size; outside it, the model clamps
                // the position to match the clamping shown by the seek test.
                const bool inside = target >= 0 && target <= static_cast<int64_t>(model.size());
                if (stream_seek(stream, offset, type) != inside) ++mismatches;
                position = static_cast<size_t>(std::clamp<int64_t>(target, 0, static_cast<int64_t>(model.size())));
            }
            if (stream_tell(stream) != position || stream_size(stream) != model.size()) ++mismatches;
            if (stream_eof(stream) != (position == model.size())) ++mismatches;
        }
        // Sync and close must succeed, then the card file is compared with the model byte for
        // byte.
        record("sync %d", buffered_file_stream_sync(stream));
        record("close %d", buffered_file_stream_close(stream));
        stream_free(stream);
        record("mismatches %d, file %s", mismatches, get(storage, "/ext/model.bin") == model ? "equal" : "differs");
    });
    const std::vector<std::string> expected = {"sync 1", "close 1", "mismatches 0, file equal", "end"};
    EXPECT_EQ(lines, expected);
}

// The first copy moves one whole 1024-byte piece. With 276 bytes left, a 1000-byte piece copies
// nothing, so the target keeps 1024 bytes.
TEST_F(BufferedStream, CopyStopsAtTheEndOfTheSource) {
    const auto lines = run([](Storage* storage) {
        g_buffered = true;
        Stream* from = open_with(storage, "/ext/from.bin", std::string(1300, 'f'));
        Stream* to = open_with(storage, "/ext/to.bin", "");
        record("copied %zu", stream_copy(from, to, 1024));
        record("copied %zu", stream_copy(from, to, 1000));  // 276 left: not a whole piece
        stream_free(from);
        stream_free(to);
        record("to %zu bytes", get(storage, "/ext/to.bin").size());
    });
    const std::vector<std::string> expected = {"copied 1024", "copied 0", "to 1024 bytes", "end"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
