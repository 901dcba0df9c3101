// Runs the self-test driver and compares its whole output with an expected
// transcript. Addresses vary between runs, so the transcript names them:
// "{name}" matches any address and binds the name to it, a later "{name}" must
// print the same address, "{name+N}" must print the named address plus N bytes,
// and two names may not bind the same address. Everything else is exact.
//
// usage: golden_check <driver> <expected-transcript>
//        golden_check --output <saved-output> <expected-transcript>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Reads in binary mode so that the bytes reach compare() untranslated. A file that can't be opened
// throws, which main() reports with status 1.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The status is a wait status as pclose() returns it, not an exit code, so it must be read with
// WIFEXITED and WEXITSTATUS.
struct Run {
    std::string out;
    int status;
};

// popen() hands the string to a shell and captures standard output only; what the driver writes to
// standard error is not compared.
Run runDriver(const char* driver) {
    FILE* p = popen(driver, "r");
    if (!p) throw std::runtime_error(std::string("cannot run ") + driver);
    Run run{{}, 0};
    char buf[4096];
    // Appends by count, so a NUL byte in the output doesn't cut the text short.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
    run.status = pclose(p);
    return run;
}

// Line and column of a position, for messages.
std::string where(const std::string& text, std::size_t pos) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

std::string lineAt(const std::string& text, std::size_t pos) {
    // The search starts one before pos so that a position on a newline yields the line it ends: in
    // "ab\ncd", position 2 gives "ab" and position 3 gives "cd".
    const std::size_t b = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t begin = b == std::string::npos ? 0 : b + 1;
    const std::size_t end = text.find('\n', pos);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Empty when the output matches, else what is wrong.
std::string compare(const std::string& expected, const std::string& actual) {
    // The two maps are inverses, filled together: one finds a name's address, the other the name
    // that already holds an address.
    std::map<std::string, std::uintmax_t> bound;
    std::map<std::uintmax_t, std::string> owner;
    std::size_t e = 0, a = 0;
    // Captures e and a by reference, so it must be called before they move past the mismatch.
    auto fail = [&](const std::string& why) {
        std::ostringstream m;
        m << why << "\n  at output " << where(actual, a) << ", transcript " << where(expected, e)
          << "\n  expected: " << lineAt(expected, e) << "\n  actual:   " << lineAt(actual, a);
        return m.str();
    };
    while (e < expected.size()) {
        if (expected[e] != '{') {
            if (a >= actual.size() || actual[a] != expected[e]) return fail("text differs");
            ++e;
            ++a;
            continue;
        }
        const std::size_t close = expected.find('}', e);
        if (close == std::string::npos) return fail("unclosed placeholder in transcript");
        const std::string placeholder = expected.substr(e + 1, close - e - 1);
        // At the end of the output this compares an empty string and fails; a never exceeds the
        // size, so compare() doesn't throw.
        if (actual.compare(a, 2, "0x") != 0) return fail("no address where {" + placeholder + "} stands");
        // Takes the longest run of lowercase hex digits, so transcript text right after a
        // placeholder can't begin with one. The cast keeps negative char values away from
        // isxdigit().
        std::size_t digits = a + 2;
        while (digits < actual.size() && std::isxdigit(static_cast<unsigned char>(actual[digits])) &&
               !std::isupper(static_cast<unsigned char>(actual[digits])))
            ++digits;
        if (digits - (a + 2) < 8) return fail("address shorter than 8 digits");
        const std::uintmax_t value = std::stoull(actual.substr(a + 2, digits - a - 2), nullptr, 16);
        const std::size_t plus = placeholder.find('+');
        // Without a plus sign, the count is npos and the name is the whole placeholder.
        const std::string name = placeholder.substr(0, plus);
        if (plus != std::string::npos) {
            const auto it = bound.find(name);
            std::ostringstream why;
            if (it == bound.end()) {
                why << "{" << placeholder << "} before {" << name << "}";
                return fail(why.str());
            }
            // The offset is decimal: with {p} bound to 0x55550010, {p+8} must print 0x55550018.
            // The sum is only checked, never bound, so another name may still take that address.
            if (value != it->second + std::stoull(placeholder.substr(plus + 1))) {
                why << "{" << placeholder << "} is not " << placeholder.substr(plus + 1) << " bytes after {"
                    << name << "}";
                return fail(why.str());
            }
        } else if (const auto it = bound.find(name); it != bound.end()) {
            if (it->second != value) return fail("{" + name + "} printed as a different address");
        } else {
            // A name's first use must bring an address that no other name holds.
            if (const auto o = owner.find(value); o != owner.end())
                return fail("{" + name + "} has the address of {" + o->second + "}");
            bound[name] = value;
            owner[value] = name;
        }
        e = close + 1;
        a = digits;
    }
    // Output that stops early has already failed in the loop; this catches the opposite case.
    if (a != actual.size()) return fail("output goes on after the transcript ends");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const bool saved = argc == 4 && std::string(argv[1]) == "--output";
    if (argc != 3 && !saved) {
        std::cerr << "usage: golden_check <driver> <expected-transcript>\n"
                     "       golden_check --output <saved-output> <expected-transcript>\n";
        return 2;
    }
    try {
        const std::string expected = readFile(argv[argc - 1]);
        // A saved output gets status 0, which passes the exit check below.
        const Run run = saved ? Run{readFile(argv[2]), 0} : runDriver(argv[1]);
        // Checked before comparing, so a driver that crashed, or that the shell couldn't find, is
        // reported as such and not as a text difference.
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
            std::cerr << "driver did not exit with status 0 (wait status " << run.status << ")\n";
            return 1;
        }
        const std::string problem = compare(expected, run.out);
        if (!problem.empty()) {
            std::cerr << problem << "\n";
            return 1;
        }
        std::cout << "transcript matches " << argv[argc - 1] << " (" << run.out.size() << " bytes)\n";
        return 0;
    } catch (const std::exception& ex) {
        // Also receives what std::stoull throws for an address too large for its type or a
        // malformed offset.
        std::cerr << ex.what() << "\n";
        return 1;
    }
}
