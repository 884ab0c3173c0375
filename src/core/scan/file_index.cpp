#include "core/scan/file_index.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/platform/file_identity.hpp"
#include "core/platform/mapped_region.hpp"
#include "core/platform/prefault_ahead.hpp"
#include "core/platform/read_ahead.hpp"
#include "core/platform/source_reader.hpp"

namespace ostrel {
namespace {

constexpr std::array<std::string_view, kNeedleCount> kNeedles = {
    "%%EOF",       "endobj",          "trailer",         "stream",
    "endstream",   "/Annots",         "/Contents",       "/Linearized",
    "/Encrypt",    "/Type /Annot",    "/Subtype /Stamp", "/Subtype /Ink",
    "/InkList",    "/PPKType (draw)", "/AAPL:AKExtras",  "/AAPL:AKAnnotationV2",
    "Mobile User",
};

// The byte classes of the patterns, ASCII only. Whitespace includes vertical tab.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(unsigned char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }

// How often the pass looks at its stop token, at most: a few milliseconds of work.
constexpr std::size_t kStopCheckBytes = std::size_t{1} << 22;

// Bytes kept before the first byte a window examines: "end" before "obj" and "stream".
constexpr std::size_t kBehind = 8;
// Bytes after a candidate that its fixed checks may read: the longest needle,
// "stream" and CR LF.
constexpr std::size_t kAhead = 32;
static_assert(kBehind >= 3 && kAhead >= 20 + 1);

// The patterns whose tail is a sequence of runs of unbounded length, matched
// by a small program so that a window's end can cut them and the next window go on.
enum class Shape : std::uint8_t { type, subtype, size, prev, root };
enum class Step : std::uint8_t { spaces_any, spaces_some, slash, name, digits, letter_r };

struct Program {
    std::size_t key_length;
    std::array<Step, 6> steps;
    std::size_t length;
};

constexpr Program program_of(Shape shape) {
    using enum Step;
    switch (shape) {
        case Shape::type:
            return {5, {spaces_any, slash, name}, 3};
        case Shape::subtype:
            return {8, {spaces_any, slash, name}, 3};
        case Shape::size:
        case Shape::prev:
            return {5, {spaces_some, digits}, 2};
        case Shape::root:
            return {5, {spaces_some, digits, spaces_some, digits, spaces_some, letter_r}, 6};
    }
    return {};
}

// A match in progress: what its program has found so far.
struct Matcher {
    Shape shape = Shape::type;
    std::uint64_t start = 0;
    std::size_t step = 0;
    std::uint64_t run_begin = 0;  // where the current step began
    std::array<ByteRange, 2> digits{};
    std::array<DecimalValue, 2> numbers{};
    std::size_t digit_runs = 0;
    ByteRange name{};
    std::string name_text;            // the name, when windows cut it
    std::string_view name_in_window;  // the name, when one window holds it whole
    std::uint64_t end = 0;
};

enum class Outcome : std::uint8_t { matched, failed, needs_more };

// A run of whitespace or of digits, for the walk back from "obj".
struct Run {
    std::uint64_t begin = 0;
    bool digits = false;
    DecimalValue value;
    int before = -1;  // the byte before it; -1 at the file's start
};

// The number written by the digits [begin, end).
DecimalValue decimal_of(const unsigned char* begin, const unsigned char* end) {
    DecimalValue number;
    // Up to 19 digits cannot overflow: no need to check each one.
    if (end - begin <= 19) {
        for (; begin != end; ++begin)
            number.value = number.value * 10 + static_cast<std::uint64_t>(*begin - '0');
        return number;
    }
    for (; begin != end; ++begin) number.push(static_cast<char>(*begin));
    return number;
}

}  // namespace

// One pass over the file, window after window. A window is examined from
// `from` to `limit`; the bytes before `from` were examined already and are
// there to look back at, those from `limit` on are read again with the next
// window. What a match needs from before the window (the runs before "obj")
// or after it (runs that go on) is carried from one window to the next.
class FileIndex::Pass {
  public:
    Pass(FileIndex& index, CandidateSearch search) : index_(index), search_(search) {}

    // Examines p[from, limit) of p[0, n), whose first byte lies at `base`;
    // matches left open by the last window go on at `fresh`, the first byte
    // not in it. `last`: p ends the file. False once `stop` is requested.
    bool round(const char* p, std::size_t n, std::uint64_t base, std::size_t from,
               std::size_t limit, std::size_t fresh, bool last, const std::stop_token& stop);
    // Before the window moves on to start at p[origin].
    void carry_over(std::size_t origin);
    void finish(std::uint64_t size);

