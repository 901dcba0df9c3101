# Runs the sanitizer build of the driver with leak detection: the only leak it
# may report is the 15 records that test 8 never frees, in one record whose
# allocation site is in main.
# -D DRIVER=...
set(ENV{ASAN_OPTIONS} "detect_leaks=1:exitcode=23")
set(ENV{LSAN_OPTIONS} "")
execute_process(COMMAND "${DRIVER}" OUTPUT_QUIET ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 23)
    message(FATAL_ERROR "expected the leak report's exit status 23, got ${status}:\n${report}")
endif()
string(REGEX MATCHALL "(Direct|Indirect) leak of" records "${report}")
list(LENGTH records count)
if(NOT count EQUAL 1 OR NOT report MATCHES "Direct leak of [0-9]+ byte\\(s\\) in 15 object\\(s\\) allocated from:\n[^\n]*operator new[^\n]*\n[^\n]* in main [^\n]*driver/main.cpp")
    message(FATAL_ERROR "leak report is not exactly the 15 records:\n${report}")
endif()
if(NOT report MATCHES "SUMMARY: AddressSanitizer: [0-9]+ byte\\(s\\) leaked in 15 allocation\\(s\\)")
    message(FATAL_ERROR "leak summary is not 15 allocations:\n${report}")
endif()
message(STATUS "leak check: exactly the 15 records")
