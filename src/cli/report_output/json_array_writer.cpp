#include "cli/report_output/json_array_writer.hpp"

namespace ostrel::cli {

CommandStatus JsonArrayWriter::add(std::string_view element) {
    pending_ += started_ ? ",\n  " : "[\n  ";
    started_ = true;
    pending_ += element;
    // Only the element's last line waits: what follows it is not known yet.
    std::size_t complete = pending_.rfind('\n') + 1;
    CommandStatus written = print(out_, std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    return written;
}

CommandStatus JsonArrayWriter::finish() {
    if (!started_) return print(out_, "[]\n");
    pending_ += "\n]\n";
    CommandStatus written = print(out_, pending_);
    pending_.clear();
    return written;
}

}  // namespace ostrel::cli