  private:
    void examine(std::size_t i);
    void record(Needle needle, std::size_t i) {
        index_.positions_[static_cast<std::size_t>(needle)].push_back(base_ + i);
    }
    void start_matcher(Shape shape, std::size_t i);
    // Runs `m` from p[at]: records it when it matches, keeps it open when the
    // window ends first.
    void resume(Matcher m, std::size_t at);
    Outcome advance(Matcher& m, std::size_t& i);
    void complete(Matcher& m);
    void end_revision_from(std::size_t i);
    std::size_t runs_ending_at(std::size_t at, std::array<Run, 4>& runs) const;
    void header_before(std::size_t i);
    const std::string* intern(std::string_view name);

    FileIndex& index_;
    const CandidateSearch search_;
    const unsigned char* p_ = nullptr;
    std::size_t n_ = 0;
    std::uint64_t base_ = 0;
    bool last_ = false;
    std::vector<Matcher> open_;       // matches cut by the window's end, in file order
    bool revision_end_open_ = false;  // the last marker's run of CR and LF goes on
    std::array<Run, 4> runs_before_;  // the runs that end where the window starts, latest first
    std::size_t runs_before_count_ = 0;
    int byte_before_ = -1;  // the byte before the window; -1 at the file's start
    std::unordered_map<std::string_view, const std::string*> name_index_;
    const std::string* last_name_ = nullptr;
};

bool FileIndex::Pass::round(const char* p, std::size_t n, std::uint64_t base, std::size_t from,
                            std::size_t limit, std::size_t fresh, bool last,
                            const std::stop_token& stop) {
    p_ = reinterpret_cast<const unsigned char*>(p);
    n_ = n;
    base_ = base;
    last_ = last;
    if (revision_end_open_) {
        revision_end_open_ = false;
        end_revision_from(fresh);
    }
    std::vector<Matcher> open = std::move(open_);
    open_.clear();
    for (Matcher& m : open) resume(std::move(m), fresh);
    CandidateBatch batch;
    for (std::size_t i = from; i < limit;) {
        if (stop.stop_requested()) return false;
        i = find_candidates(search_, p_, i, std::min(limit, i + kStopCheckBytes), n, batch);
        for (std::size_t k = 0; k < batch.count; ++k) examine(batch.at[k]);
    }
    return !stop.stop_requested();
}

void FileIndex::Pass::carry_over(std::size_t origin) {
    std::array<Run, 4> runs;
    runs_before_count_ = runs_ending_at(origin, runs);
    runs_before_ = runs;
    byte_before_ = origin > 0 ? p_[origin - 1] : byte_before_;
}

void FileIndex::Pass::finish(std::uint64_t size) {
    index_.size_ = size;
    // A scan keeps this index while it makes one record per marker: first give back
    // the room that growth by doubling left unused in the marker list (up to half).
    index_.positions_[static_cast<std::size_t>(Needle::eof)].shrink_to_fit();
    index_.revision_ends_.shrink_to_fit();
}

// The maximal runs of whitespace or digits (alternating, as the two never
// meet otherwise) that end at p[at], latest first, at most four; those that
// begin before the window come from what was carried over.
std::size_t FileIndex::Pass::runs_ending_at(std::size_t at, std::array<Run, 4>& runs) const {
    std::size_t count = 0;
    std::size_t pos = at;
    while (count < runs.size() && pos > 0) {
        const unsigned char c = p_[pos - 1];
        const bool digits = is_digit(c);
        if (!digits && !is_space(c)) break;
        std::size_t q = pos;
        while (q > 0 && (digits ? is_digit(p_[q - 1]) : is_space(p_[q - 1]))) --q;
        Run& run = runs[count++];
        run = Run{};
        run.begin = base_ + q;
        run.digits = digits;
        if (digits) {
            for (std::size_t k = q; k < pos; ++k) run.value.push(static_cast<char>(p_[k]));
        }
        run.before = q > 0 ? p_[q - 1] : byte_before_;
        pos = q;
    }
    if (pos != 0 || base_ == 0) return count;
    // The last run reached the window's start: it may go on before it, and the
    // runs carried over follow it.
    std::size_t carried = 0;
    if (count > 0 && runs_before_count_ > 0 && runs_before_[0].digits == runs[count - 1].digits) {
        const std::uint64_t run_end = count == 1 ? base_ + at : runs[count - 2].begin;
        Run merged = runs_before_[0];
        if (merged.digits) {
            for (std::uint64_t k = base_; k < run_end; ++k)
                merged.value.push(static_cast<char>(p_[k - base_]));
        }
        runs[count - 1] = merged;
        carried = 1;
    }
    for (; carried < runs_before_count_ && count < runs.size(); ++carried) {
        runs[count++] = runs_before_[carried];
    }
    return count;
}
std::string_view needle_bytes(Needle needle) { return kNeedles[static_cast<std::size_t>(needle)]; }

FileIndex FileIndex::build(std::string_view bytes, std::stop_token stop, CandidateSearch search) {
    FileIndex index;
    Pass pass(index, search);
    if (pass.round(bytes.data(), bytes.size(), 0, 0, bytes.size(), 0, true, stop))
        pass.finish(bytes.size());
    return index;
}

Result<FileIndex> FileIndex::build(const ByteSource& source, std::stop_token stop,
                                   const IndexReading& reading, CandidateSearch search) {
    if (source.in_memory()) {
        Result<std::string_view> bytes = source.view(0, SIZE_MAX, nullptr);
        if (!bytes) return std::move(bytes).error();
        FileIndex index = build(*bytes, stop, search);
        if (stop.stop_requested()) return Error::cancelled();
        return index;
    }
    if (reading.map_chunk > 0) {
        std::optional<Result<FileIndex>> mapped =
            build_mapped(*source.file(), stop, reading, search);
        if (mapped) return std::move(*mapped);
    }
    return build_read(source, stop, reading.window, search);
}

// Mapping the file rather than reading it: on bench/data/big.pdf (200 MB) in
// the page cache, a read pass spent about 40 ms of the system's time copying
// the file into the windows, as long as cat takes to read it, beside 20 ms of
// its own. Mapped, the system only maps pages (on another thread, a chunk
// ahead), and the candidate search, which now reads memory no copy warmed,
// asks for the bytes a page ahead of it (candidate_search.cpp). `list big`
// went from 59 to 45 ms beside cat's 30 ms (medians of 20 runs side by side,
// on a shared machine).
std::optional<Result<FileIndex>> FileIndex::build_mapped(const FileHandle& file,
                                                         const std::stop_token& stop,
                                                         const IndexReading& reading,
                                                         CandidateSearch search) {
    Result<FileIdentity> before = identify(file);
    if (!before || before->size == 0) return std::nullopt;
    const std::uint64_t size = before->size;
    const std::size_t page = MappedRegion::page_size();
    // Each chunk's mapping reaches a page into the next chunk, so that around
    // its end the pass sees what a window's end shows it (kBehind, kAhead).
    static_assert(kBehind + kAhead <= 4096);
    const std::size_t chunk = std::max(page, (reading.map_chunk + page - 1) / page * page);
    auto map_at = [&](std::uint64_t at) {
        return MappedRegion::map(file, at, std::min<std::uint64_t>(chunk + page, size - at));
    };
    std::optional<MappedRegion> current = map_at(0);
    if (!current) return std::nullopt;
    current->prefault();
    std::optional<MappedRegion> next;
    PrefaultAhead prefault;  // of `next`: declared after it, so it stops first
    FileIndex index;
    Pass pass(index, search);
    std::uint64_t base = 0;  // where the chunk's first byte lies in the file
    std::size_t from = 0;    // the first byte not examined yet
    std::size_t fresh = 0;   // the first byte the last mapping did not hold
    for (;;) {
        const std::string_view bytes = current->bytes();
        const bool last = base + bytes.size() == size;
        if (!last) {
            next = map_at(base + chunk);
            // A part that cannot be mapped (no address space, say): read the whole file instead.
            if (!next) return std::nullopt;
            prefault.start(*next);
        }
        if (reading.before_chunk) reading.before_chunk(base);
        const std::size_t limit = last ? bytes.size() : chunk + kBehind;
        if (!pass.round(bytes.data(), bytes.size(), base, from, limit, fresh, last, stop))
            return Error::cancelled();
        if (current->cut()) break;
        if (last) {
            // A cut inside the last page reads as zeros, without a fault.
            Result<FileIdentity> after = identify(file);
            if (!after) return std::move(after).error();
            if (after->size < size) break;
            pass.finish(size);
            return index;
        }
        pass.carry_over(chunk);
        from = kBehind;
        fresh = bytes.size() - chunk;
        base += chunk;
        current.reset();
        prefault.wait();
        current = std::move(next);
    }
    return Error(ErrorKind::source_changed, std::string(kSourceChangedWhileReadMessage));
}

Result<FileIndex> FileIndex::build_read(const ByteSource& source, std::stop_token stop,
                                        std::size_t window, CandidateSearch search) {
    window = std::max<std::size_t>(window, 64);
    // Two buffers: the next window is read into one on another thread while the
    // pass examines the other. Each window starts with the bytes the last one
    // kept (the same number every time), then what was read after them.
    // Ordinary pages (see large_allocator.hpp for where huge ones pay).
    constexpr std::size_t kKept = kBehind + kAhead;
    const std::array<std::unique_ptr<char[]>, 2> buffers = {
        std::make_unique_for_overwrite<char[]>(kKept + window),
        std::make_unique_for_overwrite<char[]>(kKept + window)};
    FileIndex index;
    Pass pass(index, search);
    ReadAhead next;
    std::uint64_t base = 0;  // where the window's first byte lies in the file
    std::size_t kept = 0;    // bytes carried over from the last window
    std::size_t from = 0;    // the first byte not examined yet
    Result<std::string_view> got = source.view(0, window, buffers[0].get());
    for (std::size_t current = 0;; current ^= 1) {
        if (!got) return std::move(got).error();
        if (stop.stop_requested()) return Error::cancelled();
        char* p = buffers[current].get();
        const std::size_t n = kept + got->size();
        const bool last = got->size() < window;  // fewer bytes only at the end
        char* following = buffers[current ^ 1].get();
        if (!last) next.start(source, base + n, window, following + kKept);
        const std::size_t limit = last ? n : n - kAhead;
        if (!pass.round(p, n, base, from, limit, kept, last, stop)) return Error::cancelled();
        if (last) {
            pass.finish(base + n);
            return index;
        }
        const std::size_t origin = limit - kBehind;
        pass.carry_over(origin);
        std::memcpy(following, p + origin, kKept);
        base += origin;
        kept = kKept;
        from = kBehind;
        got = next.wait();
    }
}

const std::string* FileIndex::Pass::intern(std::string_view name) {
    if (last_name_ != nullptr && *last_name_ == name) return last_name_;
    auto it = name_index_.find(name);
    if (it == name_index_.end()) {
        const std::string& kept = index_.names_->emplace_back(name);
        it = name_index_.emplace(kept, &kept).first;
    }
    last_name_ = it->second;
    return last_name_;
}

void FileIndex::Pass::end_revision_from(std::size_t i) {
    while (i < n_ && (p_[i] == '\r' || p_[i] == '\n')) ++i;
    if (i == n_ && !last_) {
        revision_end_open_ = true;
        return;
    }
    index_.revision_ends_.push_back(base_ + i);
}

void FileIndex::Pass::start_matcher(Shape shape, std::size_t i) {
    Matcher m;
    m.shape = shape;
    m.start = base_ + i;
    m.run_begin = m.start + program_of(shape).key_length;
    resume(std::move(m), i + program_of(shape).key_length);
}

void FileIndex::Pass::resume(Matcher m, std::size_t at) {
    switch (advance(m, at)) {
        case Outcome::matched:
            complete(m);
            return;
        case Outcome::needs_more:
            open_.push_back(std::move(m));
            return;
        case Outcome::failed:
            return;
    }
}

// Runs `m`'s program from p[i] on, as far as the window goes.
Outcome FileIndex::Pass::advance(Matcher& m, std::size_t& i) {
    const Program program = program_of(m.shape);
    auto run_of = [&](auto&& in_class) {
        while (i < n_ && in_class(p_[i])) ++i;
        return i == n_ && !last_;  // the run may go on in the next window
    };
    for (; m.step < program.length; ++m.step, m.run_begin = base_ + i) {
        switch (program.steps[m.step]) {
            case Step::spaces_any:
            case Step::spaces_some:
                if (run_of(is_space)) return Outcome::needs_more;
                if (program.steps[m.step] == Step::spaces_some && base_ + i == m.run_begin)
                    return Outcome::failed;
                break;
            case Step::slash:
            case Step::letter_r: {
                if (i == n_) return last_ ? Outcome::failed : Outcome::needs_more;
                const char wanted = program.steps[m.step] == Step::slash ? '/' : 'R';
                if (p_[i] != wanted) return Outcome::failed;
                ++i;
                break;
            }
            case Step::name: {
                const std::size_t seg = i;  // this window's part of the run begins here
                const bool more = run_of(is_alnum);
                const std::string_view part(reinterpret_cast<const char*>(p_) + seg, i - seg);
                if (more || !m.name_text.empty()) m.name_text.append(part);
                if (more) return Outcome::needs_more;
                if (base_ + i == m.run_begin) return Outcome::failed;
                m.name = {m.run_begin, base_ + i};
                if (m.name_text.empty()) m.name_in_window = part;
                break;
            }
            case Step::digits: {
                const std::size_t seg = i;
                const bool more = run_of(is_digit);
                for (std::size_t k = seg; k < i; ++k)
                    m.numbers[m.digit_runs].push(static_cast<char>(p_[k]));
                if (more) return Outcome::needs_more;
                if (base_ + i == m.run_begin) return Outcome::failed;
                m.digits[m.digit_runs++] = {m.run_begin, base_ + i};
                break;
            }
        }
    }
    m.end = base_ + i;
    return Outcome::matched;
}

void FileIndex::Pass::complete(Matcher& m) {
    switch (m.shape) {
        case Shape::type:
        case Shape::subtype: {
            auto& out = m.shape == Shape::type ? index_.types_ : index_.subtypes_;
            const std::string_view name = m.name_text.empty() ? m.name_in_window : m.name_text;
            out.push_back({m.start, m.name.begin, m.name.end, intern(name)});
            return;
        }
        case Shape::size:
        case Shape::prev: {
            auto& out = m.shape == Shape::size ? index_.sizes_ : index_.prevs_;
            out.push_back({m.start, m.digits[0].begin, m.digits[0].end, m.numbers[0]});
            return;
        }
        case Shape::root:
            index_.roots_.push_back(
                {m.start, m.digits[0], m.digits[1], m.end, m.numbers[0], m.numbers[1]});
            return;
    }
}

// Records the header whose "obj" is at p[i], if the maximal runs before it are
// whitespace, digits, whitespace, digits.
void FileIndex::Pass::header_before(std::size_t i) {
    // Most headers lie inside the window: walk back over them directly. A walk
    // that reaches the window's start, with more of the file before it, takes
    // the general way, which joins the runs carried over.
    auto back_over = [&](std::size_t pos, auto in_class) {
        while (pos > 0 && in_class(p_[pos - 1])) --pos;
        return pos;
    };
    const std::size_t gen_end = back_over(i, is_space);
    const std::size_t gen = back_over(gen_end, is_digit);
    const std::size_t obj_end = back_over(gen, is_space);
    const std::size_t obj = back_over(obj_end, is_digit);
    const bool whole = obj > 0 || base_ == 0;
    if (whole && !(gen_end < i && gen < gen_end && obj_end < gen && obj < obj_end)) return;
    if (!whole) {
        std::array<Run, 4> runs;
        if (runs_ending_at(i, runs) < 4 || runs[0].digits) return;
        index_.headers_.push_back({{runs[3].begin, runs[2].begin},
                                   {runs[1].begin, runs[0].begin},
                                   base_ + i,
                                   runs[3].value,
                                   runs[1].value,
                                   runs[3].before == '\n',
                                   runs[3].before == '\r'});
        return;
    }
    const int before = obj > 0 ? p_[obj - 1] : byte_before_;
    index_.headers_.push_back({{base_ + obj, base_ + obj_end},
                               {base_ + gen, base_ + gen_end},
                               base_ + i,
                               decimal_of(p_ + obj, p_ + obj_end),
                               decimal_of(p_ + gen, p_ + gen_end),
                               before == '\n',
                               before == '\r'});
}

// Records whatever begins at `i`, which the caller found to be a candidate.
void FileIndex::Pass::examine(std::size_t i) {
    const unsigned char* p = p_;
    const std::size_t n = n_;
    // Literal comparisons of known, small length: the compiler expands them in place.
    auto at = [&]<std::size_t N>(std::size_t pos, const char(&text)[N]) {
        constexpr std::size_t length = N - 1;
        return pos <= n && length <= n - pos && std::memcmp(p + pos, text, length) == 0;
    };

    switch (p[i]) {
        case '/':
            if (i + 1 >= n) return;
            // The candidate search passes '/' only before these letters: a key
            // with another one needs it added there (candidate_search.cpp).
            switch (p[i + 1]) {
                case 'A':
                    if (at(i, "/Annots")) record(Needle::annots, i);
                    if (at(i, "/AAPL:AKExtras")) record(Needle::apple_extras, i);
                    if (at(i, "/AAPL:AKAnnotationV2")) record(Needle::apple_v2, i);
                    return;
                case 'C':
                    if (at(i, "/Contents")) record(Needle::contents, i);
                    return;
                case 'L':
                    if (at(i, "/Linearized")) record(Needle::linearized, i);
                    return;
                case 'E':
                    if (at(i, "/Encrypt")) record(Needle::encrypt, i);
                    return;
                case 'I':
                    if (at(i, "/InkList")) record(Needle::ink_list, i);
                    return;
                case 'T':
                    if (!at(i, "/Type")) return;
                    if (at(i, "/Type /Annot")) record(Needle::type_annot, i);
                    start_matcher(Shape::type, i);
                    return;
                case 'S':
                    if (at(i, "/Size")) {
                        start_matcher(Shape::size, i);
                        return;
                    }
                    if (!at(i, "/Subtype")) return;
                    if (at(i, "/Subtype /Stamp")) record(Needle::subtype_stamp, i);
                    if (at(i, "/Subtype /Ink")) record(Needle::subtype_ink, i);
                    start_matcher(Shape::subtype, i);
                    return;
                case 'P':
                    if (at(i, "/Prev")) start_matcher(Shape::prev, i);
                    if (at(i, "/PPKType (draw)")) record(Needle::apple_draw, i);
                    return;
                case 'R':
                    if (at(i, "/Root")) start_matcher(Shape::root, i);
                    return;
                default:
                    return;
            }
        case '%':
            if (at(i, "%%EOF")) {
                record(Needle::eof, i);
                end_revision_from(i + 5);
            }
            return;
        case 't':
            if (at(i, "trailer")) record(Needle::trailer, i);
            return;
        case 'M':
            if (at(i, "Mobile User")) record(Needle::mobile_user, i);
            return;
        case 's':
            if (!at(i, "stream")) return;
            if (base_ + i >= 3 && at(i - 3, "end")) record(Needle::endstream, i - 3);
            record(Needle::stream, i);
            if (i + 6 < n && (p[i + 6] == '\r' || p[i + 6] == '\n')) {
                index_.stream_starts_.push_back(
                    {base_ + i, p[i + 6] == '\r' && i + 7 < n && p[i + 7] == '\n'});
            }
            return;
        case 'o': {
            if (!at(i, "obj")) return;
            if (base_ + i >= 3 && at(i - 3, "end")) record(Needle::endobj, i - 3);
            // A header ends "obj" and no word character may follow. A revision
            // always ends with "%%EOF" or a line break, so "obj" never ends
            // exactly at a revision's end: looking past it into the file is exact.
            if (i + 3 < n && is_word(p[i + 3])) return;
            header_before(i);
            return;
        }
        default:
            return;
    }
}

std::uint64_t FileIndex::count_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    std::uint64_t length = needle_bytes(needle).size();
    if (range.size() < length) return 0;
    auto first = std::lower_bound(list.begin(), list.end(), range.begin);
    auto last = std::upper_bound(first, list.end(), range.end - length);
    return static_cast<std::uint64_t>(last - first);
}

