/*
 * Reads each version's changed objects straight from the file's bytes into one QPDF document,
 * swapping each new definition into place and keeping the replaced one in a holder object numbered
 * from kHolderBase. advance empties the last version's holders, asks the VersionTable which
 * objects moved or were freed, reads loose objects at their offsets, then packed ones from their
 * object streams, then nulls the freed ones, and last replaces the trailer. Stream data is never
 * copied: only the offset where each stream's data starts is kept, for the current and the
 * previous definition, so lengths and byte comparisons read bytes_ directly. Versions must be
 * advanced in order, and previous() reflects only the version just read.
 */
#include "core/history/version_view.hpp"

#include <algorithm>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <stdexcept>

namespace ostrel::history {
namespace {

// The data of a stream starts after its keyword and one line end.
std::optional<std::uint64_t> data_start(std::string_view bytes, std::uint64_t after_keyword) {
    // A lone carriage return is not taken as a line end, so a keyword followed by one yields
    // nothing; a keyword ending at 500 followed by CR LF puts the data at 502.
    if (bytes.substr(after_keyword, 2) == "\r\n") return after_keyword + 2;
    if (bytes.substr(after_keyword, 1) == "\n") return after_keyword + 1;
    return std::nullopt;
}

}  // namespace

// buffer_ and input_ read over bytes_, so the offsets from the cross-reference rows seek straight
// into the file.
VersionView::VersionView(std::string_view bytes, bool encrypted)
    : bytes_(bytes),
      encrypted_(encrypted),
      buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
      input_(std::make_shared<BufferInputSource>("version", &buffer_)) {
    pdf_.setSuppressWarnings(true);
    pdf_.emptyPDF();
    // The empty document's own objects are not the file's.
    for (int obj : {1, 2}) pdf_.replaceObject(QPDFObjGen(obj, 0), QPDFObjectHandle::newNull());
    // With an object at kHolderBase, the objects the library makes later are numbered above it,
    // apart from the file's own numbers.
    pdf_.replaceObject(QPDFObjGen(kHolderBase, 0), QPDFObjectHandle::newNull());
}

QPDFObjectHandle VersionView::previous(QPDFObjGen og) {
    auto held = previous_.find(og);
    // A held definition means this version replaced og; without one, og is unchanged since the
    // version before, so its current definition is also its previous one.
    return held == previous_.end() ? pdf_.getObject(og) : pdf_.getObject(held->second);
}

Status VersionView::advance(const VersionBounds& bounds) {
    try {
        // Holders from the version before are emptied first; until read_moved installs new ones,
        // previous() falls back to the current definitions.
        release_previous();
        written_.clear();
        SectionContext sections(pdf_);
        Result<TableStep> step = table_.advance(bytes_, bounds, sections, encrypted_);
        if (!step) return std::move(step).error();
        if (Status read = read_moved(*step); !read) return read;
        set_trailer(step->trailer.read_by_library(bytes_, pdf_));
        return {};
    } catch (const std::exception& error) {
        // A library exception while reading, such as a malformed object, is turned into an error
        // the caller can fall back from.
        return not_in_one_pass(error.what());
    }
}

// Reads what changed place into the document, each in place of its previous
// definition.
Status VersionView::read_moved(const TableStep& step) {
    // existed_ and freed_ are set before any install, since install reads them to decide whether
    // the replaced definition must be kept.
    existed_ = step.existed;
    freed_ = std::set<QPDFObjGen>(step.freed.begin(), step.freed.end());
    std::map<int, std::vector<QPDFObjGen>> packed;  // by object stream
    for (const auto& [og, location] : step.moved) {
        // Type 1 rows give a byte offset; the other rows reaching here give the number of the
        // object stream that holds the object.
        if (location.type == 1) {
            if (Status read = install_loose(og, location.field); !read) return read;
        } else {
            packed[static_cast<int>(location.field)].push_back(og);
        }
    }
    // Packed objects are read after every loose one, so an object stream rewritten in this version
    // is already installed with its new data offset.
    for (const auto& [stream, objects] : packed) {
        if (Status read = install_packed(stream, objects); !read) return read;
    }
    // Freed objects go last, as nulls, with their old definitions kept in holders so previous()
    // still finds them.
    for (QPDFObjGen og : step.freed) install(og, QPDFObjectHandle::newNull(), std::nullopt);
    written_ = step.written;
    return {};
}

Status VersionView::install_loose(QPDFObjGen og, std::uint64_t offset) {
    input_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    QPDFTokenizer tokenizer;
    QPDFTokenizer::Token number = tokenizer.readToken(input_, "object");
    QPDFTokenizer::Token generation = tokenizer.readToken(input_, "object");
    // The row must point at the header "N G obj" of the very object it names; anything else means
    // the row and the file disagree.
    if (number.getValue() != std::to_string(og.getObj()) ||
        generation.getValue() != std::to_string(og.getGen()) ||
        !tokenizer.readToken(input_, "object").isWord("obj"))
        return not_in_one_pass("an object not where its row says");
    bool empty = false;
    QPDFObjectHandle object =
        QPDFObjectHandle::parse(input_, "object", tokenizer, empty, nullptr, &pdf_);
    std::optional<std::uint64_t> data;
    if (object.isDictionary()) {
        qpdf_offset_t after = input_->tell();
        // Only a dictionary can start a stream; when the next token is not the keyword, the
        // position is restored so nothing after the object is consumed.
        if (tokenizer.readToken(input_, "object").isWord("stream")) {
            data = data_start(bytes_, static_cast<std::uint64_t>(input_->tell()));
            if (!data) return not_in_one_pass("a stream keyword without its line end");
        } else {
            input_->seek(after, SEEK_SET);
        }
    }
    install(og, object, data);
    return {};
}

Status VersionView::install_packed(int stream, const std::vector<QPDFObjGen>& objects) {
    QPDFObjGen container_og(stream, 0);
    QPDFObjectHandle container = pdf_.getObject(container_og);
    auto data = stream_data_.find(container_og);
    // The container must already be a stream with a known data offset, from this or an earlier
    // version's loose read.
    if (!container.isStream() || data == stream_data_.end())
        return not_in_one_pass("an object stream that is not one");
    QPDFObjectHandle dict = container.getDict();
    QPDFObjectHandle count = dict.getKey("/N");
    QPDFObjectHandle first = dict.getKey("/First");
    if (!count.isInteger() || !first.isInteger() || count.getIntValue() < 0 ||
        first.getIntValue() < 0)
        return not_in_one_pass("an object stream without /N and /First");
    // The container's /Length is read as the current version defines it, matching the current data
    // offset the data is decoded from.
    std::uint64_t length = stream_length(container, false);
    std::string decoded = decode_stream(dict, bytes_.substr(data->second, length));

    // The index: pairs of object number and offset after /First.
    Buffer buffer(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size());
    auto input = std::make_shared<BufferInputSource>("object stream", &buffer);
    QPDFTokenizer tokenizer;
    std::map<int, long long> offsets;
    // The index holds /N pairs; a number listed twice is refused rather than chosen between.
    for (long long i = 0; i < count.getIntValue(); ++i) {
        QPDFTokenizer::Token number = tokenizer.readToken(input, "index");
        QPDFTokenizer::Token offset = tokenizer.readToken(input, "index");
        if (number.getType() != QPDFTokenizer::tt_integer ||
            offset.getType() != QPDFTokenizer::tt_integer)
            return not_in_one_pass("an object stream index that does not read");
        if (!offsets.emplace(std::stoi(number.getValue()), std::stoll(offset.getValue())).second)
            return not_in_one_pass("an object stream that packs a number twice");
    }
    for (QPDFObjGen og : objects) {
        auto found = offsets.find(og.getObj());
        // An object whose row names a stream that does not list it reads as null.
        if (found == offsets.end()) {
            install(og, QPDFObjectHandle::newNull(), std::nullopt);
            continue;
        }
        // Offsets count from /First: with /First 40 and an index offset of 12 the object is parsed
        // from byte 52 of the decoded data.
        input->seek(first.getIntValue() + found->second, SEEK_SET);
        bool empty = false;
        install(og, QPDFObjectHandle::parse(input, "packed", tokenizer, empty, nullptr, &pdf_),
                std::nullopt);
    }
    return {};
}

// Puts `object` in place of og's definition, keeping that in a holder.
void VersionView::install(QPDFObjGen og, QPDFObjectHandle object,
                          std::optional<std::uint64_t> data) {
    // Only an object new in this version, without stream data and not freed, takes its slot with
    // nothing kept; every stream goes through a holder so its old data offset can move to
    // previous_stream_data_.
    if (!data && !std::binary_search(existed_.begin(), existed_.end(), og) && !freed_.count(og)) {
        // Nothing to keep: a new object takes its place directly.
        pdf_.replaceObject(og, object);
        stream_data_.erase(og);
        return;
    }
    QPDFObjGen holder;
    if (data) {
        // A fresh stream carries the parsed dictionary; its data stays in bytes_ and is reached
        // only through stream_data_.
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf_);
        stream.replaceDict(object);
        holder = stream.getObjGen();
    } else if (!spare_.empty()) {
        holder = spare_.back();
        spare_.pop_back();
        pdf_.replaceObject(holder, object);
    } else {
        holder = pdf_.makeIndirectObject(object).getObjGen();
    }
    // After the swap og holds the new definition and holder holds the one it replaced.
    pdf_.swapObjects(holder, og);
    if (!previous_.emplace(og, holder).second) {
        // Read twice in one version (an object stream and its rows): keep the first holder.
        pdf_.replaceObject(holder, QPDFObjectHandle::newNull());
        spare_.push_back(holder);
    }
    // emplace keeps the first data offset recorded in this version, matching the first holder kept
    // above.
    auto old_data = stream_data_.find(og);
    if (old_data != stream_data_.end()) {
        previous_stream_data_.emplace(og, old_data->second);
        stream_data_.erase(old_data);
    }
    if (data) stream_data_[og] = *data;
}

