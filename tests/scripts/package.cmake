# Uses the library from a separate CMake project, as a user would: installed and
# found with find_package or with pkg-config, or added with add_subdirectory or
# FetchContent (from the source folder, or cloned from its git repository).
# -D SOURCE=<project> -D WORK=<scratch dir> -D VERSION=<the project's version>
#   -D MODE=install|pkg-config|subdirectory|fetchcontent-source|fetchcontent-git
#   |gdb-init
#   [-D CXX=<compiler> -D PKG_CONFIG=<pkg-config> -D GDB=<gdb>] (pkg-config) [-D GIT=<git>] (fetchcontent-git,
#   which builds the README's FetchContent recipe as written, with a copy of the repository
#   at its address) [-D GDB=<gdb> -D UNSHARE=<unshare>] (gdb-init, as root)
set(expected "7\n  pointer dereference out of range\n0\n")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output program)
    run("${program}")
    if(NOT out STREQUAL expected)
        message(FATAL_ERROR "${program} printed:\n${out}\nexpected:\n${expected}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
if(MODE STREQUAL "install" OR MODE STREQUAL "pkg-config")
    run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/library" -DCHECKEDPTR_BUILD_TESTS=OFF)
    run("${CMAKE_COMMAND}" --install "${WORK}/library" --prefix "${WORK}/prefix")
    if(NOT EXISTS "${WORK}/prefix/include/checkedptr/ptr.h")
        message(FATAL_ERROR "the header was not installed")
    endif()
    foreach(file checkedptr/gdb/printers.py doc/checkedptr/LICENSE)
        if(NOT EXISTS "${WORK}/prefix/share/${file}")
            message(FATAL_ERROR "share/${file} was not installed")
        endif()
    endforeach()
endif()
if(MODE STREQUAL "install")
    run("${CMAKE_COMMAND}" -S "${SOURCE}/tests/package/find" -B "${WORK}/app" "-DCMAKE_PREFIX_PATH=${WORK}/prefix"
        "-DCHECKEDPTR_VERSION=${VERSION}")
    run("${CMAKE_COMMAND}" --build "${WORK}/app")
    expect_output("${WORK}/app/app")
    expect_output("${WORK}/app/app_once")  # the report wing compiled once (checkedptr::compiled_once)
elseif(MODE STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} "${WORK}/prefix/share/pkgconfig")
    run("${PKG_CONFIG}" --modversion checkedptr)
    string(STRIP "${out}" modversion)
    if(NOT modversion STREQUAL VERSION)
        message(FATAL_ERROR "checkedptr.pc says version ${modversion}, the project ${VERSION}")
    endif()
    run("${PKG_CONFIG}" --cflags checkedptr)
    string(STRIP "${out}" cflags)
    separate_arguments(cflags UNIX_COMMAND "${cflags}")
    run("${PKG_CONFIG}" --libs checkedptr)
    string(STRIP "${out}" libs)
    separate_arguments(libs UNIX_COMMAND "${libs}")
    run("${CXX}" -std=c++17 -g ${cflags} "${SOURCE}/tests/package/consumer.cpp" -o "${WORK}/pc-app" ${libs})
    expect_output("${WORK}/pc-app")
    # The one-file form of the report wing compiled once: the installed source
    # beside the program's own files, every file with CHECKEDPTR_COMPILED_ONCE.
    run("${CXX}" -std=c++17 -DCHECKEDPTR_COMPILED_ONCE ${cflags} "${SOURCE}/tests/package/consumer.cpp"
        "${WORK}/prefix/share/checkedptr/compiled_once.cpp" -o "${WORK}/pc-app-once" ${libs})
    expect_output("${WORK}/pc-app-once")
    # gdb finds the printers in the program itself, without a source command,
    # once its folder is under the auto-load safe-path.
    if(GDB)
        run("${GDB}" -batch -nx -iex "add-auto-load-safe-path ${WORK}" -ex "break checkedptr::violated" -ex run
            -ex "print p" "${WORK}/pc-app")
        string(FIND "${out}" "= checkedptr::sptr<int> index 0 of 2, refCnt 1 = 0\n" printed)
        if(printed EQUAL -1)
            message(FATAL_ERROR "gdb printed p without the printers:\n${out}")
        endif()
    endif()
    # The flags leave the language standard to the consumer.
    file(WRITE "${WORK}/cxx20.cpp" "#include <checkedptr/ptr.h>\nstatic_assert(__cplusplus >= 202002L);\n")
    run("${CXX}" -std=c++20 ${cflags} -fsyntax-only "${WORK}/cxx20.cpp")
