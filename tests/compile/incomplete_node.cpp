// Must compile: a node that holds a range and an iterator over its own type,
// declared while the type is still incomplete, as ptr<T> may be.
#include "checkedptr/ptr.h"
#include "checkedptr/range.h"

struct Node {
    int value = 0;
    ptr<Node> next;
    checkedptr::checked_range<Node> children;
    checkedptr::checked_iterator<Node> current;
    checkedptr::checked_range<const Node> seen;
};

int main() {
    ptr<Node> nodes(3);
    nodes[0].children = checkedptr::range(nodes + 1, 2);
    nodes[0].current = nodes[0].children.begin();
    nodes[0].seen = nodes[0].children;
    int sum = 0;
    for (const Node& n : nodes[0].seen) sum += 1 + n.value;
    sum += nodes[0].current->value;
    nodes[0].children = {};
    nodes[0].seen = {};
    return sum == 2 ? 0 : 1;
}
