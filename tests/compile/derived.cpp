// A class derived from ptr<T> overrides the accessors and reads the fields, and
// can call nothing of the library's machinery: the checks of a position and the
// reports of a failure are free functions of the library's own, and the
// pointer's few helpers of its own are private. Must compile as it is; with
// -DHELPER=n it must not, case n on the line after "HELPER == n" and on no other.
#include "checkedptr/ptr.h"

struct shifted : ptr<int> {
    shifted() : ptr<int>(4) {}
    int& operator[](int i) override { return ptr<int>::operator[](i + 1); }
    // The fields are the derived class's to read, as they always were.
    bool attached() const { return top != nullptr && rptr != nullptr; }

    long long helper(int i) {
        // clang-format off
#if HELPER == 1
        return slotAt(top, rptr, i, 1U);
#elif HELPER == 2
        return *elementAt(top, rptr, i);
#elif HELPER == 3
        return *farElementAt(top, rptr, false, 1U);
#elif HELPER == 4
        return describe(checkedptr::violation_kind::out_of_range, top, rptr, i, nullptr).index;
#elif HELPER == 5
        return static_cast<int>(failureOf(top));
#elif HELPER == 6
        diagnose(top, rptr, i);
#elif HELPER == 7
        diagnoseAs(checkedptr::violation_kind::out_of_range, top, rptr, i);
#elif HELPER == 8
        farMissed(top, rptr, false, 1U);
#elif HELPER == 9
        return distanceFailed(top, rptr);
#elif HELPER == 10
        return elementIndex(top, rptr);
#elif HELPER == 11
        return elements(4U);
#elif HELPER == 12
        return static_cast<long long>(address(rptr));
#elif HELPER == 13
        return static_cast<long long>(positionOf(*this));
#elif HELPER == 14
        return static_cast<long long>(stride(i));
#elif HELPER == 15
        return *moved(rptr, 4U);
#elif HELPER == 16
        traceDestroyed();
#elif HELPER == 17
        return slot(top, i);
#elif HELPER == 18
        return *element(top, i);
#elif HELPER == 19
        return static_cast<long long>(positions<>::stride(i));
#elif HELPER == 20
        return aligned<>;
#endif
        // clang-format on
        return (*this)[i];
    }
};

int main() {
    shifted s;
    return s.attached() ? static_cast<int>(s.helper(0)) : 1;
}
