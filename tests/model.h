// A small independent model of the pointer library, and a harness that runs the
// same operations on the library and on the model and compares everything the
// library prints, every value read, every reference count, element count and
// index it reports, every resize result and the byte counters.
//
// The model knows blocks by number, positions as element indexes and element
// values as small numbers. A position made stale by another pointer's resize is
// only checked for what may still be predicted (the diagnostic of an emptied
// block) and, through the sanitizers, for memory safety; nothing is written
// through it.
#ifndef CHECKEDPTR_TESTS_MODEL_H
#define CHECKEDPTR_TESTS_MODEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

namespace model {

using testing_support::CoutCapture;
using testing_support::State;

const std::string kNull = "  dereferencing null pointer\n";
const std::string kEmpty = "  dereferencing unallocated memory\n";
const std::string kRange = "  pointer dereference out of range\n";
const std::string kPtrLine = "  0 remaining ptr bytes allocated\n";

inline std::string blockLine(long long n) {
    return "  " + std::to_string(n) + " remaining RCobj bytes allocated\n";
}
inline std::string suicideLines(long long n) { return "\n  RCobj committing suicide\n" + blockLine(n); }

template <class T>
constexpr long long kSize = static_cast<long long>(sizeof(T));
template <class T>
constexpr long long kBlockObject = static_cast<long long>(sizeof(RCobj<T>));

// ---- element kinds ----------------------------------------------------------
// Each kind maps model values to real elements: fresh() is a value-initialised
// element, make(seed) a value to write, assign/destroy what element assignment
// and destruction do, matches() whether a real element holds a model value.

struct IntKind {
    using T = int;
    using V = int;
    struct Ctx {
        std::string* out;
    };
    static constexpr const char* name = "int";
    static constexpr bool kValues = true;
    static void start(Ctx&) {}
    static V fresh(Ctx&) { return 0; }
    static V make(Ctx&, int seed) { return seed * 7 - 40; }
    static T real(int seed) { return seed * 7 - 40; }
    static void assign(Ctx&, V& dst, const V& src) { dst = src; }
    static void destroy(Ctx&, V&) {}
    static bool matches(Ctx&, const T& e, const V& v, int, std::string& why) {
        if (e == v) return true;
        why = "element " + std::to_string(e) + ", model " + std::to_string(v);
        return false;
    }
    static bool counters(Ctx&, std::string&) { return true; }
};

struct rec {
    int i = 0;
    double d = 0;
    char c = 0;
};

struct RecKind {
    using T = rec;
    using V = int;  // the seed the record was made from; -1: value-initialised
    struct Ctx {
        std::string* out;
    };
    static constexpr const char* name = "record";
    static constexpr bool kValues = true;
    static void start(Ctx&) {}
    static V fresh(Ctx&) { return -1; }
    static V make(Ctx&, int seed) { return seed; }
    static T real(int seed) {
        if (seed < 0) return rec{};
        return rec{seed, seed * 0.5, static_cast<char>('a' + seed % 26)};
    }
    static void assign(Ctx&, V& dst, const V& src) { dst = src; }
    static void destroy(Ctx&, V&) {}
    static bool matches(Ctx&, const T& e, const V& v, int, std::string& why) {
        const rec want = real(v);
        if (e.i == want.i && e.d == want.d && e.c == want.c) return true;
        why = "record " + std::to_string(e.i) + ", model " + std::to_string(want.i);
        return false;
    }
    static bool counters(Ctx&, std::string&) { return true; }
};

// Elements that are pointers themselves: each value is a nested int block of
// 0 to 3 elements (0: unattached), shared when elements are copied. Their
// family is traced too, so their releases show in the output.
struct PtrKind {
    using T = ptr<int>;
    using V = int;  // nested block number, 0 for an unattached element
    struct Nested {
        int max;
        int refs;
    };
    struct Ctx {
        std::string* out;
        std::map<int, Nested> nested;
        int next = 1;
        long long base = 0;  // int-family bytes held outside the model
        long long held() const {
            long long bytes = base;
            for (const auto& [id, n] : nested) bytes += n.max * kSize<int> + kBlockObject<int>;
            return bytes;
        }
    };
    static constexpr const char* name = "ptr<int>";
    static constexpr bool kValues = false;
    static V create(Ctx& c, int max) {
        if (max <= 0) return 0;
        c.nested[c.next] = Nested{max, 1};
        return c.next++;
    }
    static void release(Ctx& c, V v) {
        if (v == 0) return;
        Nested& n = c.nested.at(v);
        if (--n.refs > 0) return;
        const int max = n.max;
        c.nested.erase(v);
        const long long after = c.held() + max * kSize<int>;
        *c.out += suicideLines(after) + blockLine(after - max * kSize<int>);
    }
    static void start(Ctx& c) { c.base = RCobj<int>::allocBytes; }
    static V fresh(Ctx& c) { return create(c, 1); }
    static V make(Ctx& c, int seed) { return create(c, seed % 4); }
    static T real(int seed) { return T(seed % 4); }
    static void assign(Ctx& c, V& dst, const V& src) {
        if (src) ++c.nested.at(src).refs;
        const V old = dst;
        dst = src;
        release(c, old);
    }
    static void destroy(Ctx& c, V& v) {
        release(c, v);
        v = 0;
        *c.out += kPtrLine;
    }
    static bool matches(Ctx& c, const T& e, const V& v, int extraRefs, std::string& why) {
        const State s = testing_support::stateOf(e);
        std::ostringstream m;
        if (s.attached != (v != 0)) {
            m << "nested attached " << s.attached << ", model " << (v != 0);
        } else if (v != 0) {
            const Nested& n = c.nested.at(v);
            if (s.max != n.max || s.refCnt != n.refs + extraRefs || s.index != 0)
                m << "nested max/refCnt/index " << s.max << "/" << s.refCnt << "/" << s.index << ", model "
                  << n.max << "/" << n.refs + extraRefs << "/0";
        } else if (s.rptr != 0) {
            m << "unattached nested pointer with a position";
        }
        why = m.str();
        return why.empty();
    }
    static bool counters(Ctx& c, std::string& why) {
        if (RCobj<int>::allocBytes == c.held()) return true;
        why = "int bytes " + std::to_string(RCobj<int>::allocBytes) + ", model " + std::to_string(c.held());
        return false;
    }
};

// ---- operations -------------------------------------------------------------

enum class OpKind {
    construct,
    constructValues,
    copy,
    assign,
    destroy,
    addAssign,
    subAssign,
    preInc,
    preDec,
    postInc,
    postDec,
    plusRead,
    minusRead,
    read,
    constRead,
    write,
    resize,
    rewind,
    report,
    isNull,
    count
};

struct Op {
    OpKind kind;
    int a, b;  // pool slots
    int n;     // count or distance
    int i;     // index
    int seed;  // value to write
};

inline std::string describe(const Op& op) {
    static const char* const names[] = {"construct",  "constructValues",
                                        "copy",       "assign",
                                        "destroy",    "+=",
                                        "-=",         "++p",
                                        "--p",        "p++",
                                        "p--",        "(p + n)[i]",
                                        "(p - n)[i]", "p[i]",
                                        "const p[i]", "p[i] = v",
                                        "reSize",     "rewind",
                                        "report",     "!p"};
    std::ostringstream s;
    s << names[static_cast<int>(op.kind)] << " a=" << op.a << " b=" << op.b << " n=" << op.n << " i=" << op.i
      << " seed=" << op.seed;
    return s.str();
}

constexpr int kSlots = 4;

// Turns a stream of numbers into operations, so that a random generator and a
// fuzzer's bytes drive the same harness.
template <class Next>
Op decode(Next&& next) {
    Op op{};
    op.kind = static_cast<OpKind>(next(static_cast<int>(OpKind::count)));
    op.a = next(kSlots);
    op.b = next(kSlots);
    switch (op.kind) {
        case OpKind::construct:
        case OpKind::constructValues:
        case OpKind::resize:
            op.n = next(15) - 2;  // -2 to 12
            break;
        default:
            op.n = next(9) - 4;  // -4 to 4: positions drift slowly
            break;
    }
    op.i = next(17) - 3;  // -3 to 13: mostly near the position, often past the end
    op.seed = next(64);
    return op;
}

// ---- the harness ------------------------------------------------------------

template <class K>
class Harness {
public:
    using T = typename K::T;
    using V = typename K::V;

