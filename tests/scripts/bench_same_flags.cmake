# The benchmark's ported kernels (in bench.cpp) and its raw ones
# (programs_raw.cpp) are built alike: the same compile command but for the file
# names, and in the code each file brings in from outside the system headers,
# the same pragmas and no attribute that changes how code is generated. A flag
# or pragma on one side only (one that changes inlining, say) would measure
# itself along with the library.
# -D COMMANDS=compile_commands.json -D SOURCE=<project source folder>
file(READ "${COMMANDS}" json)
string(JSON entries LENGTH "${json}")
math(EXPR last "${entries} - 1")
foreach(side ported raw)
    set(${side}_command "")
endforeach()
foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    if(file STREQUAL "${SOURCE}/bench/bench.cpp" AND command MATCHES "checkedptr_bench\\.dir/")
        set(ported_command "${command}")
        set(ported_file "${file}")
    elseif(file STREQUAL "${SOURCE}/bench/programs_raw.cpp")
        set(raw_command "${command}")
        set(raw_file "${file}")
    endif()
endforeach()
foreach(side ported raw)
    if(${side}_command STREQUAL "")
        message(FATAL_ERROR "no compile command for the ${side} kernels in ${COMMANDS}")
    endif()
    # What names this file and its outputs; the rest is the build's flags.
    set(c "${${side}_command}")
    string(REGEX REPLACE " -o [^ ]+" "" c "${c}")
    string(REGEX REPLACE " -c [^ ]+" "" c "${c}")
    string(REGEX REPLACE " -M[TFQ] [^ ]+" "" c "${c}")
    set(${side}_flags "${c}")
endforeach()
if(NOT ported_flags STREQUAL raw_flags)
    message(FATAL_ERROR "the ported and raw kernels are built with different flags:\n"
                        "  ported: ${ported_flags}\n  raw:    ${raw_flags}")
endif()

# The pragmas and code-generation attributes of each file, from its
# preprocessed text outside the system headers.
function(codegen_marks side out)
    separate_arguments(args UNIX_COMMAND "${${side}_flags}")
    list(POP_FRONT args compiler)
    execute_process(COMMAND ${compiler} ${args} -E "${${side}_file}" OUTPUT_VARIABLE text RESULT_VARIABLE status
                    ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "preprocessing the ${side} kernels failed:\n${errors}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REGEX REPLACE "\n" ";" lines "${text}")
    set(in_system FALSE)
    set(marks "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^# [0-9]+ \"[^\"]*\"(.*)$")
            # A line marker: flag 3 says that a system header follows.
            set(in_system FALSE)
            if(CMAKE_MATCH_1 MATCHES " 3( |$)")
                set(in_system TRUE)
            endif()
        elseif(NOT in_system)
            if(line MATCHES "^[ \t]*(#[ \t]*pragma|_Pragma)[ \t]*(.*)$")
                set(pragma "${CMAKE_MATCH_2}")
                # Warnings, symbol visibility and include guards change no code.
                if(NOT pragma MATCHES "^(GCC|clang) (diagnostic|visibility|system_header)" AND
                   NOT pragma MATCHES "^once")
                    list(APPEND marks "#pragma ${pragma}")
                endif()
            endif()
            string(REGEX MATCHALL "(__attribute__[ \t]*\\(\\(|\\[\\[[ \t]*(gnu|clang)::)[ \t]*_*(optimize|target|optnone|minsize)_*"
                                  found "${line}")
            list(APPEND marks ${found})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES marks)
    list(SORT marks)
    set(${out} "${marks}" PARENT_SCOPE)
endfunction()
codegen_marks(ported ported_marks)
codegen_marks(raw raw_marks)
if(NOT ported_marks STREQUAL raw_marks)
    message(FATAL_ERROR "the ported and raw kernels' files differ in what changes their code:\n"
                        "  ported: ${ported_marks}\n  raw:    ${raw_marks}")
endif()
message(STATUS "ported and raw kernels: the same flags, the same pragmas (${ported_marks})")
