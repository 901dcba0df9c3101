# Runs the driver under valgrind memcheck: no memory error of any kind, and no
# loss but the 15 records that the driver's test 8 never frees.
# -D VALGRIND=... -D DRIVER=...
execute_process(
    COMMAND "${VALGRIND}" --leak-check=full --errors-for-leak-kinds=none --error-exitcode=99
            --track-origins=yes "${DRIVER}"
    OUTPUT_QUIET
    ERROR_VARIABLE report
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "driver under memcheck ended with ${status}:\n${report}")
endif()
foreach(want
        "ERROR SUMMARY: 0 errors"
        "definitely lost: [0-9,]+ bytes in 15 blocks"
        "indirectly lost: 0 bytes in 0 blocks"
        "possibly lost: 0 bytes in 0 blocks"
        "in 15 blocks are definitely lost[^\n]*\n[^\n]*operator new[^\n]*\n[^\n]*by 0x[0-9A-F]+: main[.a-z]* \\(main.cpp")
    if(NOT report MATCHES "${want}")
        message(FATAL_ERROR "memcheck report lacks \"${want}\":\n${report}")
    endif()
endforeach()
string(REGEX MATCHALL "are definitely lost" records "${report}")
list(LENGTH records count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one loss record, found ${count}:\n${report}")
endif()
message(STATUS "memcheck: no errors; 15 records lost, nothing else")
