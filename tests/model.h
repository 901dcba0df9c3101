// A small independent model of the pointer library, and a harness that runs the
// same operations on the library and on the model and compares everything the
// library prints, every value read, every reference count, element count and
// index it reports, every resize result and the byte counters.
//
// The model knows blocks by number, positions as element indexes and element
// values as small numbers. A position made stale by another pointer's resize is
// only checked for what may still be predicted (the diagnostic of an emptied
// block) and, through the sanitizers, for memory safety; nothing is written
// through it. The same holds for what a stale pointer's resize leaves in it.
//
// For node elements, pointers also live inside blocks: the harness addresses
// them as (block, element) and runs the same operations through them as through
// its own pointers, so that a resize or an assignment may replace or free the
// storage that holds the pointer doing it. Everything such an operation prints,
// every count and every position it leaves is predicted exactly; only where the
// pointer itself no longer exists afterwards is nothing of it checked, and the
// sanitizers see that nothing touches it.
#ifndef CHECKEDPTR_TESTS_MODEL_H
#define CHECKEDPTR_TESTS_MODEL_H

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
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
const std::string kDistance = "  subtracting pointers of different blocks\n";
const std::string kDispose = "  disposing of unallocated memory\n";
const std::string kMisplaced = "  disposing through a position that is not the block's first element\n";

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
// kLinks: each element holds a ptr<T> that the harness models itself, and the
// element's copy assignment can be armed to throw.

struct IntKind {
    using T = int;
    using V = int;
    struct Ctx {
        std::string* out;
    };
    static constexpr const char* name = "int";
    static constexpr bool kLinks = false;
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
    static constexpr bool kLinks = false;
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
    static constexpr bool kLinks = false;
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

// Elements that hold a pointer of their own type, so that pointers live in the
// storage a resize replaces, and blocks can hold themselves. The copy
// assignment can be armed to throw at its Nth call.
struct node {
    struct CopyFailed : std::exception {};
    static inline int throwAt = 0;  // > 0: the call that counts it down to 0 throws

    int value = 0;
    ptr<node> next;  // default-constructed: unattached in the blocks the library builds