std::optional<std::uint64_t> FileIndex::first_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    auto it = std::lower_bound(list.begin(), list.end(), range.begin);
    if (it == list.end() || !range.contains(*it, needle_bytes(needle).size())) return std::nullopt;
    return *it;
}

std::optional<std::uint64_t> FileIndex::last_in(Needle needle, ByteRange range) const {
    const auto& list = positions(needle);
    std::uint64_t length = needle_bytes(needle).size();
    if (range.size() < length) return std::nullopt;
    auto it = std::upper_bound(list.begin(), list.end(), range.end - length);
    if (it == list.begin() || *(it - 1) < range.begin) return std::nullopt;
    return *(it - 1);
}

const NumberMatch* FileIndex::first_number_in(const LargeVector<NumberMatch>& matches,
                                              ByteRange range) const {
    auto it =
        std::lower_bound(matches.begin(), matches.end(), range.begin,
                         [](const NumberMatch& m, std::uint64_t pos) { return m.start < pos; });
    // A later match starts after this one's digits, so if this one's digits
    // begin past the range, so do all the others.
    if (it == matches.end() || it->digits_begin >= range.end) return nullptr;
    return &*it;
}

const ReferenceMatch* FileIndex::first_reference_in(ByteRange range) const {
    auto it =
        std::lower_bound(roots_.begin(), roots_.end(), range.begin,
                         [](const ReferenceMatch& m, std::uint64_t pos) { return m.start < pos; });
    if (it == roots_.end() || it->end > range.end) return nullptr;
    return &*it;
}

}  // namespace ostrel
