// The kernels of programs_raw.inc ported to the library as its README shows:
// new T[n]() as ptr<T>(n), T* links as sptr<T>, new T{...} as make_sptr,
// delete as dispose, T** tables as ptr<sptr<T>>, memcpy through data(),
// C strings through c_str(), and algorithms over checkedptr::range.
//
// Built as the peers are, without link-time optimisation, like the raw forms
// it is compared with; and g++ -flto would put the top-level assembly of this
// file and bench.cpp into one, where the mode marker of threads.h is then
// defined twice.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "checkedptr/ptr.h"
#include "checkedptr/range.h"
#include "programs.h"

namespace programs::ported {

using checkedptr::c_str;
using checkedptr::data;
using checkedptr::dispose;
using checkedptr::make_sptr;

namespace {

// A search tree without duplicates: smaller keys hang to the left, larger ones to the right, and a
// null link ends a branch.
struct TreeNode {
    int key;
    sptr<TreeNode> left;
    sptr<TreeNode> right;
};

// The raw form walks a TreeNode**; here the link to change is named by the
// node that holds it and the side.
void treeInsert(sptr<TreeNode>& root, int key) {
    if (!root) {
        root = make_sptr<TreeNode>(key);
        return;
    }
    sptr<TreeNode> n = root;
    for (;;) {
        if (key == n->key) return;
        // A reference to the link inside the node, not a copy of it, so that assigning make_sptr's
        // result below hangs the new node in the tree.
        sptr<TreeNode>& next = key < n->key ? n->left : n->right;
        if (!next) {
            next = make_sptr<TreeNode>(key);
            return;
        }
        n = next;
    }
}

// Takes the root by value: the walk moves its own copy of the link and leaves the tree as it was.
bool treeFind(sptr<TreeNode> n, int key) {
    while (n) {
        if (key == n->key) return true;
        n = key < n->key ? n->left : n->right;
    }
    return false;
}

void treeRemove(sptr<TreeNode>& root, int key) {
    sptr<TreeNode> parent = nullptr;
    sptr<TreeNode> n = root;
    while (n && n->key != key) {
        parent = n;
        n = key < n->key ? n->left : n->right;
    }
    if (!n) return;
    // The link that leads to n. A null parent means n is the root; otherwise comparing key with
    // the parent's picks the same side as the walk above did.
    sptr<TreeNode>& link = !parent ? root : (key < parent->key ? parent->left : parent->right);
    // With at most one child, that child, or null for a leaf, takes n's place. The link must be
    // read from n before n is disposed of.
    if (!n->left || !n->right) {
        link = n->left ? n->left : n->right;
        dispose(n);
        return;
    }
    // With two children, n stays and takes the key of its successor s, the leftmost node of the
    // right subtree; s is then unlinked instead. It has no left child, so its right one replaces
    // it. If n->right has no left child, above is still n and the link to change is its right one.
    sptr<TreeNode> above = n;
    sptr<TreeNode> s = n->right;
    while (s->left) {
        above = s;
        s = s->left;
    }
    n->key = s->key;
    (above == n ? above->right : above->left) = s->right;
    dispose(s);
}

}  // namespace

unsigned tree() {
    lcg g{1};
    sptr<TreeNode> root = nullptr;
    for (int i = 0; i < kTreeKeys; ++i) treeInsert(root, static_cast<int>(g.next() % 4096));
    unsigned found = 0;
    for (int i = 0; i < kTreeKeys; ++i) found += treeFind(root, static_cast<int>(g.next() % 4096)) ? 1 : 0;
    for (int i = 0; i < kTreeKeys / 2; ++i) treeRemove(root, static_cast<int>(g.next() % 4096));
    // Hits after the removals weigh 3 instead of 1, so the two rounds of lookups count differently
    // in the checksum. All loops draw from one g, so their order is part of the result.
    for (int i = 0; i < kTreeKeys; ++i) found += treeFind(root, static_cast<int>(g.next() % 4096)) ? 3 : 0;
    return found;  // the tree goes with root
}

namespace {
struct LruNode {
    int key;
    int value;
    sptr<LruNode> prev;
    sptr<LruNode> next;
};
}  // namespace

// The index finds a key's node directly, and the list keeps the nodes by last use, head the latest
// and tail the next to go. A value is the op that inserted the key, so the sum shows which keys
// were evicted and when.
unsigned lru() {
    ptr<sptr<LruNode>> index(kLruKeys, nullptr);
    sptr<LruNode> head = nullptr;
    sptr<LruNode> tail = nullptr;
    int size = 0;
    unsigned sum = 0;
    lcg g{2};
    for (int op = 0; op < kLruOps; ++op) {
        const int key = static_cast<int>(g.next() % kLruKeys);
        sptr<LruNode> n = index[key];
        if (n) {
            sum += static_cast<unsigned>(n->value);
            if (n != head) {
                // A node that is not the head has a prev, so this needs no null check, unlike
                // next, which is null at the tail.
                n->prev->next = n->next;
                if (n->next)
                    n->next->prev = n->prev;
                else
                    tail = n->prev;
                n->prev = nullptr;
                n->next = head;
                head->prev = n;
                head = n;
            }
            continue;
        }
        n = make_sptr<LruNode>(key, op, nullptr, head);
        if (head)
            head->prev = n;
        else
            tail = n;
        head = n;
        index[key] = n;
        // The 65th node triggers an eviction, which brings size back to 64. With that many nodes,
        // old->prev cannot be null.
        if (++size > kLruCapacity) {
            sptr<LruNode> old = tail;
            tail = old->prev;
            tail->next = nullptr;
            // Clearing the slot makes the next use of this key a miss that builds a new node.
            index[old->key] = nullptr;
            old->prev = nullptr;  // the links both ways are a cycle
            dispose(old);
            --size;
        }
    }
    while (head) {
        sptr<LruNode> next = head->next;
        head->next = nullptr;
        if (next) next->prev = nullptr;
        dispose(head);
        head = next;
    }
    tail = nullptr;
    return sum;
}

unsigned tokenize() {
    ptr<ptr<char>> lines(kLines, nullptr);
    // The extra element holds the terminating zero, at which the loop over *s stops.
    for (int k = 0; k < kLines; ++k) lines[k] = ptr<char>(line(k), std::strlen(line(k)) + 1);
    unsigned words = 0, numbers = 0, punct = 0, hash = 0;
    for (int k = 0; k < kLines; ++k) {
        ptr<const char> s = lines[k];
        while (*s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (std::isdigit(c)) {
                const char* const start = c_str(s);
                char* end = nullptr;
                numbers += static_cast<unsigned>(std::strtol(start, &end, 10));
                // strtol works on the raw string, so s is moved by the characters it consumed: 2
                // for "42,". As c is a digit, that is at least one and the loop advances.
                s += end - start;
            } else if (std::isalpha(c)) {
                ++words;
                // Digits after a letter belong to the word: "x9" is one word and adds nothing to
                // numbers.
                for (; std::isalnum(static_cast<unsigned char>(*s)); ++s)
                    hash = hash * 31 + static_cast<unsigned char>(*s);
            } else {
                if (c != ' ') ++punct;
                ++s;
            }
        }
    }
    return words * 7 + numbers + punct * 3 + hash;
}

unsigned transpose() {
    constexpr int n = kMatrix;
    ptr<double> a(n * n);
    ptr<double> b(n * n);
    for (int i = 0; i < n * n; ++i) a[i] = i % 17;
    for (int rep = 0; rep < 4; ++rep) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) b[j * n + i] = a[i * n + j] + rep;
        // Exchanges the two handles, not the elements, so a holds the latest result at the start
        // of each pass and after the last.
        std::swap(a, b);
    }
    double trace = 0;
    // Sums the element right of the diagonal in each row, wrapping to column 0 in the last. Four
    // passes restore the layout and add 0 + 1 + 2 + 3 = 6 to each element.
    for (int i = 0; i < n; ++i) trace += a[i * n + (i + 1) % n];
    return static_cast<unsigned>(trace);
}