    Harness() {
        ctx_.out = &expected_;
        CoutCapture cap;
        // The dummies belong to the whole process: put them in a known state
        // before the model starts counting.
        ptr<T> none(0);
        const ptr<T>& constNone = none;
        {
            const T madeByValue = constNone[0];
            (void)madeByValue;
        }
        none[0] = T{};
        dummyAddress_ = &none[0];
        K::start(ctx_);
        dummy_ = K::fresh(ctx_);  // the by-reference dummy, as reset above
        byValueDummy_ = K::fresh(ctx_);
        if constexpr (std::is_same_v<T, ptr<int>>) {
            // Both dummies are already counted in the int family: move them into the model.
            ctx_.base -= 2 * (kSize<int> + kBlockObject<int>);
        }
        base_ = RCobj<T>::allocBytes;
        traces_[0] = RCobj<T>::traceAlloc;
        traces_[1] = ptr<T>::traceAlloc;
        RCobj<T>::traceAlloc = 1;
        ptr<T>::traceAlloc = 1;
        if constexpr (std::is_same_v<T, ptr<int>>) {
            traces_[2] = RCobj<int>::traceAlloc;
            traces_[3] = ptr<int>::traceAlloc;
            RCobj<int>::traceAlloc = 1;
            ptr<int>::traceAlloc = 1;
        }
    }

