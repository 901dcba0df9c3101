# checkedptr::compiled_once: the library with its report wing compiled once per
# program (CHECKEDPTR_COMPILED_ONCE). A static library of one source, built in
# the consumer's own build with its compiler and flags, so that it matches the
# program's files however they are built; a static library, not sources added
# to each consumer, so that a program of several targets holds one copy.
# CHECKEDPTR_COMPILED_ONCE_SOURCE names src/compiled_once.cpp.
if(NOT TARGET checkedptr_compiled_once)
    add_library(checkedptr_compiled_once STATIC "${CHECKEDPTR_COMPILED_ONCE_SOURCE}")
    target_link_libraries(checkedptr_compiled_once PUBLIC checkedptr::checkedptr)
    target_compile_definitions(checkedptr_compiled_once PUBLIC CHECKEDPTR_COMPILED_ONCE)
    add_library(checkedptr::compiled_once ALIAS checkedptr_compiled_once)
endif()