unsigned ring() {
    const ptr<int> buf(kRing);
    // One past the last element: only compared with, since head and tail wrap to buf as soon as
    // they reach it.
    const ptr<int> end = buf + kRing;
    ptr<int> head = buf;
    ptr<int> tail = buf;
    int size = 0;
    unsigned sum = 0;
    lcg g{3};
    for (int op = 0; op < kRingOps; ++op) {
        // A number is drawn only when the ring is neither empty nor full, so the order of these
        // tests decides the sequence. Since head equals tail in both of those states, size tells
        // them apart.
        if (size < kRing && (size == 0 || (g.next() & 3) != 0)) {
            *tail++ = op;
            if (tail == end) tail = buf;
            ++size;
        } else {
            sum += static_cast<unsigned>(*head++);
            if (head == end) head = buf;
            --size;
        }
    }
    return sum + static_cast<unsigned>(size);
}

unsigned builder() {
    static const char* const pieces[] = {"alpha", ", ", "beta", "; ", "gamma delta", " ", "0123456789", "\n"};
    int cap = 16;
    int len = 0;
    ptr<char> buf(cap);
    for (int k = 0; k < kPieces; ++k) {
        const char* const piece = pieces[k % 8];
        const int n = static_cast<int>(std::strlen(piece));
        // Keeps len + 1 <= cap, so the final zero always fits. One doubling is enough: the longest
        // piece has 11 characters and cap is at least 16. At len 13, "gamma delta" needs 25, so 16
        // becomes 32.
        if (len + n + 1 > cap) {
            ptr<char> grown(2 * cap);
            std::memcpy(data(grown, len), data(buf, len), static_cast<std::size_t>(len));
            dispose(buf);
            buf = grown;
            cap *= 2;
        }
        std::memcpy(data(buf + len, n), piece, static_cast<std::size_t>(n));
        len += n;
    }
    buf[len] = '\0';
    const unsigned total = static_cast<unsigned>(std::strlen(c_str(buf)));
    unsigned lines = 0;
    for (const char* s = c_str(buf); (s = std::strchr(s, '\n')) != nullptr; ++s) ++lines;
    // Including cap makes the growth steps part of the checksum: 9216 characters and the zero end
    // in a buffer of 16384.
    return total * 3 + lines + static_cast<unsigned>(cap);
}

