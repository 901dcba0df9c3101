// Five tests of a user's own: the second steps one past its block inside a
// function, the fourth reads through a pointer after dispose.
#if defined(WITH_CHECKEDPTR_GTEST)
#include <checkedptr/gtest.h>
#else
#include <checkedptr/ptr.h>
#include <gtest/gtest.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

// Written at exit, after every test, by a static made before the first violation.
struct Witness {
    ~Witness() {
        if (const char* path = std::getenv("SUITE_WITNESS")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                std::fputs("destroyed\n", f);
                std::fclose(f);
            }
        }
    }
} witness;

int total(ptr<int> p, int n) {
    int s = 0;
    for (int i = 0; i <= n; ++i) s += p[i];  // PLACE-1: one too far
    return s;
}

}  // namespace

TEST(Suite, Fills) {
    ptr<int> p(4, 7);
    EXPECT_EQ(p[3], 7);
}

TEST(Suite, Totals) {
    ptr<int> p(3);
    for (int i = 0; i < 3; ++i) p[i] = i + 1;
    EXPECT_EQ(total(p, 3), 6);
}

TEST(Suite, Copies) {
    ptr<char> s("text");
    EXPECT_EQ(s[1], 'e');
}

TEST(Suite, ReadsAfterDispose) {
    ptr<int> p(2, 5);
    ptr<int> q = p;
    checkedptr::dispose(p);
    EXPECT_EQ(q[1], 0);  // PLACE-2: after dispose
}

TEST(Suite, Grows) {
    ptr<int> p(2, 1);
    p.reSize(8);
    EXPECT_EQ(p[1], 1);
}