void VersionView::release_previous() {
    for (const auto& [og, holder] : previous_) {
        // Emptied holders go to spare_, so later non-stream holders reuse their numbers instead of
        // making new objects.
        pdf_.replaceObject(holder, QPDFObjectHandle::newNull());
        spare_.push_back(holder);
    }
    previous_.clear();
    previous_stream_data_.clear();
}

void VersionView::set_trailer(QPDFObjectHandle trailer) {
    QPDFObjectHandle own = pdf_.getTrailer();
    // Every key is removed first, so a key the new trailer lacks does not linger from an older
    // version.
    for (const std::string& key : own.getKeys()) own.removeKey(key);
    for (const std::string& key : trailer.getKeys()) own.replaceKey(key, trailer.getKey(key));
}

// The /Length of a stream, as the current version or the one before reads it.
std::uint64_t VersionView::stream_length(QPDFObjectHandle stream, bool before) {
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    // For the previous definition an indirect /Length is looked up as it was before this version,
    // since the length object itself may have been redefined.
    if (before && length.isIndirect()) length = previous(length.getObjGen());
    if (!length.isInteger() || length.getIntValue() < 0)
        throw std::runtime_error("stream without a length");
    return static_cast<std::uint64_t>(length.getIntValue());
}

bool VersionView::same_stream_data(QPDFObjGen og) {
    auto before = previous_stream_data_.find(og);
    auto now = stream_data_.find(og);
    // A stream without a recorded data offset on either side, such as one this version did not
    // rewrite, is reported as not the same.
    if (before == previous_stream_data_.end() || now == stream_data_.end()) return false;
    std::uint64_t old_length = stream_length(previous(og), true);
    std::uint64_t new_length = stream_length(current(og), false);
    // The lengths must match and both ranges lie inside the file before the raw, still-encoded
    // bytes are compared.
    if (old_length != new_length || before->second + old_length > bytes_.size() ||
        now->second + new_length > bytes_.size())
        return false;
    return bytes_.substr(before->second, old_length) == bytes_.substr(now->second, new_length);
}

std::map<std::uint64_t, QPDFObjGen> VersionView::written_at() {
    std::map<std::uint64_t, QPDFObjGen> objects;
    for (const WrittenObject& object : written_) {
        const Location* location = table_.locations().find(object.og);
        // Only loose objects that were not freed have a file offset to report, keyed by where
        // their definition starts; packed objects are left out.
        if (object.action != Action::freed && location && location->type == 1)
            objects.emplace(location->field, object.og);
    }
    return objects;
}

}  // namespace ostrel::history
