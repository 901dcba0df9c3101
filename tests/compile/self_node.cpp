// Must compile: aggregates that hold pointers to their own type, made with {}
// (the library's own dummies are made that way), and selection through const.
#include <array>

#include "checkedptr/ptr.h"

struct node {
    int value;
    sptr<node> next;
};

struct Rec {
    int n;
    ptr<int> p;
};

int sum(const sptr<node>& list) { return list->value + list[0].value; }

int main() {
    sptr<node> list(2);
    node n{};
    std::array<ptr<int>, 2> a{};
    ptr<int> x = {};
    Rec r{};
    list[1].next = list;
    list[1].next = sptr<node>(0);
    return sum(list) + n.value + a[0][0] + x[0] + r.n;
}
