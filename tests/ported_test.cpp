// Small raw-pointer programs ported idiom by idiom, each with one planted
// memory bug: in exit mode the bug ends the run with status 1 at the caught
// access, and the correct variant runs clean to the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::inChild;

namespace {

// ---- a linked list: new Node{...}, delete, and a use after delete -----------

struct Node {
    int value;
    sptr<Node> next;
};

// Removes the first node holding value; yields the removed node, which a port
// of "delete it" disposes of.
sptr<Node> unlink(sptr<Node>& head, int value) {
    sptr<Node> prev = nullptr;
    for (sptr<Node> n = head; n; prev = n, n = n->next) {
        if (n->value != value) continue;
        if (prev)
            prev->next = n->next;
        else
            head = n->next;
        return n;
    }
    return nullptr;
}

void listProgram(bool bug) {
    sptr<Node> head = nullptr;
    for (int v = 5; v >= 1; --v) head = checkedptr::make_sptr<Node>(v, head);  // new Node{v, head}
    sptr<Node> third = head->next->next;
    sptr<Node> gone = unlink(head, 3);
    checkedptr::dispose(gone);  // delete gone;
    int sum = 0;
    for (sptr<Node> n = head; n; n = n->next) sum += n->value;
    if (bug) sum += (*third).value;  // the pointer saved before the delete
    std::printf("list %d\n", sum);
}

// ---- a growable buffer: allocate, copy, free the old block ------------------

struct Buffer {
    ptr<int> data = nullptr;  // int* data = nullptr;
    int size = 0, capacity = 0;
};

void push(Buffer& b, int v) {
    if (b.size == b.capacity) {
        const int grown = b.capacity ? 2 * b.capacity : 2;
        ptr<int> fresh(grown, 0);  // new int[grown]()
        if (b.size)
            std::memcpy(checkedptr::data(fresh, b.size), checkedptr::data(b.data, b.size),
                        b.size * sizeof(int));
        checkedptr::dispose(b.data);  // delete[] b.data
        b.data = fresh;
        b.capacity = grown;
    }
    b.data[b.size++] = v;
}

void bufferProgram(bool bug) {
    Buffer b;
    push(b, 1);
    const ptr<const int> first = b.data;  // const int* first = b.data;
    long sum = 0;
    for (int v = 2; v <= 9; ++v) push(b, v);
    for (int i = 0; i < b.size; ++i) sum += b.data[i];
    sum += bug ? *first : b.data[0];  // first still points into the first, freed block
    std::printf("buffer %ld\n", sum);
}

// ---- a tokenizer: words copied into C strings for printf ---------------------

// Copies the word of length n at text into a new string.
ptr<char> copyWord(const char* text, std::size_t n, bool bug) {
    ptr<char> word(bug ? n : n + 1, '\0');  // malloc(n + 1): the planted bug forgets the terminator
    std::memcpy(checkedptr::data(word, n), text, n);
    return word;
}

void tokenizerProgram(bool bug) {
    const char line[] = "checked pointers catch bugs";
    ptr<ptr<char>> words(4, nullptr);  // char* words[4] = {};
    int count = 0;
    for (const char* at = line; *at && count < 4;) {
        const std::size_t n = std::strcspn(at, " ");
        const bool planted = bug && count == 2;
        words[count++] = copyWord(at, n, planted);
        at += n;
        at += std::strspn(at, " ");
    }
    for (int i = 0; i < count; ++i) std::printf("[%s]", checkedptr::c_str(words[i]));
    std::printf("\n");
}

struct Program {
    const char* name;
    std::function<void(bool)> run;
    const char* output;      // of the correct variant
    const char* diagnostic;  // the bug's
};

TEST(Ported, EachBugIsCaughtAndEachCorrectVariantRunsClean) {
    const Program programs[] = {
        {"list, use after delete", listProgram, "list 12\n", "  dereferencing unallocated memory\n"},
        {"buffer, stale pointer after growing", bufferProgram, "buffer 46\n",
         "  dereferencing unallocated memory\n"},
        {"tokenizer, missing terminator", tokenizerProgram, "[checked][pointers][catch][bugs]\n",
         "  string without terminator in its block\n"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const auto correct = inChild([&] {
            checkedptr::set_violation_action(checkedptr::violation_action::exit);
            p.run(false);
            std::printf("violations %d\n", static_cast<int>(checkedptr::violation_count()));
            std::fflush(stdout);
        });
        EXPECT_TRUE(correct.exited);
        EXPECT_EQ(correct.status, 0);
        EXPECT_EQ(correct.out, std::string(p.output) + "violations 0\n");
        const auto buggy = inChild([&] {
            checkedptr::set_violation_action(checkedptr::violation_action::exit);
            p.run(true);
            std::printf("not caught\n");
            std::fflush(stdout);
        });
        EXPECT_TRUE(buggy.exited);
        EXPECT_EQ(buggy.status, 1);
        EXPECT_EQ(buggy.out.find("not caught"), std::string::npos);
        EXPECT_NE(buggy.out.find(p.diagnostic), std::string::npos) << buggy.out;
    }
}

}  // namespace