    ~Harness() {
        {
            CoutCapture cap;
            for (auto& p : pool_) p.reset();
        }
        RCobj<T>::traceAlloc = traces_[0];
        ptr<T>::traceAlloc = traces_[1];
        if constexpr (std::is_same_v<T, ptr<int>>) {
            RCobj<int>::traceAlloc = traces_[2];
            ptr<int>::traceAlloc = traces_[3];
        }
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Runs one operation; empty when library and model agree, else what differs.
    std::string run(const Op& op) {
        expected_.clear();
        problem_.clear();
        CoutCapture cap;
        execute(op);
        const std::string printed = cap.take();
        if (problem_.empty() && !outputFlexible_ && printed != expected_)
            problem_ = "printed " + quote(printed) + ", model " + quote(expected_);
        if (problem_.empty() && outputFlexible_ && printed != expected_ &&
            printed != expected_.substr(0, flexAt_) + kRange + expected_.substr(flexAt_))
            problem_ = "stale access printed " + quote(printed) + ", model " + quote(expected_);
        outputFlexible_ = false;
        if (problem_.empty()) checkCounters();
        return problem_;
    }

    // Destroys every pointer; the family is then back where it started.
    std::string finish() {
        expected_.clear();
        problem_.clear();
        CoutCapture cap;
        for (int a = 0; a < kSlots; ++a) {
            if (!pool_[a]) continue;
            pool_[a].reset();
            destroyModel(a);
        }
        const std::string printed = cap.take();
        if (printed != expected_)
            problem_ = "teardown printed " + quote(printed) + ", model " + quote(expected_);
        if (problem_.empty()) checkCounters();
        if (problem_.empty() && RCobj<T>::allocBytes != base_)
            problem_ = "bytes left after teardown: " + std::to_string(RCobj<T>::allocBytes - base_);
        return problem_;
    }

private:
    struct Block {
        int max = 0;
        int refs = 0;
        std::vector<V> elems;
        std::uintptr_t top = 0;    // learned from reports
        std::uintptr_t array = 0;  // learned from reports and accesses; 0 unknown
    };
    struct Ptr {
        int block = -1;      // -1: unattached
        long long k = 0;     // element index, or for an unattached pointer rptr / sizeof(T)
        bool stale = false;  // the position is in storage its block no longer has
    };

    static std::string quote(const std::string& s) {
        std::string q = "\"";
        for (const char c : s) q += c == '\n' ? std::string("\\n") : std::string(1, c);
        return q + "\"";
    }

    void fail(const std::string& why) {
        if (problem_.empty()) problem_ = why;
    }

    void checkCounters() {
        long long bytes = base_;
        for (const auto& [id, b] : blocks_) bytes += b.max * kSize<T> + kBlockObject<T>;
        if (RCobj<T>::allocBytes != bytes)
            fail("bytes " + std::to_string(RCobj<T>::allocBytes) + ", model " + std::to_string(bytes));
        if (ptr<T>::allocBytes != 0) fail("ptr bytes changed");
        std::string why;
        if (!K::counters(ctx_, why)) fail(why);
    }

    // ---- model of the block operations ----

    int newBlock(int n) {
        Block b;
        b.max = n;
        b.refs = 1;
        for (int j = 0; j < n; ++j) b.elems.push_back(K::fresh(ctx_));
        blocks_[nextBlock_] = std::move(b);
        return nextBlock_++;
    }

    long long held() const {
        long long bytes = base_;
        for (const auto& [id, b] : blocks_) bytes += b.max * kSize<T> + kBlockObject<T>;
        return bytes;
    }

    void releaseBlock(int id) {
        if (id < 0) return;
        Block& b = blocks_.at(id);
        if (--b.refs > 0) return;
        Block gone = std::move(b);
        blocks_.erase(id);
        const long long afterRelease = held() + gone.max * kSize<T>;
        expected_ += suicideLines(afterRelease) + blockLine(afterRelease - gone.max * kSize<T>);
        for (int j = gone.max - 1; j >= 0; --j) K::destroy(ctx_, gone.elems[j]);
        if (gone.top) addresses_.erase(gone.top);
    }

    void destroyModel(int a) {
        releaseBlock(model_[a].block);
        model_[a] = Ptr{};
        expected_ += kPtrLine;
    }

    // What an access through position p with index i reaches: the element's
    // model value, or null with the diagnostic added to the expected output.
    V* reach(const Ptr& p, int i, bool& hit) {
        hit = false;
        if (p.block < 0) {
            expected_ += kNull;
            return nullptr;
        }
        Block& b = blocks_.at(p.block);
        if (b.max == 0) {
            expected_ += kEmpty;
            return nullptr;
        }
        if (p.stale) {
            // Either the out-of-range diagnostic or an element of the live array.
            outputFlexible_ = true;
            flexAt_ = expected_.size();
            return nullptr;
        }
        const long long e = p.k + i;
        if (e < 0 || e >= b.max) {
            expected_ += kRange;
            return nullptr;
        }
        hit = true;
        return &b.elems[static_cast<std::size_t>(e)];
    }

    // Checks a by-reference access: the element, or the shared dummy.
    void checkReached(const Ptr& p, int i, T& r, V* v, bool hit) {
        std::string why;
        if (hit) {
            if (&r == dummyAddress_) return fail("an in-range access yielded the dummy");
            Block& b = blocks_.at(p.block);
            const auto at =
                reinterpret_cast<std::uintptr_t>(&r) - static_cast<std::uintptr_t>((p.k + i) * kSize<T>);
            if (b.array && b.array != at) return fail("element address is not that of the block's array");
            b.array = at;
            if (!K::matches(ctx_, r, *v, 0, why)) fail("read: " + why);
        } else if (p.stale && &r != dummyAddress_) {
            // Landed in the live array: nothing to compare but memory safety.
        } else {
            if (&r != dummyAddress_) return fail("a failed access did not yield the dummy");
            if (!K::matches(ctx_, r, dummy_, 0, why)) fail("dummy: " + why);
        }
    }

    void execute(const Op& op) {
        const int a = op.a, b = op.b;
        std::optional<ptr<T>>& pa = pool_[a];
        Ptr& ma = model_[a];
        switch (op.kind) {
            case OpKind::construct:
                if (pa) return;
                pa.emplace(op.n);
                ma = Ptr{};
                if (op.n > 0) ma.block = newBlock(op.n);
                return;
            case OpKind::constructValues: {
                if constexpr (!K::kValues) return;
                if (pa) return;
                std::vector<T> values;
                values.reserve(static_cast<std::size_t>(op.n > 0 ? op.n : 0));
                for (int j = 0; j < op.n; ++j) values.push_back(K::real(op.seed + j));
                pa.emplace(values.data(), op.n);
                ma = Ptr{};
                if (op.n > 0) {
                    ma.block = newBlock(op.n);
                    Block& blk = blocks_.at(ma.block);
                    for (int j = 0; j < op.n; ++j) K::assign(ctx_, blk.elems[j], K::make(ctx_, op.seed + j));
                }
                return;
            }
            case OpKind::copy:
                if (pa || !pool_[b]) return;
                pa.emplace(*pool_[b]);
                ma = model_[b];
                if (ma.block >= 0) ++blocks_.at(ma.block).refs;
                return;
            case OpKind::assign: {
                if (!pa || !pool_[b]) return;
                *pa = *pool_[b];
                const Ptr src = model_[b];
                if (src.block >= 0) ++blocks_.at(src.block).refs;
                const int old = ma.block;
                ma = src;
                releaseBlock(old);
                return;
            }
            case OpKind::destroy:
                if (!pa) return;
                pa.reset();
                destroyModel(a);
                return;
            default:
                break;
        }
        if (!pa) return;
        ptr<T>& p = *pa;
        switch (op.kind) {
            case OpKind::addAssign:
                p += op.n;
                ma.k += op.n;
                return;
            case OpKind::subAssign:
                p -= op.n;
                ma.k -= op.n;
                return;
            case OpKind::preInc:
                ++p;
                ++ma.k;
                return;
            case OpKind::preDec:
                --p;
                --ma.k;
                return;
            case OpKind::postInc:
            case OpKind::postDec: {
                const bool up = op.kind == OpKind::postInc;
                {
                    const ptr<T> before = up ? p++ : p--;
                    const State s = testing_support::stateOf(before);
                    const bool same =
                        s.attached ? s.index == ma.k : s.rptr == static_cast<std::uintptr_t>(ma.k * kSize<T>);
                    if (!ma.stale && !same) fail("postfix result is not at the old position");
                }
                ma.k += up ? 1 : -1;
                expected_ += kPtrLine + kPtrLine;  // the intermediate and the result
                return;
            }
            case OpKind::plusRead:
            case OpKind::minusRead: {
                const bool plus = op.kind == OpKind::plusRead;
                Ptr mt = ma;
                mt.k += plus ? op.n : -op.n;
                if (mt.block >= 0) ++blocks_.at(mt.block).refs;
                {
                    ptr<T> t = plus ? p + op.n : p - op.n;
                    expected_ += kPtrLine;  // the intermediate copy
                    bool hit;
                    V* v = reach(mt, op.i, hit);
                    checkReached(mt, op.i, t[op.i], v, hit);
                }
                if (mt.block >= 0) --blocks_.at(mt.block).refs;
                expected_ += kPtrLine;
                return;
            }
            case OpKind::read: {
                bool hit;
                V* v = reach(ma, op.i, hit);
                checkReached(ma, op.i, p[op.i], v, hit);
                return;
            }
            case OpKind::constRead: {
                bool hit;
                V* v = reach(ma, op.i, hit);
                const ptr<T>& cp = p;
                {
                    const T copy = cp[op.i];
                    std::string why;
                    if (hit && !K::matches(ctx_, copy, *v, 1, why)) fail("by-value read: " + why);
                    if (!hit && !ma.stale && !K::matches(ctx_, copy, byValueDummy_, 1, why))
                        fail("by-value dummy: " + why);
                }
                if constexpr (std::is_same_v<T, ptr<int>>) expected_ += kPtrLine;
                return;
            }
            case OpKind::write: {
                if (ma.stale) return;  // nothing is written through a stale position
                V value = K::make(ctx_, op.seed);
                {
                    const T tmp = K::real(op.seed);
                    bool hit;
                    V* v = reach(ma, op.i, hit);
                    T& r = p[op.i];
                    if ((&r == dummyAddress_) == hit) fail("write reached the wrong object");
                    r = tmp;
                    K::assign(ctx_, hit ? *v : dummy_, value);
                }
                K::destroy(ctx_, value);  // the temporary the value came from
                return;
            }
            case OpKind::resize:
                resize(p, ma, op.n);
                return;
            case OpKind::rewind:
                p.rewind();
                if (ma.block >= 0) {
                    ma.k = 0;
                    ma.stale = false;
                }
                return;
            case OpKind::report:
                report(p, ma);
                return;
            case OpKind::isNull: {
                if (ma.stale) return;
                const bool null = ma.block < 0 ? ma.k == 0 : (blocks_.at(ma.block).max == 0 && ma.k == 0);
                if ((!p != 0) != null) fail("operator! disagrees");
                return;
            }
            default:
                return;
        }
    }

    void resize(ptr<T>& p, Ptr& m, int n) {
        const int result = p.reSize(n);
        int expected = 1;
        if (m.block < 0) {
            m = Ptr{};
            if (n > 0) m.block = newBlock(n);
        } else {
            Block& b = blocks_.at(m.block);
            if (n != b.max && n <= 0) expected = 0;
            if (n != b.max && (n > 0 || b.max > 0)) {
                std::vector<V> elems;
                if (n > 0) {
                    for (int j = 0; j < n; ++j) elems.push_back(K::fresh(ctx_));
                    const int keep = n < b.max ? n : b.max;
                    for (int j = 0; j < keep; ++j) K::assign(ctx_, elems[j], b.elems[j]);
                }
                for (int j = b.max - 1; j >= 0; --j) K::destroy(ctx_, b.elems[j]);
                b.elems = std::move(elems);
                b.max = n > 0 ? n : 0;
                b.array = 0;
                // Every other position on this block now refers to released storage.
                for (Ptr& other : model_)
                    if (&other != &m && other.block == m.block) other.stale = true;
            }
        }
        if (result != expected)
            fail("reSize yielded " + std::to_string(result) + ", model " + std::to_string(expected));
    }

    void report(const ptr<T>& p, const Ptr& m) {
        State s;
        {
            CoutCapture cap;
            p.report("model");
            try {
                s = testing_support::parseReport(cap.take());
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        }
        if (s.attached != (m.block >= 0)) return fail("report attachment disagrees");
        if (!s.attached) {
            if (s.rptr != static_cast<std::uintptr_t>(m.k * kSize<T>)) fail("unattached position disagrees");
            return;
        }
        Block& b = blocks_.at(m.block);
        if (s.refCnt != b.refs || s.max != b.max)
            return fail("report refCnt/_max " + std::to_string(s.refCnt) + "/" + std::to_string(s.max) +
                        ", model " + std::to_string(b.refs) + "/" + std::to_string(b.max));
        if (!b.top) {
            const auto [it, inserted] = addresses_.emplace(s.top, m.block);
            if (!inserted && it->second != m.block) return fail("two live blocks report one address");
            b.top = s.top;
        } else if (b.top != s.top) {
            return fail("a block reported two addresses");
        }
        if (m.stale) return;
        if (s.index != m.k) fail("index " + std::to_string(s.index) + ", model " + std::to_string(m.k));
        const auto array = static_cast<std::uintptr_t>(s.rptr) - static_cast<std::uintptr_t>(m.k * kSize<T>);
        if (b.max == 0 && array != 0) fail("an emptied block's position is not its index");
        if (b.max > 0 && b.array && b.array != array) fail("position is not on the block's array");
        if (b.max > 0) b.array = array;
    }

    typename K::Ctx ctx_{};
    std::string expected_;
    std::string problem_;
    bool outputFlexible_ = false;
    std::size_t flexAt_ = 0;
    std::optional<ptr<T>> pool_[kSlots];
    Ptr model_[kSlots];
    std::map<int, Block> blocks_;
    std::map<std::uintptr_t, int> addresses_;
    int nextBlock_ = 0;
    long long base_ = 0;
    int traces_[4] = {0, 0, 0, 0};
    T* dummyAddress_ = nullptr;
    V dummy_{};
    V byValueDummy_{};
};

}  // namespace model

#endif  // CHECKEDPTR_TESTS_MODEL_H
