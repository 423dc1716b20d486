/*
 * Creates and tears down the folder nodes of a walk, and answers questions by climbing the parent
 * chain: the path text, the first-level index, and whether a folder repeats above. Each node holds
 * its parent alive, so a chain lives as long as its deepest holder. AddChecked sums totals that
 * several threads share.
 */
#include "core/walk/walk_node.h"

#include <unistd.h>

#include <vector>

namespace sylke {

WalkNode::WalkNode(std::shared_ptr<WalkNode> parentNode, std::string entryName, bool followLink)
    : parent(std::move(parentNode)),
      name(std::move(entryName)),
      follow(followLink),
      side(parent != nullptr ? parent->side : 0) {}

WalkNode::~WalkNode() {
    // A node with ownsFd false leaves its descriptor open.
    if (fd >= 0 && ownsFd) ::close(fd);
    // Released one by one: a chain thousands of folders deep must not recurse that deep.
    std::shared_ptr<WalkNode> up = std::move(parent);
    while (up != nullptr && up.use_count() == 1) up = std::move(up->parent);
}

void WalkNode::ReleaseFd() {
    // fetch_sub returns the count before the drop, so only the caller that drops the last use
    // closes the descriptor.
    if (fdUses.fetch_sub(1, std::memory_order_acq_rel) == 1 && ownsFd) {
        ::close(fd);
        fd = -1;
    }
}

std::string WalkNode::Path() const {
    std::vector<const WalkNode*> chain;
    for (const WalkNode* p = this; p != nullptr; p = p->parent.get()) chain.push_back(p);
    // The chain runs from this node up, so its back is the node opened by path text. Root "/" with
    // child "a" gives "/a" with no doubled slash; root "src" gives "src/a".
    std::string path = chain.back()->name;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += (*it)->name;
    }
    // A trailing slash is cut except from "/" itself, so a lone root "dir/" gives "dir".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool AddChecked(std::atomic<std::int64_t>& total, std::int64_t value) {
    std::int64_t seen = total.load(std::memory_order_relaxed);
    std::int64_t sum = 0;
    do {
        // On overflow the total is pinned at INT64_MAX. A failed compare-exchange reloads `seen`
        // and the sum is tried again.
        if (__builtin_add_overflow(seen, value, &sum)) {
            total.store(INT64_MAX, std::memory_order_relaxed);
            return false;
        }
    } while (!total.compare_exchange_weak(seen, sum, std::memory_order_relaxed));
    return true;
}

std::ptrdiff_t WalkNode::TopIndex() const {
    for (const WalkNode* p = this; p != nullptr; p = p->parent.get())
        if (p->topIndex >= 0) return p->topIndex;
    return -1;
}

bool WalkNode::OnDescent(dev_t d, ino_t i) const {
    // Starts at the parent, so the node never matches itself, and skips nodes whose dev and ino
    // are not yet known.
    for (const WalkNode* p = parent.get(); p != nullptr; p = p->parent.get())
        if (p->identified && p->dev == d && p->ino == i) return true;
    return false;
}

}  // namespace sylke
