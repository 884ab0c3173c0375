#include "core/rewrite/cross_reference.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ostrel {
namespace {

// Rows go out in blocks of about this many bytes.
constexpr std::uint64_t kRowBlock = std::uint64_t{1} << 20;

// `value` with its most significant byte first in memory.
std::uint64_t big_endian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(value);
    return value;
}

// Writes one row at `out`; returns its end. The offset takes its low `Width`
// bytes: a constant width makes each row a few stores (a row per object number
// adds up).
template <unsigned Width>
char* put_row(char* out, std::uint8_t type, std::uint64_t offset, std::uint16_t generation) {
    *out++ = static_cast<char>(type);
    const std::uint64_t offset_bytes = big_endian(offset);
    std::memcpy(out, reinterpret_cast<const char*>(&offset_bytes) + (8 - Width), Width);
    out += Width;
    *out++ = static_cast<char>(generation >> 8);
    *out++ = static_cast<char>(generation & 0xFF);
    return out;
}

// The rows of every number from 0 to the stream's, in blocks of `data`'s size
// (a whole number of rows); leaves the last, partial block in `data`.
template <unsigned Width>
Status write_rows(ByteOutput& output, std::span<const PlannedObject> objects,
                  const CrossReferenceLayout& layout, std::string& data) {
    char* out = data.data();
    std::size_t next = 0;  // the next planned object, whose number is the next in use
    std::uint64_t object_offset = layout.first_object_offset;  // where it starts
    for (std::uint64_t number = 0; number <= layout.stream_number; ++number) {
        if (number == 0) {
            out = put_row<Width>(out, 0, 0, 65535);
        } else if (number == layout.stream_number) {
            out = put_row<Width>(out, 1, layout.stream_offset, 0);
        } else if (next < objects.size() && objects[next].number == number) {
            out = put_row<Width>(out, 1, object_offset,
                                 static_cast<std::uint16_t>(objects[next].generation));
            object_offset += objects[next].length + 1;
            ++next;
        } else {
            out = put_row<Width>(out, 0, 0, 0);
        }
        if (out == data.data() + data.size()) {
            if (Status status = output.write(data); !status) return status;
            out = data.data();
        }
    }
    data.resize(static_cast<std::size_t>(out - data.data()));
    return {};
}

}  // namespace

unsigned offset_width(std::uint64_t largest_offset) {
    unsigned width = 4;
    while (width < 8 && (largest_offset >> (8 * width)) != 0) ++width;
    return width;
}

Status write_cross_reference(ByteOutput& output, std::span<const PlannedObject> objects,
                             const CrossReferenceLayout& layout) {
    const std::uint64_t rows = layout.stream_number + 1;
    const unsigned width = offset_width(layout.stream_offset);
    const std::uint64_t row_size = 1 + width + 2;

    const std::string header =
        std::to_string(layout.stream_number) + " 0 obj\n<< /Type /XRef /Size " +
        std::to_string(rows) + " /W [1 " + std::to_string(width) + " 2] /Length " +
        std::to_string(rows * row_size) + layout.trailer_entries + " >>\nstream\n";
    if (Status status = output.write(header); !status) return status;

    const std::uint64_t rows_per_block = std::max<std::uint64_t>(1, kRowBlock / row_size);
    std::string data(static_cast<std::size_t>(std::min(rows, rows_per_block) * row_size), '\0');
    Status status;
    switch (width) {
        case 4:
            status = write_rows<4>(output, objects, layout, data);
            break;
        case 5:
            status = write_rows<5>(output, objects, layout, data);
            break;
        case 6:
            status = write_rows<6>(output, objects, layout, data);
            break;
        case 7:
            status = write_rows<7>(output, objects, layout, data);
            break;
        default:
            status = write_rows<8>(output, objects, layout, data);
            break;
    }
    if (!status) return status;
    data += "\nendstream\nendobj\nstartxref\n" + std::to_string(layout.stream_offset) + "\n%%EOF\n";
    return output.write(data);
}

}  // namespace ostrel
