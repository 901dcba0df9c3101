# A setting of the tests that counts something must be a positive decimal
# integer: anything else would quietly mean another number (a fuzzer without a
# time limit, say). Included by the configuration; run as a script
# (cmake -DNAME=... -DVALUE=... -P) it checks one value, for its own test.
function(checkedptr_positive_integer name value)
    if(NOT "${value}" MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${name}=${value} is not a positive integer")
    endif()
endfunction()
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NAME)
    checkedptr_positive_integer("${NAME}" "${VALUE}")
endif()
