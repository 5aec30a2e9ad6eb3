#!/usr/bin/env bash
# Builds the third-party libraries of the Windows target with MinGW-w64 from Debian's own
# source packages. The results live in a cache outside the checkout, keyed by version, so a
# second run (a fresh clone on the same machine included) only checks stamps.
# Prints the prefix it filled; CMake finds it through VELMORA_WIN_DEPS (default below).
set -euo pipefail

cache=${VELMORA_CACHE:-$HOME/.cache/velmora}
prefix="$cache/win64"
src="$cache/src"
mkdir -p "$prefix/include" "$prefix/lib" "$src"

CXX=x86_64-w64-mingw32-g++-posix
AR=x86_64-w64-mingw32-ar

# name:source-package:version — the versions Debian 12 ships.
imgui_ver=1.86+ds-1
json_ver=3.11.2-2
stb_ver=0.0~git20220908.8b5f1f3+ds-1
zxing_ver=1.4.0-3

fetch() { # package version -> prints the unpacked directory
  local pkg=$1 ver=$2 dir="$src/$1-$2"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 &&
      dpkg-source -x ./*.dsc tree >/dev/null 2>&1) || { rm -rf "$dir"; return 1; }
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

stamp_ok() { [ -f "$prefix/.$1-$2" ]; }
stamp() { touch "$prefix/.$1-$2"; }

# Dear ImGui: both targets compile it from this unpacked source inside their own build (one
# version and one configuration, item hooks included); CMake finds it through VELMORA_IMGUI_DIR.
echo "deps: Dear ImGui $imgui_ver source in $(fetch imgui "$imgui_ver")"

if ! stamp_ok json "$json_ver"; then
  echo "windows deps: nlohmann/json $json_ver"
  d=$(fetch nlohmann-json3 "$json_ver")
  rm -rf "$prefix/include/nlohmann" && cp -r "$d/single_include/nlohmann" "$prefix/include/"
  stamp json "$json_ver"
fi

if ! stamp_ok stb "$stb_ver"; then
  echo "windows deps: stb $stb_ver"
  d=$(fetch libstb "$stb_ver")
  mkdir -p "$prefix/include/stb" && cp "$d"/stb_image.h "$d"/stb_image_write.h "$prefix/include/stb/"
  stamp stb "$stb_ver"
fi

# zxing-cpp: Debian 12 lists the source package, but its files are not always served by the
# mirror. QR import on Windows is then built without it (and asked for again on the next run).
if ! stamp_ok zxing "$zxing_ver"; then
  echo "windows deps: zxing-cpp $zxing_ver"
  if d=$(fetch zxing-cpp "$zxing_ver"); then
    b="$src/zxing-build" && rm -rf "$b"
    cmake -S "$d" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF \
      -DBUILD_BLACKBOX_TESTS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_WRITERS=OFF >/dev/null
    cmake --build "$b" >/dev/null && cmake --install "$b" >/dev/null
    stamp zxing "$zxing_ver"
  else
    echo "windows deps: zxing-cpp $zxing_ver source is not available; QR import on Windows is off"
  fi
fi

echo "windows deps: ready in $prefix"
