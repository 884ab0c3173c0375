/*
 * Reads the cross-reference sections that the heads lead to, one node per distinct offset,
 * numbered in the order found with the heads first. It then splits the graph into strongly
 * connected components and keeps, for each component, whether every section below it was read and
 * the furthest end among them. All reading happens in the constructor, so the later queries only
 * look up those tables or walk the stored edges.
 */
#include "core/history/section_graph.hpp"

#include <algorithm>

namespace ostrel::history {

SectionGraph::SectionGraph(const std::vector<std::uint64_t>& heads, const ReadSection& read) {
    // try_emplace keeps the number an offset already has, so a section that two chains share, or a
    // loop back to an earlier section, is read only once.
    auto node_for = [&](std::uint64_t offset) {
        auto [found, added] = by_offset_.try_emplace(offset, static_cast<Node>(nodes_.size()));
        if (added) nodes_.push_back(Entry{offset, std::nullopt, {kNone, kNone}});
        return found->second;
    };
    for (std::uint64_t head : heads) node_for(head);
    // Nodes are appended as they are found; each is read once, in that order.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        std::optional<Section> section = read(nodes_[i].offset);
        // An offset that holds no section keeps a node with no section and no edges; everything
        // that reaches it is then not whole.
        if (!section) continue;
        if (section->prev) nodes_[i].next[0] = node_for(*section->prev);
        if (section->xref_stm) nodes_[i].next[1] = node_for(*section->xref_stm);
        nodes_[i].section = std::move(section);
    }
    find_components();
}

std::optional<SectionGraph::Node> SectionGraph::node_at(std::uint64_t offset) const {
    auto found = by_offset_.find(offset);
    if (found == by_offset_.end()) return std::nullopt;
    return found->second;
}

// Tarjan's algorithm without recursion (chains are as long as the file has
// versions). A component is closed only after every component it reaches,
// so what it reaches is known when it closes.
void SectionGraph::find_components() {
    const std::size_t count = nodes_.size();
    constexpr Node kUnseen = kNone;
    std::vector<Node> order(count, kUnseen), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<Node> stack;
    struct Frame {
        Node node;
        int edge;
    };
    std::vector<Frame> calls;
    component_.assign(count, kNone);
    Node visited = 0;

    // Components get ids as they close, and each closes after every component it reaches, so those
    // components already have their whole_ and last_end_ entries. For a chain A to B to C where
    // C's offset held nothing, C closes first and is not whole, and B and A inherit that.
    auto close_component = [&](Node root) {
        const Node id = static_cast<Node>(whole_.size());
        bool whole = true;
        std::uint64_t last_end = 0;
        std::vector<Node> members;
        Node member;
        do {
            member = stack.back();
            stack.pop_back();
            on_stack[member] = false;
            component_[member] = id;
            members.push_back(member);
        } while (member != root);
        for (Node node : members) {
            const Entry& entry = nodes_[node];
            if (!entry.section) {
                whole = false;
                continue;
            }
            last_end = std::max(last_end, entry.section->end);
            for (Node next : entry.next) {
                if (next == kNone || component_[next] == id) continue;
                whole = whole && whole_[component_[next]];
                last_end = std::max(last_end, last_end_[component_[next]]);
            }
        }
        whole_.push_back(whole);
        last_end_.push_back(last_end);
    };

    for (Node start = 0; start < count; ++start) {
        if (order[start] != kUnseen) continue;
        calls.push_back({start, 0});
        order[start] = low[start] = visited++;
        stack.push_back(start);
        on_stack[start] = true;
        while (!calls.empty()) {
            // The reference is not used after the push_back below, which may move the frames.
            Frame& frame = calls.back();
            // Each frame tries its node's two edges, /Prev then /XRefStm, one per turn, and
            // finishes the node once both are done.
            if (frame.edge < 2) {
                Node next = nodes_[frame.node].next[frame.edge++];
                if (next == kNone) continue;
                if (order[next] == kUnseen) {
                    order[next] = low[next] = visited++;
                    stack.push_back(next);
                    on_stack[next] = true;
                    calls.push_back({next, 0});
                } else if (on_stack[next]) {
                    // A back edge to a node still on the stack joins the component; an edge to a
                    // finished node leads to a closed component and leaves low alone.
                    low[frame.node] = std::min(low[frame.node], order[next]);
                }
                continue;
            }
            const Node node = frame.node;
            calls.pop_back();
            // A node whose low equals its own order number roots a component, made of that node
            // and the nodes above it on the stack.
            if (low[node] == order[node]) close_component(node);
            if (!calls.empty())
                low[calls.back().node] = std::min(low[calls.back().node], low[node]);
        }
    }
}

bool SectionGraph::complete_below(Node node, std::uint64_t limit) const {
    // For example, a component reaching sections that end at 900 and 1400 is complete below 1400
    // but not below 1399.
    const Node id = component_[node];
    return whole_[id] && last_end_[id] <= limit;
}

std::vector<SectionGraph::Node> SectionGraph::reach(Node node) const {
    std::vector<bool> seen(nodes_.size(), false);
    std::vector<Node> found = {node}, pending = {node};
    seen[node] = true;
    while (!pending.empty()) {
        Node at = pending.back();
        pending.pop_back();
        for (Node next : nodes_[at].next) {
            if (next == kNone || seen[next]) continue;
            seen[next] = true;
            found.push_back(next);
            pending.push_back(next);
        }
    }
    return found;
}

std::optional<SectionGraph::NewPart> SectionGraph::new_part(Node node,
                                                            const std::vector<bool>& known,
                                                            std::optional<Node> target,
                                                            std::uint64_t& budget) const {
    NewPart part;
    auto meets = [&](Node at) {
        if (target && same_component(at, *target)) part.met_target = true;
    };
    // A start that is already known yields an empty part and spends no budget; it only checks
    // whether it lies in the target's component.
    if (known[node]) {
        meets(node);
        return part;
    }
    std::vector<Node> pending = {node};
    std::unordered_map<Node, bool> seen = {{node, true}};
    part.nodes.push_back(node);
    while (!pending.empty()) {
        // One unit of budget is spent per node expanded: with budget 2, a chain of three new nodes
        // fails when the third is due, leaving budget 0.
        if (budget == 0) return std::nullopt;
        --budget;
        Node at = pending.back();
        pending.pop_back();
        for (Node next : nodes_[at].next) {
            if (next == kNone || !seen.try_emplace(next, true).second) continue;
            if (known[next]) {
                meets(next);
                continue;
            }
            part.nodes.push_back(next);
            pending.push_back(next);
        }
    }
    return part;
}

}  // namespace ostrel::history
