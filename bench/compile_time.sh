#!/usr/bin/env bash
# What including the library costs a file at compile time, as ratios within one run:
# a file with one checked access (with <iostream> and <string>, as a program that
# prints has) against the same file with std::vector::at, and a file of about 300
# lines of ported code against its std::vector form, under g++ and clang++ at -O0
# and -O2. The compilations of a row are interleaved, round after round, and each
# form's median is taken. Then what a file that includes only checkedptr/ptr.h
# receives: its preprocessed lines, the macros beyond those of the standard headers
# the library includes, and the headers it brings in that are not the standard
# library's. Each checked form is compiled header-only and with the report wing
# compiled once (CHECKEDPTR_COMPILED_ONCE; the wing's one file is timed on its
# own), and, given another include directory (say, an earlier version's), that
# one's too, in the same rounds.
# usage: compile_time.sh [rounds]; BENCH_CPU=N pins the compilers to core N;
# BEFORE_INCLUDE=DIR adds the rows of the library under DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/one_checked.cpp" <<'CPP'
#include <checkedptr/ptr.h>

#include <iostream>
#include <string>

int main(int argc, char**) {
    ptr<int> p(3);
    std::cout << std::string("element ") << p[argc] << "\n";
}
CPP
cat > "$work/one_vector.cpp" <<'CPP'
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char**) {
    std::vector<int> v(3);
    std::cout << std::string("element ") << v.at(static_cast<std::size_t>(argc)) << "\n";
}
CPP

# Ten shapes of ported code, each in its checked and its std::vector form, written
# again under new names until the file is about 300 lines long.
shapes() { # form (checked|vector) copy
    local f=$1 n=$2
    if [ "$f" = checked ]; then
        cat <<CPP
struct node$n {
    int value;
    sptr<node$n> next;
};
long sum$n(ptr<int> p, int n) {
    long s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return s;
}
void fill$n(ptr<double> p, int n) {
    for (ptr<double> q = p; q < p + n; ++q) *q = 0.5 * (q - p);
}
int list$n(int n) {
    sptr<node$n> head = nullptr;
    for (int i = 0; i < n; ++i) {
        sptr<node$n> x = checkedptr::make_sptr<node$n>();
        x->value = i;
        x->next = head;
        head = x;
    }
    int s = 0;
    for (sptr<node$n> x = head; x; x = x->next) s += x->value;
    return s;
}
void sort$n(ptr<int> p, int n) { std::sort(p, p + n); }
int grow$n(int n) {
    ptr<int> p(1);
    for (int i = 1; i < n; ++i) {
        p.reSize(i + 1);
        p[i] = p[i - 1] + i;
    }
    return p[n - 1];
}
std::size_t copy$n(ptr<char> d, ptr<char> s, int n) {
    std::memcpy(checkedptr::data(d, n), checkedptr::data(s, n), static_cast<std::size_t>(n));
    return std::strlen(checkedptr::c_str(d));
}
CPP
    else
        cat <<CPP
struct node$n {
    int value;
    std::unique_ptr<node$n> next;
};
long sum$n(const std::vector<int>& p, int n) {
    long s = 0;
    for (int i = 0; i < n; ++i) s += p.at(static_cast<std::size_t>(i));
    return s;
}
void fill$n(std::vector<double>& p, int n) {
    for (auto q = p.begin(); q < p.begin() + n; ++q) *q = 0.5 * static_cast<double>(q - p.begin());
}
int list$n(int n) {
    std::unique_ptr<node$n> head;
    for (int i = 0; i < n; ++i) {
        auto x = std::make_unique<node$n>();
        x->value = i;
        x->next = std::move(head);
        head = std::move(x);
    }
    int s = 0;
    for (node$n* x = head.get(); x; x = x->next.get()) s += x->value;
    return s;
}
void sort$n(std::vector<int>& p, int n) { std::sort(p.begin(), p.begin() + n); }
int grow$n(int n) {
    std::vector<int> p(1);
    for (int i = 1; i < n; ++i) {
        p.resize(static_cast<std::size_t>(i) + 1);
        p.at(static_cast<std::size_t>(i)) = p.at(static_cast<std::size_t>(i) - 1) + i;
    }
    return p.at(static_cast<std::size_t>(n) - 1);
}
std::size_t copy$n(std::vector<char>& d, const std::vector<char>& s, int n) {
    std::memcpy(d.data(), s.data(), static_cast<std::size_t>(n));
    return std::strlen(d.data());
}
CPP
    fi
}
for form in checked vector; do
    {
        echo "#include <algorithm>"
        echo "#include <cstring>"
        echo "#include <iostream>"
        echo "#include <memory>"
        echo "#include <string>"
        echo "#include <vector>"
        [ "$form" = checked ] && echo "#include <checkedptr/ptr.h>"
        for n in 1 2 3 4 5 6 7 8; do shapes "$form" "$n"; done
        echo "int main() { std::cout << list1(3) + grow2(4) << \"\\n\"; }"
    } > "$work/program_$form.cpp"
