#!/usr/bin/env bash
# `make clean` removes the presets' build folders and nothing else: with presets
# it cannot read, it removes nothing and fails, whatever the error's words name.
# usage: make_clean.sh <source-dir> <work-dir>
set -uo pipefail
src=$1 work=$2
failed=0
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree/scripts"
cp "$src/Makefile" "$tree/"
cp "$src/scripts/preset_dir.cmake" "$tree/scripts/"
# Files named as the words of CMake's error, and a build folder.
for word in CMake Error at the preset build names no folder Call Stack; do echo keep >"$tree/$word"; done
mkdir -p "$tree/out/build"
printf '{"version": 3, "configurePresets": [{"name": "broken"}]}\n' >"$tree/CMakePresets.json"
out=$(make -C "$tree" clean 2>&1)
status=$?
left=$(cd "$tree" && ls | tr '\n' ' ')
if [ $status -eq 0 ] || [ "$left" != "CMake CMakePresets.json Call Error Makefile Stack at build folder names no out preset scripts the " ]; then
    echo "FAILED: make clean with unreadable presets: status $status, left: $left"$'\n'"$out"
    failed=1
fi
# A folder outside the tree is left alone, and the run fails.
mkdir -p "$work/outside"
printf '{"version": 3, "configurePresets": [{"name": "out", "binaryDir": "${sourceDir}/../outside"}]}\n' \
    >"$tree/CMakePresets.json"
out=$(make -C "$tree" clean 2>&1)
status=$?
if [ $status -eq 0 ] || [ ! -d "$work/outside" ]; then
    echo "FAILED: make clean with a folder outside the tree: status $status"$'\n'"$out"
    failed=1
fi
# Readable presets: the folder named goes, the rest stays.
printf '{"version": 3, "configurePresets": [{"name": "one", "binaryDir": "${sourceDir}/out/build"}]}\n' \
    >"$tree/CMakePresets.json"
out=$(make -C "$tree" clean 2>&1)
status=$?
if [ $status -ne 0 ] || [ -e "$tree/out/build" ] || [ ! -e "$tree/Error" ]; then
    echo "FAILED: make clean: status $status"$'\n'"$out"
    failed=1
fi
[ $failed -eq 0 ] && echo "make clean: only the presets' folders"
exit $failed
