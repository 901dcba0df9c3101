#!/usr/bin/env bash
# What each make target needs from the system, and the Debian packages that bring it.
# usage: prerequisites.sh run|test|lint   check what that target needs
#        prerequisites.sh install         install everything the project uses (as root)
# When something is missing, running as root installs it with apt-get; anyone else
# gets the one command that installs everything, and the target stops before it
# builds anything. With SKIP_MISSING=1, `test` installs nothing and goes on
# without it, printing one per line each preset it cannot build at all:
# "preset|reason". (Each configuration registers the tests it leaves out for
# want of a tool as skipped tests, with the reason, so those are not named here.)
set -uo pipefail
target=${1:?usage: prerequisites.sh run|test|lint|install}

links() { # compiler, flags...: links a trivial program
    local cxx=$1
    shift
    printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
        '#ifndef FUZZ' 'int main() {}' '#endif' | "$cxx" "$@" -x c++ - -o /dev/null 2>/dev/null
}

# clang's sanitizer runtime is packaged per clang version.
clang_major=$( (clang++ --version || apt-cache depends clang) 2>/dev/null |
    sed -n 's/.*clang[ -]\(version \)\{0,1\}\([0-9][0-9]*\).*/\2/p' | head -n 1)
runtime=libclang-rt-${clang_major:-14}-dev
everything=(cmake make g++ g++-multilib binutils clang llvm lld "$runtime" clang-format clang-tidy
    googletest libgtest-dev valgrind gdb pkg-config python3-jsonschema)
# Debian's npm only where there is none: a Node.js installed otherwise conflicts with it.
has() { local p; p=$(command -v "$1") && [ -x "$p" ]; }
has npm || everything+=(npm)
# The published SARIF 2.1.0 schema, as the SARIF SDK's npm package ships it, for
# the validation of the SARIF log (tests/CMakeLists.txt looks for it here).
sarif_package=@microsoft/sarif-multitool-linux@5.7.0
sarif_prefix=/usr/local/lib/checkedptr-tools
sarif_schema=$sarif_prefix/node_modules/@microsoft/sarif-multitool-linux/sarif-2.1.0.json
install_sarif_schema() {
    [ -f "$sarif_schema" ] || npm install --prefix "$sarif_prefix" --no-audit --no-fund "$sarif_package"
}

apt_install() {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get install -y --no-install-recommends "$@"
}

if [ "$target" = install ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "run it as root: sudo make prerequisites" >&2
        exit 1
    fi
    apt_install "${everything[@]}" && install_sarif_schema
    exit
fi

missing=() # "package|what needs it"
skips=()
lack() { missing+=("$1|$2"); }

has cmake || lack cmake "cmake: every build"
has g++ || lack g++ "g++: every build"
case $target in
test)
    [ -f /usr/include/gtest/gtest.h ] || lack libgtest-dev "GoogleTest: the unit tests"
    [ -f /usr/src/googletest/CMakeLists.txt ] || lack googletest "GoogleTest's sources: the unit tests of the 32-bit build"
    has valgrind || lack valgrind "valgrind: the driver's memcheck run"
    has gdb || lack gdb "gdb: the debugger printers and breakpoint test"
    has pkg-config || lack pkg-config "pkg-config: the consumer built with pkg-config's flags"
    has ld.lld || lack lld "ld.lld: the link test's clang++ rows with lld"
    { has llvm-symbolizer && has llvm-addr2line; } || lack llvm "llvm-symbolizer and llvm-addr2line: the detail line's stack"
    has addr2line || lack binutils "addr2line: the detail line's recipe and stack"
    /usr/bin/python3 -c 'import jsonschema' 2>/dev/null || lack python3-jsonschema "python3's jsonschema: the SARIF log's validation"
    if [ ! -f "$sarif_schema" ] && has npm && [ "$(id -u)" = 0 ] && [ "${SKIP_MISSING:-}" != 1 ]; then
        echo "make test: installing the SARIF schema: $sarif_package" >&2
        install_sarif_schema >&2
    fi
    [ -f "$sarif_schema" ] || lack npm "the SARIF 2.1.0 schema ($sarif_package, with npm): the SARIF log's validation"
    if ! has clang++; then
        lack clang "clang++: the sanitizer build and the compile matrix's clang++ rows"
        skips+=("asan-ubsan|clang++ not found")
    elif ! links clang++ -DFUZZ -fsanitize=address,undefined,fuzzer; then
        lack "$runtime" "clang's sanitizer and fuzzer runtime: the sanitizer build"
        skips+=("asan-ubsan|clang++ cannot link with -fsanitize=address,undefined,fuzzer")
    fi
    if ! has clang++; then
        skips+=("tsan|clang++ not found")
    elif ! links clang++ -fsanitize=thread; then
        lack "$runtime" "clang's ThreadSanitizer runtime: the threads test's build"
        skips+=("tsan|clang++ cannot link with -fsanitize=thread")
    elif ! [ -f /usr/include/gtest/gtest.h ]; then
        skips+=("tsan|GoogleTest not found")
    fi
    if has g++ && ! links g++ -m32 -fsanitize=address; then
        lack g++-multilib "the 32-bit toolchain: the 32-bit build (its benchmark smoke test links -fsanitize=address) and the compile matrix's -m32 rows"
        skips+=("m32|g++ -m32 -fsanitize=address cannot link (no 32-bit toolchain)")
    fi
    ;;
lint)
    has clang-format || lack clang-format "clang-format: the formatting check"
    { has clang-tidy && has run-clang-tidy; } || lack clang-tidy "clang-tidy: the static analysis"
    ;;
run) ;;
*)
    echo "usage: prerequisites.sh run|test|lint|install" >&2
    exit 2
    ;;
esac

[ ${#missing[@]} -eq 0 ] && exit 0

# Asked to go on without these parts: no install, the caller skips them.
if [ "$target" = test ] && [ "${SKIP_MISSING:-}" = 1 ] && has cmake && has g++; then
    echo "make test: going on without what this machine lacks (SKIP_MISSING=1):" >&2
    printf '  %s\n' "${missing[@]#*|}" >&2
    [ ${#skips[@]} -eq 0 ] || printf '%s\n' "${skips[@]}"
    exit 0
fi

mapfile -t packages < <(printf '%s\n' "${missing[@]}" | cut -d'|' -f1 | sort -u)
if [ "$(id -u)" = 0 ] && has apt-get && [ -z "${CHECKEDPTR_PREREQUISITES_INSTALLED:-}" ]; then
    echo "make $target: installing what it needs: ${packages[*]}" >&2
    apt_install "${packages[@]}" >&2 || exit 1
    install_sarif_schema >&2 || exit 1
    # Check again, so that a package that did not bring what was missing is reported.
    CHECKEDPTR_PREREQUISITES_INSTALLED=1 exec "$0" "$target"
fi
echo "make $target: this machine lacks what it needs:" >&2
for m in "${missing[@]}"; do
    echo "  ${m#*|} (package ${m%%|*})" >&2
done
if [ -n "${CHECKEDPTR_PREREQUISITES_INSTALLED:-}" ]; then
    echo "They are still missing after installing ${packages[*]}." >&2
elif has apt-get; then
    echo "Nothing was built. Install everything the project uses with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${everything[*]}" >&2
else
    echo "Nothing was built. Install the equivalents of these Debian packages: ${everything[*]}" >&2
fi
if [ "$target" = test ]; then
    echo "Or run only the parts this machine can: make test SKIP_MISSING=1" >&2
fi
exit 1