done

seconds() { # include-dir compiler flags... file: one compilation's wall time
    local inc=$1 start end
    shift
    start=$(date +%s.%N)
    "${pin[@]}" "$@" -std=c++17 -I "$inc" -c -o "$work/out.o"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The checked forms' variants: the include directory and the macros of each.
printf '#define CHECKEDPTR_DEFINE_ONCE\n#include <checkedptr/ptr.h>\n' > "$work/wing_once.cpp"
variants=("now header-only" "now once")
incOf() { case $1 in now) echo include ;; *) echo "$BEFORE_INCLUDE" ;; esac; }
if [ -n "${BEFORE_INCLUDE:-}" ]; then
    variants+=("before header-only")
    [ -f "$BEFORE_INCLUDE/checkedptr/detail/seam.h" ] && variants+=("before once")
fi
flagsOf() { case $1 in once) echo -DCHECKEDPTR_COMPILED_ONCE ;; esac; }

echo "compile time, ratio of medians of $rounds interleaved rounds (checked / std::vector form)"
printf '%-10s %-4s %-19s %24s %24s %24s\n' compiler opt variant "one access" \
    "$(wc -l < "$work/program_checked.cpp")-line file" "the wing's one file"
for cxx in g++ clang++; do
    for opt in -O0 -O2; do
        times=$work/times-$cxx$opt
        for _ in $(seq "$rounds"); do
            for pair in one program; do
                checkedName=$([ $pair = one ] && echo one_checked || echo program_checked)
                vectorName=$([ $pair = one ] && echo one_vector || echo program_vector)
                echo "$pair vector - $(seconds include "$cxx" "$opt" "$work/$vectorName.cpp")" >> "$times"
                for v in "${variants[@]}"; do
                    read -r tree mode <<< "$v"
                    # shellcheck disable=SC2046 # the macros are words
                    echo "$pair $tree $mode $(seconds "$(incOf "$tree")" "$cxx" "$opt" $(flagsOf "$mode") \
                        "$work/$checkedName.cpp")" >> "$times"
                done
            done
            for v in "${variants[@]}"; do
                read -r tree mode <<< "$v"
                [ "$mode" = once ] || continue
                echo "wing $tree $mode $(seconds "$(incOf "$tree")" "$cxx" "$opt" -DCHECKEDPTR_COMPILED_ONCE \
                    "$work/wing_once.cpp")" >> "$times"
            done
        done
        med() { awk -v p="$1" -v t="$2" -v m="$3" '$1 == p && $2 == t && $3 == m { print $4 }' "$times" | median; }
        ratio() { # pair tree mode
            local c v
            c=$(med "$1" "$2" "$3")
            v=$(med "$1" vector -)
            awk -v c="$c" -v v="$v" 'BEGIN { printf "%.2f x (%.2f/%.2f s)", c / v, c, v }'
        }
        for v in "${variants[@]}"; do
            read -r tree mode <<< "$v"
            wing=-
            [ "$mode" = once ] && wing=$(awk -v c="$(med wing "$tree" "$mode")" -v v="$(med one vector -)" \
                'BEGIN { printf "%.2f x (%.2f s)", c / v, c }')
            printf '%-10s %-4s %-19s %24s %24s %24s\n' "$cxx" "$opt" "$v" "$(ratio one "$tree" "$mode")" \
                "$(ratio program "$tree" "$mode")" "$wing"
        done
    done