    node() = default;
    explicit node(int v) : value(v), next(0) {}
    node(const node&) = default;
    node& operator=(const node& o) {
        if (throwAt > 0 && --throwAt == 0) throw CopyFailed{};
        value = o.value;
        next = o.next;
        return *this;
    }
    ~node() = default;
};

struct NodeKind {
    using T = node;
    using V = int;  // the node's value; the harness models its pointer
    using CopyFailed = node::CopyFailed;
    struct Ctx {
        std::string* out;
    };
    static constexpr const char* name = "node";
    static constexpr bool kLinks = true;
    static constexpr bool kValues = true;
    static void start(Ctx&) {}
    static V fresh(Ctx&) { return 0; }
    static V make(Ctx&, int seed) { return seed; }
    static T real(int seed) { return T(seed); }
    static void assign(Ctx&, V& dst, const V& src) { dst = src; }
    static void destroy(Ctx& c, V&) { *c.out += kPtrLine; }  // the node's pointer goes
    static bool matches(Ctx&, const T& e, const V& v, int, std::string& why) {
        if (e.value == v) return true;
        why = "node value " + std::to_string(e.value) + ", model " + std::to_string(v);
        return false;
    }
    static bool counters(Ctx&, std::string&) { return true; }
    static ptr<T>& link(T& e) { return e.next; }
    static const ptr<T>& link(const T& e) { return e.next; }
    static void arm(int call) { node::throwAt = call; }
};

// ---- operations -------------------------------------------------------------

enum class OpKind {
    construct,
    constructValues,
    copy,
    assign,
    destroy,
    compare,        // p == q, p < q and the rest
    distance,       // p - q
    moveConstruct,  // ptr(std::move(q))
    moveAssign,     // p = std::move(q)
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
    assignNull,  // p = nullptr
    wideMove,    // far out and back by integers no int holds
    wideRead,    // p[i] with a wide index
    select,      // sptr<T>(p)->, and ptr<T> back from the sptr<T>
    sptrMove,    // sptr<T>(std::move(p))->, then p = std::move(s)
    store,       // element pointer = pool pointer
    load,        // pool pointer = element pointer
    clear,       // element pointer = ptr<T>(0)
    // checkedptr::dispose, through any pointer; through a const one (seed & 2)
    // the position stays in the released storage.
    dispose,
    // Read-only views, ptr<const T>, in a pool of their own.
    viewMake,     // view b = pool pointer a (or a stored pointer); moved when seed is odd
    viewDrop,     // view a goes
    viewRead,     // view a [i]
    viewCompare,  // view a against pool pointer b: p == q and the rest, or (seed & 1) p - q
    viewDispose,  // dispose through view a
    count
};
// Drawn by every element kind, with or without links.
constexpr int kDisposeAndViewOps = static_cast<int>(OpKind::count) - static_cast<int>(OpKind::dispose);

struct Op {
    OpKind kind;
    int a, b;  // pool slots
    int n;     // count or distance
    int i;     // index
    int seed;  // value to write
    int via;   // 0: through pool pointer a; 1, 2: through a pointer stored in an element
    int e;     // which element's pointer
    int t;     // the element copy that throws, if 1 or more
};

inline std::string describe(const Op& op) {
    static const char* const names[] = {"construct",
                                        "constructValues",
                                        "copy",
                                        "assign",
                                        "destroy",
                                        "p == q, p < q",
                                        "p - q",
                                        "ptr(std::move(q))",
                                        "p = std::move(q)",
                                        "+=",
                                        "-=",
                                        "++p",
                                        "--p",
                                        "p++",
                                        "p--",
                                        "(p + n)[i]",
                                        "(p - n)[i]",
                                        "p[i]",
                                        "const p[i]",
                                        "p[i] = v",
                                        "reSize",
                                        "rewind",
                                        "report",
                                        "!p",
                                        "p = nullptr",
                                        "wide +=, -=",
                                        "p[wide]",
                                        "sptr(p)->",
                                        "sptr(std::move(p))->",
                                        "store",
                                        "load",
                                        "clear",
                                        "dispose",
                                        "view = p",
                                        "view goes",
                                        "view[i]",
                                        "view == p, view - p",
                                        "dispose(view)"};
    static_assert(std::size(names) == static_cast<std::size_t>(OpKind::count), "one name per operation");
    std::ostringstream s;
    s << names[static_cast<int>(op.kind)] << " a=" << op.a << " b=" << op.b << " n=" << op.n << " i=" << op.i
      << " seed=" << op.seed << " via=" << op.via << " e=" << op.e << " t=" << op.t;
    return s.str();
}

constexpr int kSlots = 4;

// Turns a stream of numbers into operations, so that a random generator and a
// fuzzer's bytes drive the same harness. Without links, no link operation is
// drawn.
template <class Next>
Op decode(Next&& next, bool links = false) {
    Op op{};
    if (links) {
        // Twice as many stores, so that stored pointers are often attached.
        const int k = next(static_cast<int>(OpKind::count) + 1);
        op.kind = k == static_cast<int>(OpKind::count) ? OpKind::store : static_cast<OpKind>(k);
    } else {
        int k = next(static_cast<int>(OpKind::store) + kDisposeAndViewOps);
        if (k >= static_cast<int>(OpKind::store))
            k += static_cast<int>(OpKind::dispose) - static_cast<int>(OpKind::store);
        op.kind = static_cast<OpKind>(k);
    }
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
    if (links) {
        op.via = next(3);
        op.e = next(12);
        op.t = next(12) - 7;  // a third of the copying operations are armed
    }
    return op;
}

// ---- the harness ------------------------------------------------------------

// What went through pointers stored in elements, for the test to print.
struct Stats {
    long stored = 0;     // operations through a stored pointer
    long resizes = 0;    // resizes through one that changed its block
    long own = 0;        // ... of the block that holds the pointer
    long thrown = 0;     // element copies that threw
    long disposed = 0;   // blocks emptied by dispose
    long viewReads = 0;  // reads through a read-only view
};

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
        if constexpr (K::kLinks) {
            none[0] = K::real(0);  // a value-initialised node holds a block of its own
        } else {
            none[0] = T{};
        }
        dummyAddress_ = &none[0];
        {
            // The read-only views' own dummies, made before the model counts.
            ptr<const T> noView(nullptr);
            const ptr<const T>& constNoView = noView;
            const T byValue = constNoView[0];
            (void)byValue;
            viewDummyAddress_ = &noView[0];
        }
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
        viewTrace_ = ptr<const T>::traceAlloc;
        ptr<const T>::traceAlloc = 1;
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
            for (auto& v : views_) v.reset();
        }
        RCobj<T>::traceAlloc = traces_[0];
        ptr<T>::traceAlloc = traces_[1];
        ptr<const T>::traceAlloc = viewTrace_;
        if constexpr (std::is_same_v<T, ptr<int>>) {
            RCobj<int>::traceAlloc = traces_[2];
            ptr<int>::traceAlloc = traces_[3];
        }
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    const Stats& stats() const { return stats_; }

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

    // Destroys every pointer, then breaks the cycles of blocks that hold
    // themselves; the family is then back where it started.
    std::string finish() {
        expected_.clear();
        problem_.clear();
        CoutCapture cap;
        for (int a = 0; a < kSlots; ++a) {
            if (!pool_[a]) continue;
            pool_[a].reset();
            destroyModel(a);
        }
        for (int v = 0; v < kSlots; ++v) {
            if (!views_[v]) continue;
            views_[v].reset();
            releaseBlock(viewModel_[v].block);
            viewModel_[v] = Ptr{};
            expected_ += kPtrLine;
        }
        if constexpr (K::kLinks) {
            std::vector<int> ids;
            for (const auto& [id, b] : blocks_) ids.push_back(id);
            for (const int id : ids) {
                for (int j = 0;; ++j) {
                    const auto it = blocks_.find(id);
                    if (it == blocks_.end() || j >= it->second.max) break;
                    if (it->second.links[static_cast<std::size_t>(j)].block >= 0) clear(Where{-1, id, j});
                }
            }
            if (!blocks_.empty())
                fail("block " + std::to_string(blocks_.begin()->first) + " outlives its pointers");
        }
        const std::string printed = cap.take();
        if (problem_.empty() && printed != expected_)
            problem_ = "teardown printed " + quote(printed) + ", model " + quote(expected_);
        if (problem_.empty()) checkCounters();
        if (problem_.empty() && RCobj<T>::allocBytes != base_)
            problem_ = "bytes left after teardown: " + std::to_string(RCobj<T>::allocBytes - base_);
        return problem_;
    }