elseif(MODE STREQUAL "gdb-init")
    # Installed for the system, to /usr (staged under DESTDIR): the printers go to
    # the folder gdb runs every script of as it starts. A program built against
    # the package, in a folder gdb trusts no script from, then prints a pointer
    # under `gdb -batch -ex run` with no source, no -iex and no init file of the
    # user's, in a mount namespace where the staged folder is the system's.
    execute_process(COMMAND "${GDB}" -nx -batch -ex "show configuration" OUTPUT_VARIABLE configuration)
    if(NOT configuration MATCHES "--with-system-gdbinit-dir=(/[^ \n]+)")
        message(FATAL_ERROR "gdb names no system gdbinit directory:\n${configuration}")
    endif()
    set(system_dir "${CMAKE_MATCH_1}")
    run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/library" -DCHECKEDPTR_BUILD_TESTS=OFF)
    set(ENV{DESTDIR} "${WORK}/root")
    run("${CMAKE_COMMAND}" --install "${WORK}/library" --prefix /usr)
    unset(ENV{DESTDIR})
    if(NOT EXISTS "${WORK}/root${system_dir}/checkedptr.py")
        message(FATAL_ERROR "the printers were not installed to ${system_dir}:\n${out}")
    endif()
    run("${CXX}" -std=c++17 -g "-I${WORK}/root/usr/include" "${SOURCE}/tests/package/consumer.cpp" -o "${WORK}/app")
    file(MAKE_DIRECTORY "${WORK}/home")
    set(ENV{HOME} "${WORK}/home")
    set(ENV{XDG_CONFIG_HOME} "${WORK}/home/.config")
    run("${UNSHARE}" --mount sh -c "mount --bind \"$1\" \"$2\" && exec \"$3\" -batch -ex 'break checkedptr::violated' -ex run -ex 'print p' \"$4\""
        sh "${WORK}/root${system_dir}" "${system_dir}" "${GDB}" "${WORK}/app")
    string(FIND "${out}" "= checkedptr::sptr<int> index 0 of 2, refCnt 1 = 0\n" printed)
    if(printed EQUAL -1)
        message(FATAL_ERROR "gdb printed p without the printers:\n${out}")
    endif()
    # Without the installed file, the same gdb has no printers: those above were
    # the installed ones.
    file(MAKE_DIRECTORY "${WORK}/empty")
    run("${UNSHARE}" --mount sh -c "mount --bind \"$1\" \"$2\" && exec \"$3\" -batch -ex \"$4\" \"$5\""
        sh "${WORK}/empty" "${system_dir}" "${GDB}" "python print('printers:', 'checkedptr' in gdb.frame_filters)"
        "${WORK}/app")
    if(NOT out MATCHES "printers: False\n")
        message(FATAL_ERROR "gdb had the printers with none installed:\n${out}")
    endif()
elseif(MODE STREQUAL "subdirectory")
    run("${CMAKE_COMMAND}" -S "${SOURCE}/tests/package/subdirectory" -B "${WORK}/app" "-DCHECKEDPTR_SOURCE=${SOURCE}")
    run("${CMAKE_COMMAND}" --build "${WORK}/app")
    expect_output("${WORK}/app/app")
    expect_output("${WORK}/app/app_once")  # the report wing compiled once (checkedptr::compiled_once)
elseif(MODE MATCHES "^fetchcontent-")
    if(MODE STREQUAL "fetchcontent-source")
        set(where "-DCHECKEDPTR_SOURCE_DIR=${SOURCE}")
        set(project "${SOURCE}/tests/package/fetchcontent")
    else()
        # The README's recipe as written, but for the repository's address: a copy of
        # what is committed, its main branch at this checkout's commit.
        run("${GIT}" -C "${SOURCE}" rev-parse HEAD)
        string(STRIP "${out}" head)
        run("${GIT}" clone --quiet --bare --no-local "${SOURCE}" "${WORK}/repo.git")
        run("${GIT}" -C "${WORK}/repo.git" update-ref refs/heads/main "${head}")
        file(READ "${SOURCE}/README.md" readme)
        string(REGEX MATCH "<!-- readme-fetchcontent -->\n```cmake\n([^`]*)```" found "${readme}")
        set(recipe "${CMAKE_MATCH_1}")
        set(address "https://example.org/checkedptr.git")
        string(FIND "${recipe}" "${address}" at)
        if(recipe STREQUAL "" OR at EQUAL -1)
            message(FATAL_ERROR "README.md: no FetchContent recipe naming ${address} after <!-- readme-fetchcontent -->")
        endif()
        string(REPLACE "${address}" "file://${WORK}/repo.git" recipe "${recipe}")
        set(project "${WORK}/readme-recipe")
        file(WRITE "${project}/CMakeLists.txt"
             "cmake_minimum_required(VERSION 3.16)\nproject(readme_recipe LANGUAGES CXX)\n"
             "add_executable(app \"${SOURCE}/tests/package/consumer.cpp\")\n${recipe}")
    endif()
    run("${CMAKE_COMMAND}" -S "${project}" -B "${WORK}/app" ${where} "-DFETCHCONTENT_BASE_DIR=${WORK}/deps")
    run("${CMAKE_COMMAND}" --build "${WORK}/app")
    expect_output("${WORK}/app/app")
    if(MODE STREQUAL "fetchcontent-source")
        expect_output("${WORK}/app/app_once")  # the report wing compiled once (checkedptr::compiled_once)
    endif()
else()
    message(FATAL_ERROR "MODE must be install, pkg-config, subdirectory, fetchcontent-source or fetchcontent-git")
endif()
message(STATUS "${MODE} consumer: built and ran")