done

# What the wing costs the object of the one-access file (g++ -O2): its code
# and its functions.
for v in "${variants[@]}"; do
    read -r tree mode <<< "$v"
    # shellcheck disable=SC2046
    g++ -std=c++17 -O2 -I "$(incOf "$tree")" $(flagsOf "$mode") -c "$work/one_checked.cpp" -o "$work/one.o"
    echo "the one-access object, g++ -O2, $v: $(size "$work/one.o" | awk 'NR == 2 { print $1 }') bytes of text," \
         "$(nm --defined-only "$work/one.o" | grep -c ' [TtWw] ') functions"
done

# What a file that includes only the front door receives.
echo '#include <checkedptr/ptr.h>' > "$work/front.cpp"
# The standard headers that the library's headers name and that this file reaches.
reached=$(g++ -std=c++17 -I include -M "$work/front.cpp" | tr ' \\' '\n\n' | sed -n 's|^/usr/include/c++/[0-9]*/\([a-z_]*\)$|\1|p')
standard=$(sed -n 's/^#include <\([a-z_]*\)>.*/\1/p' include/checkedptr/*.h include/checkedptr/*/*.h | sort -u | grep -Fxf <(echo "$reached"))
for h in $standard; do echo "#include <$h>"; done > "$work/standard.cpp"
g++ -std=c++17 -I include -E -dM "$work/front.cpp" | sort > "$work/front.macros"
g++ -std=c++17 -E -dM "$work/standard.cpp" | sort > "$work/standard.macros"
echo "a file with only #include <checkedptr/ptr.h> (g++): $(g++ -std=c++17 -I include -E -P "$work/front.cpp" | wc -l) lines" \
     "preprocessed ($(g++ -std=c++17 -E -P "$work/standard.cpp" | wc -l) for the standard headers the library includes)," \
     "$(comm -13 "$work/standard.macros" "$work/front.macros" | wc -l) macros beyond theirs"
echo "system headers it brings in that those standard headers do not:" \
     "$(comm -13 <(g++ -std=c++17 -M "$work/standard.cpp" | tr ' \\' '\n\n' | grep '^/usr' | sort -u) \
                 <(g++ -std=c++17 -I include -M "$work/front.cpp" | tr ' \\' '\n\n' | grep '^/usr' | sort -u) |
        sed 's|^/usr/include/||; s|^x86_64-linux-gnu/||' | tr '\n' ' ')"
# The same file with the report wing compiled once.
echo "the same with CHECKEDPTR_COMPILED_ONCE: $(g++ -std=c++17 -DCHECKEDPTR_COMPILED_ONCE -I include -E -P "$work/front.cpp" | wc -l)" \
     "lines preprocessed, system headers beyond the standard ones':" \
     "$(comm -13 <(g++ -std=c++17 -M "$work/standard.cpp" | tr ' \\' '\n\n' | grep '^/usr' | sort -u) \
                 <(g++ -std=c++17 -DCHECKEDPTR_COMPILED_ONCE -I include -M "$work/front.cpp" | tr ' \\' '\n\n' | grep '^/usr' | sort -u) |
        sed 's|^/usr/include/||; s|^x86_64-linux-gnu/||' | tr '\n' ' ')"
