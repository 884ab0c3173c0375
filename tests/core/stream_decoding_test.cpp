#include "core/rewrite/stream_decoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

// A file of object streams one after another (no PDF around them: the
// decoding reads only where the structure points), and its structure.
struct StreamFile {
    testing::TempDir dir;
    std::string path;
    FileStructure structure;
    std::vector<std::size_t> streams;  // every definition, in order
    std::vector<std::string> decoded;  // what each decodes to
};

// Stream i packs `per_stream` objects with a body of `body_size` bytes; the
// streams listed in `damaged` have a byte of their data changed.
void make_streams(StreamFile& file, std::size_t count, std::size_t per_stream,
                  std::size_t body_size, const std::vector<std::size_t>& damaged = {}) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        std::string index;
        std::string bodies;
        for (std::size_t j = 0; j < per_stream; ++j) {
            index += std::to_string(1000 * i + j) + " " + std::to_string(bodies.size()) + " ";
            bodies += "(" + std::string(body_size, static_cast<char>('a' + (i + j) % 26)) + ")";
        }
        file.decoded.push_back(index + bodies);
        std::string data = testing::zlib_compress(file.decoded.back());
        if (std::find(damaged.begin(), damaged.end(), i) != damaged.end())
            data[data.size() / 2] ^= 0x55;
        Definition definition;
        definition.number = 10 + i;
        definition.offset = bytes.size();
        definition.length = data.size();
        definition.role = DefinitionRole::object_stream;
        definition.object_stream = static_cast<std::uint32_t>(i);
        file.structure.definitions.push_back(definition);
        ObjectStreamSource source;
        source.definition = i;
        source.data_offset = bytes.size();
        source.data_length = data.size();
        source.count = per_stream;
        source.first = index.size();
        source.compressed = true;
        file.structure.object_streams.push_back(source);
        file.streams.push_back(i);
        bytes += data;
    }
    file.path = file.dir.write("streams.bin", bytes);
}

// What the decoding hands out, taken in order.
std::vector<std::optional<WholeStream>> take_all(const StreamFile& file, KeptStreams& kept,
                                                 std::stop_token stop = {}) {
    Result<FileHandle> handle = open_for_reading(file.path);
    EXPECT_TRUE(handle);
    std::vector<std::optional<WholeStream>> taken;
    WholeStreamDecoding decoding(*handle, file.structure, file.streams, kept, stop);
    for (std::size_t k = 0; k < file.streams.size(); ++k) taken.push_back(decoding.take(k));
    return taken;
}

TEST(WholeStreamDecoding, EveryStreamAndIndexAsDecodedInOrder) {
    // Many small streams, so that the worker and this thread both take some.
    StreamFile file;
    make_streams(file, 200, 20, 40);
    KeptStreams kept;
    const std::vector<std::optional<WholeStream>> taken = take_all(file, kept);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < file.streams.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(taken[k]);
        EXPECT_EQ(taken[k]->data, file.decoded[k]);
        const ObjectStreamSource& source = file.structure.object_streams[k];
        Result<std::vector<PackedObject>> expected =
            read_index(source, file.structure.definitions[k], file.decoded[k]);
        ASSERT_TRUE(taken[k]->objects);
        ASSERT_EQ(taken[k]->objects->size(), expected->size());
        for (std::size_t j = 0; j < expected->size(); ++j) {
            EXPECT_EQ((*taken[k]->objects)[j].number, (*expected)[j].number);
            EXPECT_EQ((*taken[k]->objects)[j].begin, (*expected)[j].begin);
        }
        total += file.decoded[k].size();
    }
    EXPECT_EQ(kept.room(), KeptStreams::kDefaultBound - total);
}

// Room goes to the streams in their order whichever thread decodes them, so
// the kept ones are always the same first ones.
TEST(WholeStreamDecoding, NoneFromTheFirstStreamLeftOut) {
    const struct {
        const char* name;
        std::uint64_t room_in_streams;  // the kept memory, in streams' worth
        std::vector<std::size_t> damaged;
        std::size_t first_left_out;
    } cases[] = {
        {"all fit", 100, {}, 40},
        {"room for twelve and a half", 12, {}, 12},
        {"no room at all", 0, {}, 0},
        {"damaged data", 100, {7}, 7},
        {"damaged first stream", 100, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFile file;
        make_streams(file, 40, 10, 100, c.damaged);
        const std::uint64_t each = file.decoded[0].size();
        KeptStreams kept(c.room_in_streams * each + each / 2);
        const std::vector<std::optional<WholeStream>> taken = take_all(file, kept);
        for (std::size_t k = 0; k < file.streams.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(taken[k].has_value(), k < c.first_left_out);
            if (taken[k]) {
                EXPECT_EQ(taken[k]->data, file.decoded[k]);
            }
        }
    }
}

TEST(WholeStreamDecoding, NothingOnceStopped) {
    StreamFile file;
    make_streams(file, 20, 10, 100);
    std::stop_source stop;
    stop.request_stop();
    KeptStreams kept;
    const std::vector<std::optional<WholeStream>> taken = take_all(file, kept, stop.get_token());
    for (const std::optional<WholeStream>& stream : taken) EXPECT_FALSE(stream);
    EXPECT_EQ(kept.room(), KeptStreams::kDefaultBound);
}

}  // namespace
}  // namespace ostrel
