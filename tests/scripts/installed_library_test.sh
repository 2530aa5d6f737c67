#!/bin/sh
# installed_library_test.sh BUILD_DIR README CXX CMAKE: installs the core
# library from BUILD_DIR into a fresh prefix, takes the first ```cpp block of
# README, builds it against the installed tree with pkg-config's flags and
# with CMake's find_package, and runs both programs.
set -eu
build=$1 readme=$2 cxx=$3 cmake=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/bcf-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" --component library >/dev/null
awk '/^```cpp$/ {inside = 1; next} /^```$/ && inside {exit} inside {print}' "$readme" > "$work/example.cpp"
if [ ! -s "$work/example.cpp" ]; then
  echo "no \`\`\`cpp block in $readme" >&2
  exit 1
fi

pc_dir=$(dirname "$(find "$work/prefix" -name bcf.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs bcf)
echo "pkg-config flags: $flags"
"$cxx" -std=c++17 -o "$work/example" "$work/example.cpp" $flags
"$work/example"
echo "pkg-config build: ran and exited 0"

mkdir -p "$work/consumer"
cp "$work/example.cpp" "$work/consumer/"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(bcf_consumer CXX)
find_package(bcf REQUIRED)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE bcf::bcf)
CMAKE
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
"$cmake" --build "$work/consumer/build" >/dev/null
"$work/consumer/build/example"
echo "find_package build: ran and exited 0"