private:
    struct Ptr {
        int block = -1;      // -1: unattached
        long long k = 0;     // element index, or for an unattached pointer rptr / sizeof(T)
        bool stale = false;  // the position is in storage its block no longer has
    };
    struct Block {
        int max = 0;
        int refs = 0;
        std::vector<V> elems;
        std::vector<Ptr> links;    // the pointers the elements hold (kLinks only)
        RCobj<T>* obj = nullptr;   // the real block (kLinks only), to reach its elements
        std::uintptr_t top = 0;    // learned from reports
        std::uintptr_t array = 0;  // learned from reports and accesses; 0 unknown
    };
    // A pointer: pool slot, or the one in element elem of block.
    struct Where {
        int slot = -1;
        int block = -1;
        int elem = 0;
        int view = -1;  // a read-only view of the view pool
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
        if (RCobj<T>::allocBytes != held())
            fail("bytes " + std::to_string(RCobj<T>::allocBytes) + ", model " + std::to_string(held()));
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
        if constexpr (K::kLinks) b.links.assign(static_cast<std::size_t>(n), Ptr{});
        blocks_[nextBlock_] = std::move(b);
        return nextBlock_++;
    }

    // Records where the real block behind p is, so that its elements can be reached.
    template <class P>
    void learn([[maybe_unused]] int id, [[maybe_unused]] const P& p) {
        if constexpr (K::kLinks) {
            const auto top = static_cast<std::uintptr_t>(testing_support::stateOf(p).top);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the report is the only way to the block
            blocks_.at(id).obj = reinterpret_cast<RCobj<T>*>(top);
        }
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
        for (int j = gone.max - 1; j >= 0; --j) destroyElement(gone, j);
        if (gone.top) addresses_.erase(gone.top);
    }

    // An element of a block that no longer holds it goes: its pointer first.
    void destroyElement(Block& b, int j) {
        if constexpr (K::kLinks) releaseBlock(b.links[static_cast<std::size_t>(j)].block);
        K::destroy(ctx_, b.elems[static_cast<std::size_t>(j)]);
    }

    void destroyModel(int a) {
        releaseBlock(model_[a].block);
        model_[a] = Ptr{};
        expected_ += kPtrLine;
    }

    // The model of the pointer at w, or null when it no longer exists.
    Ptr* find(const Where& w) {
        if (w.view >= 0) return &viewModel_[w.view];
        if (w.slot >= 0) return &model_[w.slot];
        const auto it = blocks_.find(w.block);
        if (it == blocks_.end() || w.elem >= it->second.max) return nullptr;
        return &it->second.links[static_cast<std::size_t>(w.elem)];
    }

    // The real pointer at w, which must exist.
    ptr<T>& realAt(const Where& w) {
        if constexpr (K::kLinks) {
            if (w.slot < 0) return K::link(blocks_.at(w.block).obj->array[w.elem]);
        }
        return *pool_[w.slot];
    }

    // The stored pointer an operation addresses: one in the block that pool
    // pointer b is on (via 1), else in any nonempty block, mostly one that
    // holds attached pointers; mostly the element is one of those.
    std::optional<Where> storedFor(const Op& op) {
        int id = -1;
        if (op.via == 1 && pool_[op.b]) id = model_[op.b].block;
        if (id < 0 || blocks_.at(id).max == 0) {
            std::vector<int> live, holding;
            for (const auto& [bid, b] : blocks_) {
                if (b.max == 0) continue;
                live.push_back(bid);
                if (std::any_of(b.links.begin(), b.links.end(), [](const Ptr& q) { return q.block >= 0; }))
                    holding.push_back(bid);
            }
            const std::vector<int>& among = op.e < 9 && !holding.empty() ? holding : live;
            if (!among.empty()) id = among[static_cast<std::size_t>(op.seed) % among.size()];
        }
        if (id < 0 || blocks_.at(id).max == 0) return std::nullopt;
        const Block& b = blocks_.at(id);
        int j = op.e % b.max;
        if (op.e < 9) {
            std::vector<int> attached;
            for (int x = 0; x < b.max; ++x)
                if (b.links[static_cast<std::size_t>(x)].block >= 0) attached.push_back(x);
            if (!attached.empty()) j = attached[static_cast<std::size_t>(op.e) % attached.size()];
        }
        return Where{-1, id, j};
    }

    // Compares a real pointer with its model; extraRefs are references the
    // model does not hold (a copy alive in the caller).
    template <class P>
    void checkLink(const P& real, const Ptr& m, int extraRefs, const char* what) {
        const State s = testing_support::stateOf(real);
        std::ostringstream d;
        if (s.attached != (m.block >= 0)) {
            d << "attached " << s.attached << ", model " << (m.block >= 0);
        } else if (!s.attached) {
            if (s.rptr != static_cast<std::uintptr_t>(m.k * kSize<T>)) d << "unattached position disagrees";
        } else {
            const Block& b = blocks_.at(m.block);
            if (s.top != reinterpret_cast<std::uintptr_t>(b.obj))
                d << "on another block than block " << m.block;
            if (s.max != b.max || s.refCnt != b.refs + extraRefs)
                d << "_max/refCnt " << s.max << "/" << s.refCnt << ", model " << b.max << "/"
                  << b.refs + extraRefs;
            if (!m.stale && s.index != m.k) d << "index " << s.index << ", model " << m.k;
        }
        if (!d.str().empty()) fail(std::string(what) + ": " + d.str());
    }

    // Runs f with the element copy assignment armed to throw at the given
    // call; true when it threw.
    template <class F>
    bool armed(int call, F&& f) {
        if constexpr (K::kLinks) {
            K::arm(call);
            bool threw = false;
            try {
                f();
            } catch (const typename K::CopyFailed&) {
                threw = true;
            }
            K::arm(0);
            if (threw) ++stats_.thrown;
            return threw;
        } else {
            f();
            return false;
        }
    }

    // An element made from seed by the harness goes.
    void temporary(int seed) {
        V v = K::make(ctx_, seed);
        K::destroy(ctx_, v);
    }

    // What an access through position p with index i reaches: the element's
    // model value, or null with the diagnostic added to the expected output.
    V* reach(const Ptr& p, long long i, bool& hit) {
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

    // The model of the pointer held by the element that p with index i reached.
    const Ptr& linkAt(const Ptr& p, long long i) {
        return blocks_.at(p.block).links[static_cast<std::size_t>(p.k + i)];
    }

    // Checks a by-reference access: the element, or the shared dummy.
    void checkReached(const Ptr& p, long long i, T& r, V* v, bool hit) {
        std::string why;
        if (hit) {
            if (&r == dummyAddress_) return fail("an in-range access yielded the dummy");
            Block& b = blocks_.at(p.block);
            const auto at =
                reinterpret_cast<std::uintptr_t>(&r) - static_cast<std::uintptr_t>((p.k + i) * kSize<T>);
            if (b.array && b.array != at) return fail("element address is not that of the block's array");
            b.array = at;
            if (!K::matches(ctx_, r, *v, 0, why)) fail("read: " + why);
            if constexpr (K::kLinks) checkLink(K::link(r), linkAt(p, i), 0, "element pointer");
        } else if (p.stale && &r != dummyAddress_) {
            // Landed in the live array: nothing to compare but memory safety.
        } else {
            if (&r != dummyAddress_) return fail("a failed access did not yield the dummy");
            if (!K::matches(ctx_, r, dummy_, 0, why)) fail("dummy: " + why);
            if constexpr (K::kLinks) checkLink(K::link(r), Ptr{}, 0, "dummy pointer");
        }
    }

    void execute(const Op& op) {
        const int a = op.a, b = op.b;
        std::optional<ptr<T>>& pa = pool_[a];
        Ptr& ma = model_[a];
        if (op.kind > OpKind::dispose) return viewOperation(op);
        if constexpr (K::kLinks) {
            if (op.kind == OpKind::store || op.kind == OpKind::load || op.kind == OpKind::clear)
                return linkOperation(op);
            if (op.via != 0 && op.kind >= OpKind::addAssign) {
                const std::optional<Where> w = storedFor(op);
                if (!w) return;
                ++stats_.stored;
                return through(realAt(*w), *w, op);
            }
        }
        switch (op.kind) {
            case OpKind::construct:
                if (pa) return;
                pa.emplace(op.n);
                ma = Ptr{};
                if (op.n > 0) {
                    ma.block = newBlock(op.n);
                    learn(ma.block, *pa);
                }
                return;
            case OpKind::constructValues:
                if constexpr (K::kValues) {
                    if (!pa) constructValues(op);
                }
                return;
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
            case OpKind::compare:
            case OpKind::distance:
                if (pa && pool_[b]) compare(*pa, ma, *pool_[b], model_[b], op.kind == OpKind::distance);
                return;
            case OpKind::moveConstruct:
                if (pa || !pool_[b]) return;
                pa.emplace(std::move(*pool_[b]));
                ma = model_[b];
                model_[b] = Ptr{};  // the source is left unattached
                return;
            case OpKind::moveAssign: {
                if (!pa || !pool_[b]) return;
                *pa = std::move(*pool_[b]);
                if (a == b) return;  // self-move changes nothing
                const int old = ma.block;
                ma = model_[b];
                model_[b] = Ptr{};
                releaseBlock(old);
                return;
            }
            default:
                break;
        }
        if (pa) through(*pa, Where{a}, op);
    }

    void constructValues(const Op& op) {
        const int n = op.n;
        std::vector<T> values;
        values.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        for (int j = 0; j < n; ++j) {
            values.push_back(K::real(op.seed + j));
            temporary(op.seed + j);
        }
        std::optional<ptr<T>>& pa = pool_[op.a];
        const bool threw = armed(op.t, [&] { pa.emplace(values.data(), n); });
        if (threw != (op.t >= 1 && op.t <= n))
            return fail(threw ? "construction threw" : "construction did not throw");
        Ptr& ma = model_[op.a];
        ma = Ptr{};
        if (threw) {
            // The block goes again, with the elements copied so far.
            expected_ += suicideLines(held() + n * kSize<T>) + blockLine(held());
            for (int j = n - 1; j >= 0; --j) temporary(0);
        } else if (n > 0) {
            ma.block = newBlock(n);
            learn(ma.block, *pa);
            Block& blk = blocks_.at(ma.block);
            for (int j = 0; j < n; ++j) K::assign(ctx_, blk.elems[j], K::make(ctx_, op.seed + j));
        }
        for (int j = 0; j < n; ++j) temporary(op.seed + j);  // the values go
    }

    // The operations on one pointer, which may be a pool pointer or one stored
    // in an element.
    void through(ptr<T>& p, const Where& w, const Op& op) {
        Ptr& ma = *find(w);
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
                    // The by-value dummy's pointer is the process's, not the model's.
                    if constexpr (K::kLinks) {
                        if (hit) checkLink(K::link(copy), linkAt(ma, op.i), 1, "copied pointer");
                    }
                }
                if constexpr (!std::is_trivially_destructible_v<T>)
                    expected_ += kPtrLine;  // the copy's pointer
                return;
            }
            case OpKind::write:
                write(p, ma, op);
                return;
            case OpKind::dispose:
                disposeVia(p, w, (op.seed & 2) != 0);
                return;
            case OpKind::resize:
                resize(p, w, op.n, op.t);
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
            case OpKind::assignNull:
                // p may live in the block it lets go of: the model is found again.
                p = nullptr;
                clearModel(w);
                return;
            case OpKind::wideMove: {
                const long long far = 1LL << 40;
                p += op.n + far;
                p -= far;
                ma.k += op.n;
                return;
            }
            case OpKind::wideRead: {
                // Odd seeds: a wide index that fits in int; even: one 2^32 away.
                const long long i = op.i + (op.seed & 1 ? 0 : (op.seed & 2 ? 1 : -1) * (1LL << 32));
                bool hit;
                V* v = reach(ma, i, hit);
                checkReached(ma, i, p[i], v, hit);
                return;
            }
            case OpKind::select:
                selectThroughCopy(p, ma);
                return;
            case OpKind::sptrMove:
                selectAfterMove(p, ma);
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

    // ---- sptr<T> ----
    // Selection ends the process where it fails, so it is made only where the
    // model knows the position is on an element of the live block.
    bool onElement(const Ptr& m) const {
        return m.block >= 0 && !m.stale && m.k >= 0 && m.k < blocks_.at(m.block).max;
    }

    // An sptr<T> made from p, or p's own block and position moved in: at p's
    // position, on p's block with the given number of references.
    void checkSptr(const sptr<T>& s, const Ptr& m, const State& at, int refs, const char* what) {
        const State got = testing_support::stateOf(s);
        if (got.attached != at.attached || got.top != at.top || got.rptr != at.rptr)
            return fail(std::string(what) + " is not at the pointer's position");
        if (m.block >= 0 && got.refCnt != refs)
            fail(std::string(what) + " refCnt " + std::to_string(got.refCnt) + ", model " +
                 std::to_string(refs));
    }

    // Both selections reach the element at the position, as p[0] does. m is the
    // model of the pointer s was made from; moved: s took that pointer's reference,
    // else s holds one the model does not count.
    void checkSelection(sptr<T>& s, const Ptr& m, bool moved) {
        if (!onElement(m)) return;
        T* const e = s.operator->();
        const sptr<T>& cs = s;
        if (cs.operator->() != e) return fail("const and non-const selection disagree");
        Block& b = blocks_.at(m.block);
        const auto array = reinterpret_cast<std::uintptr_t>(e) - static_cast<std::uintptr_t>(m.k * kSize<T>);
        if (b.array && b.array != array) return fail("selection is not on the block's array");
        b.array = array;
        std::string why;
        if (!K::matches(ctx_, *e, b.elems[static_cast<std::size_t>(m.k)], 0, why)) fail("selected: " + why);
        if constexpr (K::kLinks) {
            const Ptr& link = linkAt(m, 0);
            if (&link == &m && moved) {
                // The element holds the very pointer that was moved from.
                checkLink(K::link(*e), Ptr{}, 0, "selected moved-from pointer");
            } else {
                checkLink(K::link(*e), link, link.block == m.block && !moved ? 1 : 0,
                          "selected element pointer");
            }
        }
    }

    // sptr<T>(p) shares p's block and position; a ptr<T> copied from it too.
    void selectThroughCopy(const ptr<T>& p, const Ptr& m) {
        const State at = testing_support::stateOf(p);
        const int refs = m.block >= 0 ? blocks_.at(m.block).refs : 0;
        {
            sptr<T> s(p);
            checkSptr(s, m, at, refs + 1, "sptr(p)");
            checkSelection(s, m, false);
            {
                const ptr<T> back = s;
                const State got = testing_support::stateOf(back);
                if (got.attached != at.attached || got.top != at.top || got.rptr != at.rptr ||
                    (m.block >= 0 && got.refCnt != refs + 2))
                    fail("a ptr copied from an sptr disagrees with the sptr");
            }
            expected_ += kPtrLine;  // the ptr copy
        }
        expected_ += kPtrLine;  // the sptr
    }

    // p's block and position move into an sptr<T> and back; neither move checks
    // or prints, and each leaves its source unattached at position 0.
    void selectAfterMove(ptr<T>& p, const Ptr& m) {
        const State at = testing_support::stateOf(p);
        const int refs = m.block >= 0 ? blocks_.at(m.block).refs : 0;
        {
            sptr<T> s(std::move(p));
            const State left = testing_support::stateOf(
                p);  // NOLINT(bugprone-use-after-move): the moved-from state is checked
            if (left.attached || left.rptr != 0) fail("sptr(std::move(p)) left p attached or positioned");
            checkSptr(s, m, at, refs, "sptr(std::move(p))");
            checkSelection(s, m, true);
            p = std::move(s);
            const State gone = testing_support::stateOf(
                s);  // NOLINT(bugprone-use-after-move): the moved-from state is checked
            if (gone.attached || gone.rptr != 0) fail("p = std::move(s) left s attached or positioned");
        }
        expected_ += kPtrLine;  // the sptr
        const State back = testing_support::stateOf(p);
        if (back.attached != at.attached || back.top != at.top || back.rptr != at.rptr ||
            (m.block >= 0 && back.refCnt != refs))
            fail("the pointer moved through an sptr came back changed");
    }

    // Comparison: within one block the model knows the order; across blocks only
    // that there is exactly one. A distance across blocks is a diagnostic and 0;
    // two unattached pointers at one position (an empty range) are 0 apart.
    template <class P, class Q>
    void compare(const P& p, const Ptr& mp, const Q& q, const Ptr& mq, bool distance) {
        const bool known = !mp.stale && !mq.stale;
        const bool sameBlock = mp.block >= 0 && mp.block == mq.block;
        const bool sameUnattached =
            mp.block < 0 && mq.block < 0 &&
            static_cast<std::uintptr_t>(mp.k) * sizeof(T) == static_cast<std::uintptr_t>(mq.k) * sizeof(T);
        if (distance) {
            const std::ptrdiff_t d = p - q;
            if (sameUnattached) {
                if (d != 0) fail("two unattached pointers at one position are not 0 apart");
            } else if (!sameBlock) {
                expected_ += kDistance;
                if (d != 0) fail("a distance across blocks is not 0");
            } else if (known && d != mp.k - mq.k) {
                fail("distance " + std::to_string(d) + ", model " + std::to_string(mp.k - mq.k));
            }
            return;
        }
        const bool lt = (p < q);
        const bool gt = (p > q);
        const bool eq = (p == q);
        if (lt + gt + eq != 1 || (p != q) == eq || (p <= q) != (lt || eq) || (p >= q) != (gt || eq))
            return fail("comparisons disagree with each other");
        if ((p == nullptr) != (!p != 0) || static_cast<bool>(q) != (!q == 0))
            fail("null tests disagree with !");
        if (!known) return;
        // Positions without storage (unattached, or on an emptied block) are
        // addresses counted from 0, so the ones before it compare as the highest.
        const bool fromZero = (mp.block < 0 && mq.block < 0) || (sameBlock && blocks_.at(mp.block).max == 0);
        if (fromZero) {
            const auto at = [](const Ptr& m) { return static_cast<std::uintptr_t>(m.k * kSize<T>); };
            if (eq != (at(mp) == at(mq)) || lt != (at(mp) < at(mq)))
                fail("order of positions without storage");
        } else if (sameBlock && (eq != (mp.k == mq.k) || lt != (mp.k < mq.k))) {
            fail("order within a block disagrees");
        }
    }

    // The write may replace the pointer it goes through (a node's pointer is
    // part of the node) and free the block that holds it: neither p nor m is
    // used after it.
    void write(ptr<T>& p, const Ptr& m, const Op& op) {
        if (m.stale) return;  // nothing is written through a stale position
        V value = K::make(ctx_, op.seed);
        {
            const T tmp = K::real(op.seed);
            bool hit;
            V* v = reach(m, op.i, hit);
            [[maybe_unused]] const Where target{-1, m.block, static_cast<int>(m.k + op.i)};
            T& r = p[op.i];
            if ((&r == dummyAddress_) == hit) fail("write reached the wrong object");
            r = tmp;
            K::assign(ctx_, hit ? *v : dummy_, value);
            if constexpr (K::kLinks) {
                if (hit) clearModel(target);  // the value's pointer is unattached
            }
        }
        K::destroy(ctx_, value);  // the temporary the value came from
    }

    // The model of the pointer at w becomes unattached; what it held goes.
    void clearModel(const Where& w) {
        Ptr& m = *find(w);
        const int old = m.block;
        m = Ptr{};
        releaseBlock(old);
    }

    void clear(const Where& w) {
        realAt(w) = ptr<T>(0);
        clearModel(w);
        expected_ += kPtrLine;  // the temporary
    }

    // Copies between the pool and stored pointers, and empties stored ones.
    void linkOperation(Op op) {
        if (op.via == 0) op.via = 1;
        const std::optional<Where> w = storedFor(op);
        if (!w) return;
        std::optional<ptr<T>>& pa = pool_[op.a];
        Ptr& ma = model_[op.a];
        switch (op.kind) {
            case OpKind::store: {
                if (!pa) return;
                ++stats_.stored;
                realAt(*w) = *pa;
                if (ma.block >= 0) ++blocks_.at(ma.block).refs;
                Ptr& m = *find(*w);
                const int old = m.block;
                m = ma;
                releaseBlock(old);  // may free the element that now holds the copy
                return;
            }
            case OpKind::load: {
                ++stats_.stored;
                const Ptr src = *find(*w);
                if (src.block >= 0) ++blocks_.at(src.block).refs;
                if (pa) {
                    *pa = realAt(*w);
                    const int old = ma.block;
                    ma = src;
                    releaseBlock(old);  // may free the element copied from
                } else {
                    pa.emplace(realAt(*w));
                    ma = src;
                }
                return;
            }
            default:
                ++stats_.stored;
                clear(*w);
                return;
        }
    }

    // checkedptr::dispose through the pointer at w: nothing without a block, a
    // double dispose on an emptied one, a misplaced one through any position
    // but the first element, otherwise reSize(0). A stale position is the first
    // element only where the new storage happens to lie at its address.
    template <class P>
    void disposeVia(P& p, const Where& w, bool viaConst) {
        const Ptr m = *find(w);
        if (m.block >= 0 && blocks_.at(m.block).max > 0) {
            const auto max = static_cast<std::size_t>(blocks_.at(m.block).max);
            if (m.stale ? checkedptr::extent(p) == max : m.k == 0) {
                ++stats_.disposed;
                return resize(p, w, 0, 0, viaConst ? 2 : 1);
            }
            expected_ += kMisplaced;  // and nothing changes
        } else if (m.block >= 0) {
            expected_ += kDispose;  // and nothing changes
        }
        if (viaConst)
            checkedptr::dispose(std::as_const(p));
        else
            checkedptr::dispose(p);
    }

    // The operations on read-only views. A view is made from a pool pointer or,
    // with links, from a pointer stored in an element.
    void viewOperation(const Op& op) {
        std::optional<ptr<const T>>& view = views_[op.a];
        Ptr& mv = viewModel_[op.a];
        switch (op.kind) {
            case OpKind::viewMake: {
                std::optional<ptr<const T>>& target = views_[op.b];
                Ptr& mt = viewModel_[op.b];
                std::optional<Where> from;
                if constexpr (K::kLinks) {
                    if (op.via != 0) from = storedFor(op);
                }
                if (!from && pool_[op.a]) from = Where{op.a};
                if (!from) return;
                const Ptr src = *find(*from);
                ptr<T>& source = realAt(*from);
                const bool move = from->slot >= 0 && (op.seed & 1) != 0;
                if (src.block >= 0 && !move) ++blocks_.at(src.block).refs;
                const int old = target ? mt.block : -1;
                if (move) {
                    if (target)
                        *target = std::move(source);
                    else
                        target.emplace(std::move(source));
                    *find(*from) = Ptr{};
                } else if (target) {
                    *target = source;
                } else {
                    target.emplace(source);
                }
                mt = src;
                releaseBlock(old);  // may free the element the view was made from: nothing reads it after
                return;
            }
            case OpKind::viewDrop:
                if (!view) return;
                view.reset();
                releaseBlock(mv.block);
                mv = Ptr{};
                expected_ += kPtrLine;
                return;
            case OpKind::viewRead: {
                if (!view) return;
                ++stats_.viewReads;
                bool hit;
                V* v = reach(mv, op.i, hit);
                const T& r = (*view)[op.i];
                if (hit) {
                    std::string why;
                    if (&r == viewDummyAddress_)
                        return fail("an in-range read through a view yielded the dummy");
                    if (!K::matches(ctx_, r, *v, 0, why)) fail("view read: " + why);
                    if constexpr (K::kLinks)
                        checkLink(K::link(r), linkAt(mv, op.i), 0, "pointer read through a view");
                } else if (!mv.stale && &r != viewDummyAddress_) {
                    fail("a failed read through a view did not yield the view's dummy");
                }
                return;
            }
            case OpKind::viewCompare:
                if (view && pool_[op.b]) compare(*view, mv, *pool_[op.b], model_[op.b], (op.seed & 1) != 0);
                return;
            case OpKind::viewDispose:
                if (view) disposeVia(*view, Where{-1, -1, 0, op.a}, (op.seed & 2) != 0);
                return;
            default:
                return;
        }
    }

    // Resizes through the pointer at w. When it lives in the block it resizes,
    // its copy in the new storage (the same element index) holds its position,
    // and when it is dropped or its block goes, it is not looked at again.
    // how: 0 reSize(n); 1 dispose(p) and 2 dispose through a const p, each
    // reSize(0) that leaves p's own position in the released storage.
    template <class P>
    void resize(P& p, const Where& w, int n, int throwAt, int how = 0) {
        const Ptr m = *find(w);
        bool changes = false;
        int keep = 0;
        if (m.block >= 0) {
            const Block& x = blocks_.at(m.block);
            changes = n != x.max && (n > 0 || x.max > 0);
            if (changes) keep = std::min(std::max(n, 0), x.max);
        }
        int result = -1;
        const bool threw = armed(throwAt, [&] {
            if (how == 0) {
                result = p.reSize(n);
            } else {
                if (how == 1)
                    checkedptr::dispose(p);
                else
                    checkedptr::dispose(std::as_const(p));
                result = 0;
            }
        });
        if (threw != (throwAt >= 1 && throwAt <= keep))
            return fail(threw ? "reSize threw" : "reSize did not throw");
        if (threw) {
            // The new storage goes; the block and the pointer stay as they were.
            for (int j = 0; j < n; ++j) temporary(0);
            if constexpr (K::kLinks) checkLink(p, m, 0, "pointer after a failed reSize");
            return;
        }
        int expected = 1;
        if (m.block < 0) {
            Ptr& mm = *find(w);
            mm = Ptr{};
            if (n > 0) {
                const int id = newBlock(n);
                find(w)->block = id;
                learn(id, p);
            }
        } else if (n != blocks_.at(m.block).max && n <= 0) {
            expected = 0;  // no storage is left
        }
        if (changes) {
            const int id = m.block;
            const bool inside = w.slot < 0 && w.block == id;
            if (w.slot < 0 && w.view < 0) {
                ++stats_.resizes;
                if (inside) ++stats_.own;
            }
            const int size = std::max(n, 0);
            ++blocks_.at(id).refs;  // the library holds the block while it resizes
            // Every pointer on this block now refers to released storage, and
            // so do their copies, but for this pointer and its copy.
            forEachPtr([id](Ptr& q) {
                if (q.block == id) q.stale = true;
            });
            if (w.slot >= 0 || !inside) find(w)->stale = m.stale;
            Block& x = blocks_.at(id);
            std::vector<V> elems;
            std::vector<Ptr> links;
            elems.reserve(static_cast<std::size_t>(size));
            for (int j = 0; j < size; ++j) elems.push_back(K::fresh(ctx_));
            if constexpr (K::kLinks) links.assign(static_cast<std::size_t>(size), Ptr{});
            for (int j = 0; j < keep; ++j) {
                K::assign(ctx_, elems[j], x.elems[j]);
                if constexpr (K::kLinks) {
                    links[j] = x.links[j];
                    if (links[j].block >= 0) ++blocks_.at(links[j].block).refs;
                }
            }
            if (inside && w.elem < keep) links[w.elem].stale = m.stale;
            Block old;
            old.max = x.max;
            old.elems = std::move(x.elems);
            old.links = std::move(x.links);
            x.elems = std::move(elems);
            x.links = std::move(links);
            x.max = size;
            x.array = 0;
            for (int j = old.max - 1; j >= 0; --j) destroyElement(old, j);
            releaseBlock(id);
        }
        if (how != 0) {
            if (Ptr* after = find(w)) after->stale = true;
        }
        if (result != expected)
            fail("reSize yielded " + std::to_string(result) + ", model " + std::to_string(expected));
        if constexpr (K::kLinks) {
            // The pointer, or its copy in the new storage, where it should be.
            if (const Ptr* after = find(w)) {
                if (w.view >= 0)
                    checkLink(*views_[w.view], *after, 0, "view after reSize");
                else
                    checkLink(realAt(w), *after, 0, "pointer after reSize");
            }
        }
    }

    template <class F>
    void forEachPtr(F f) {
        for (Ptr& q : model_) f(q);
        for (Ptr& q : viewModel_) f(q);
        for (auto& [id, b] : blocks_)
            for (Ptr& q : b.links) f(q);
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
    std::optional<ptr<const T>> views_[kSlots];
    Ptr viewModel_[kSlots];
    const T* viewDummyAddress_ = nullptr;
    int viewTrace_ = 0;
    V dummy_{};
    V byValueDummy_{};
    Stats stats_;
};

}  // namespace model

#endif  // CHECKEDPTR_TESTS_MODEL_H
