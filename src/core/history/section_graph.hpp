// The cross-reference sections that the file's `startxref` offsets reach
// through /Prev and /XRefStm, as a graph read once.
//
// Whether a head's chain is whole below a marker is answered without walking
// the chain again: the graph is split into strongly connected components
// (chains may loop in a hostile file), and each component knows whether every
// section it reaches exists and where the last of them ends. A file with tens
// of thousands of versions would otherwise walk its whole chain once per
// marker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ostrel::history {

struct Section {
    bool is_stream = false;
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> xref_stm;
    std::uint64_t end = 0;  // just past its trailer or stream dictionary
};

class SectionGraph {
  public:
    using Node = std::uint32_t;
    // The section at an offset, or nothing when there is none there.
    using ReadSection = std::function<std::optional<Section>(std::uint64_t)>;

    // Reads every section reachable from `heads`, each once.
    SectionGraph(const std::vector<std::uint64_t>& heads, const ReadSection& read);

    std::optional<Node> node_at(std::uint64_t offset) const;
    std::uint64_t offset(Node node) const { return nodes_[node].offset; }
    // Set for every node that `complete_below` or a walk reached.
    const Section& section(Node node) const { return *nodes_[node].section; }
    std::size_t size() const { return nodes_.size(); }

    // Whether every section `node` reaches exists and ends at or before `limit`.
    bool complete_below(Node node, std::uint64_t limit) const;
    // Whether `from` reaches `to` and `to` reaches `from` (a loop joins them).
    bool same_component(Node from, Node to) const { return component_[from] == component_[to]; }

    // Every node reachable from `node`, itself included.
    std::vector<Node> reach(Node node) const;

    // The nodes reachable from `node` without passing through a node `known`
    // marks, and whether a walk stepped onto a known node of `target`'s
    // component. Stops early, returning nothing, once it has taken `budget`
    // steps; `budget` is lowered by the steps taken.
    struct NewPart {
        std::vector<Node> nodes;
        bool met_target = false;
    };
    std::optional<NewPart> new_part(Node node, const std::vector<bool>& known,
                                    std::optional<Node> target, std::uint64_t& budget) const;

  private:
    static constexpr Node kNone = UINT32_MAX;
    struct Entry {
        std::uint64_t offset = 0;
        std::optional<Section> section;
        Node next[2] = {kNone, kNone};  // prev, xref_stm
    };

    void find_components();

    std::vector<Entry> nodes_;
    std::unordered_map<std::uint64_t, Node> by_offset_;
    std::vector<Node> component_;
    // By component: whether every section reached exists, and the last end.
    std::vector<bool> whole_;
    std::vector<std::uint64_t> last_end_;
};

}  // namespace ostrel::history
