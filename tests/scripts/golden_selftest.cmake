# Shows that the transcript check catches what it is for: the driver's real
# output passes, and each changed copy of it fails with the reason expected.
# -D CHECK=<golden_check> -D DRIVER=<driver> -D TRANSCRIPT=<expected> -D WORK=<dir>
execute_process(COMMAND "${DRIVER}" OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "driver ended with ${status}")
endif()
file(MAKE_DIRECTORY "${WORK}")

function(check name text want)
    file(WRITE "${WORK}/${name}.txt" "${text}")
    execute_process(COMMAND "${CHECK}" --output "${WORK}/${name}.txt" "${TRANSCRIPT}"
                    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
    if(want STREQUAL "pass")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${name}: the real output failed:\n${err}")
        endif()
    elseif(status EQUAL 0 OR NOT err MATCHES "${want}")
        message(FATAL_ERROR "${name}: expected a failure matching \"${want}\", got status ${status}:\n${err}")
    endif()
endfunction()

check(unchanged "${output}" pass)

string(REGEX MATCHALL "0x[0-9a-f]+" addresses "${output}")
list(GET addresses 0 ipBlock)
list(GET addresses 1 ipElement0)
# ps's block is the first address after the four reports of tests 1 to 5.
string(FIND "${output}" "ps - pointer to structure" at)
string(SUBSTRING "${output}" ${at} -1 tail)
string(REGEX MATCH "top = (0x[0-9a-f]+)" found "${tail}")
set(psBlock "${CMAKE_MATCH_1}")

# The same block printed as two addresses: the second report of ip's block moves.
string(FIND "${output}" "save - copied from ip" at)
string(SUBSTRING "${output}" 0 ${at} head)
string(SUBSTRING "${output}" ${at} -1 rest)
string(REPLACE "top = ${ipBlock}" "top = ${psBlock}" rest_changed "${rest}")
check(moved_block "${head}${rest_changed}" "printed as a different address")

# Element 9 that is not element 0 plus nine ints.
string(REGEX MATCH "rptr = (0x[0-9a-f]+)\n   array index = 9" found "${output}")
set(element9 "${CMAKE_MATCH_1}")
string(REPLACE "rptr = ${element9}\n   array index = 9" "rptr = ${ipElement0}\n   array index = 9" text "${output}")
check(element_nine "${text}" "bytes after")

# Two objects printed at one address.
string(REPLACE "top = ${psBlock}" "top = ${ipBlock}" text "${output}")
check(shared_address "${text}" "has the address of")

# A changed number and a missing last line.
string(REPLACE "   RCobj::_max = 15" "   RCobj::_max = 16" text "${output}")
check(changed_count "${text}" "text differs")
string(REGEX REPLACE "  0 remaining ptr bytes allocated\n$" "" text "${output}")
check(missing_line "${text}" "text differs")
check(extra_text "${output}extra\n" "goes on after")
message(STATUS "the transcript check passes the real output and fails each changed copy")
