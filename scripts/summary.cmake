# What one preset's test run came to, from the JUnit file ctest wrote: the tests
# that ran, and those the configuration left out (skipped, the reason in their
# output: "not run: <reason>", see checkedptr_not_run in tests/CMakeLists.txt).
# Prints "<ran> <passed> <failed>", then "<test> (<reason>)" per test left out.
# usage: cmake -D JUNIT=<file> -P scripts/summary.cmake
file(READ "${JUNIT}" junit)
set(skip "status=\"notrun\">[ \t\n]*<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>[ \t\n]*<system-out>not run: ")
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*${skip}[^\n<]*" left_out "${junit}")
string(REGEX MATCHALL "<testcase [^>]*status=\"run\"" passed "${junit}")
string(REGEX MATCHALL "<testcase [^>]*status=\"[a-z]+\"" all "${junit}")
string(REGEX MATCHALL "<testcase [^>]*status=\"disabled\"" disabled "${junit}")
list(LENGTH left_out n_left_out)
list(LENGTH passed n_passed)
list(LENGTH all n_all)
list(LENGTH disabled n_disabled)
math(EXPR ran "${n_all} - ${n_left_out} - ${n_disabled}")
math(EXPR failed "${ran} - ${n_passed}")
message("${ran} ${n_passed} ${failed}")
foreach(test IN LISTS left_out)
    string(REGEX MATCH "^<testcase name=\"([^\"]*)\".*not run: (.*)$" found "${test}")
    message("${CMAKE_MATCH_1} (${CMAKE_MATCH_2})")
endforeach()