namespace {
struct HashNode {
    int key;
    int count;
    sptr<HashNode> next;
};
}  // namespace

unsigned hash() {
    ptr<sptr<HashNode>> buckets(kBuckets, nullptr);
    lcg g{4};
    for (int k = 0; k < kHashKeys; ++k) {
        const int key = static_cast<int>(g.next() % (4 * kHashKeys));
        // A reference to the bucket's slot, so that a new node assigned to it becomes the chain's
        // first, with the old chain as its next.
        sptr<HashNode>& head = buckets[static_cast<unsigned>(key) % kBuckets];
        sptr<HashNode> n = head;
        while (n && n->key != key) n = n->next;
        if (n)
            ++n->count;
        else
            head = make_sptr<HashNode>(key, 1, head);
    }
    unsigned hits = 0;
    for (int k = 0; k < 2 * kHashKeys; ++k) {
        const int key = static_cast<int>(g.next() % (4 * kHashKeys));
        // Keys are unique within a chain, so at most one node matches, but the walk goes on to the
        // end even after a hit.
        for (sptr<HashNode> n = buckets[static_cast<unsigned>(key) % kBuckets]; n; n = n->next)
            if (n->key == key) hits += static_cast<unsigned>(n->count);
    }
    for (int b = 0; b < kBuckets; ++b) {
        while (sptr<HashNode> n = buckets[b]) {
            // The bucket moves on to the next node before n is disposed of; the loop ends when the
            // slot is null.
            buckets[b] = n->next;
            dispose(n);
        }
    }
    return hits;
}

unsigned sortSearch() {
    ptr<int> keys(kSorted);
    lcg g{5};
    for (int i = 0; i < kSorted; ++i) keys[i] = static_cast<int>(g.next() % 100000);
    // The range covers the elements of keys themselves, so the sort reorders them in place, as
    // lower_bound below needs.
    const auto all = checkedptr::range(keys, kSorted);
    std::sort(all.begin(), all.end());
    unsigned found = 0;
    for (int i = 0; i < kSorted; ++i) {
        const auto at = std::lower_bound(all.begin(), all.end(), static_cast<int>(g.next() % 100000));
        // Adds the position found, which is kSorted when every key is smaller than the one sought.
        found += static_cast<unsigned>(at - all.begin());
    }
    return found;
}

}  // namespace programs::ported
