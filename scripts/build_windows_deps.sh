#!/usr/bin/env bash
# Builds the third-party libraries of the Windows target with MinGW-w64 from Debian's own
# source packages. The results live in a cache outside the checkout, keyed by version, so a
# second run (a fresh clone on the same machine included) only checks stamps.
# Prints the prefix it filled; CMake finds it through VELMORA_WIN_DEPS (default below).
# Every failure stops the script with the tail of its log and one line saying what to do.
# With --bench it also builds Google Benchmark, which only the Windows benchmarks need
# (configure the windows preset with -DVELMORA_BENCH=ON); without it nothing more is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
with_bench=0
for arg in "$@"; do
  case $arg in
    --bench) with_bench=1 ;;
    *) echo "windows deps: unknown argument $arg (the only one is --bench)" >&2; exit 2 ;;
  esac
done

cache=${VELMORA_CACHE:-$HOME/.cache/velmora}
prefix="$cache/win64"
src="$cache/src"
logs="$cache/logs"
mkdir -p "$prefix/include" "$prefix/lib" "$src" "$logs"


# name:source-package:version — the versions Debian 12 ships.
imgui_ver=1.86+ds-1
json_ver=3.11.2-2
stb_ver=0.0~git20220908.8b5f1f3+ds-1
zxing_deb_ver=1.4.0-3
zlib_ver=1:1.2.13.dfsg-1
minizip_ver=1.1-8+deb12u1
benchmark_ver=1.7.1-1
# zxing-cpp's own v1.4.0 source tree, for when Debian's mirror does not serve the package.
zxing_ver=1.4.0
zxing_tarball=zxing-cpp-$zxing_ver.tar.gz
zxing_sha256=62c68fc5eb0c0cb1c882b220e923341ebe1cc96ac3f653cd16ee53078ff1cadf
zxing_release_url=https://github.com/zxing-cpp/zxing-cpp/archive/refs/tags/v$zxing_ver.tar.gz

die() { # log advice: shows the log's tail, then one line on stderr
  if [ -n "$1" ] && [ -f "$1" ]; then tail -15 "$1" >&2; fi
  echo "windows deps: $2${1:+ (log: $1)}" >&2
  exit 1
}

fetch() { # package version -> prints the unpacked directory; output of apt in a log
  local pkg=$1 ver=$2 dir="$src/$1-$2" log="$logs/fetch-$1.log"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -q --download-only "$pkg=$ver" && dpkg-source -x ./*.dsc tree) >"$log" 2>&1; then
      rm -rf "$dir"
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

stamp_ok() { [ -f "$prefix/.$1-$2" ]; }
stamp() { touch "$prefix/.$1-$2"; }

# Dear ImGui: both targets compile it from this unpacked source inside their own build (one
# version and one configuration, item hooks included); CMake finds it through VELMORA_IMGUI_DIR.
d=$(fetch imgui "$imgui_ver") ||
  die "$logs/fetch-imgui.log" "apt-get source imgui=$imgui_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
echo "deps: Dear ImGui $imgui_ver source in $d"

if ! stamp_ok json "$json_ver"; then
  echo "windows deps: nlohmann/json $json_ver"
  d=$(fetch nlohmann-json3 "$json_ver") ||
    die "$logs/fetch-nlohmann-json3.log" "apt-get source nlohmann-json3=$json_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
  rm -rf "$prefix/include/nlohmann" && cp -r "$d/single_include/nlohmann" "$prefix/include/"
  stamp json "$json_ver"
fi

if ! stamp_ok stb "$stb_ver"; then
  echo "windows deps: stb $stb_ver"
  d=$(fetch libstb "$stb_ver") ||
    die "$logs/fetch-libstb.log" "apt-get source libstb=$stb_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
  mkdir -p "$prefix/include/stb" && cp "$d"/stb_image.h "$d"/stb_image_write.h "$prefix/include/stb/"
  stamp stb "$stb_ver"
fi

# zxing-cpp (QR import), from the first of: Debian's source package; the tarball in the offline
# folder VELMORA_DEPS_DIR; the library's published v1.4.0 archive. Debian 12 lists the source
# package, but its mirror does not always serve the files. A tarball is used only when its
# SHA-256 is the pinned one. Only the reader is built.
zxing_tree() { # -> prints the source directory
  local d tarball dir="$src/zxing-cpp-$zxing_ver" log="$logs/fetch-zxing-cpp.log"
  if d=$(fetch zxing-cpp "$zxing_deb_ver"); then echo "$d"; return 0; fi
  echo "windows deps: Debian's zxing-cpp source is not served here (log: $log)" >&2
  if [ -n "${VELMORA_DEPS_DIR:-}" ] && [ -f "$VELMORA_DEPS_DIR/$zxing_tarball" ]; then
    tarball="$VELMORA_DEPS_DIR/$zxing_tarball"
  elif [ -n "${VELMORA_DEPS_DIR:-}" ]; then
    echo "windows deps: $VELMORA_DEPS_DIR holds no $zxing_tarball" >&2
  fi
  if [ -z "${tarball:-}" ]; then
    # Downloaded once into the cache, checked like any other tarball before use.
    tarball="$src/$zxing_tarball"
    if [ ! -f "$tarball" ]; then
      if ! command -v curl >/dev/null 2>&1 || ! curl -fsSL --max-time 300 -o "$tarball.part" "$zxing_release_url" >>"$log" 2>&1; then
        rm -f "$tarball.part"
        die "$log" "no zxing-cpp $zxing_ver source: Debian's is not served, VELMORA_DEPS_DIR names no folder with $zxing_tarball and the release archive could not be downloaded; set VELMORA_DEPS_DIR to a folder holding $zxing_tarball (sha256 $zxing_sha256) and run again"
      fi
      mv "$tarball.part" "$tarball"
    fi
  fi
  if [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$zxing_sha256" ]; then
    [ "$tarball" != "$src/$zxing_tarball" ] || rm -f "$tarball"
    die "" "$tarball is not zxing-cpp $zxing_ver (its sha256 is not $zxing_sha256); put the release archive in its place and run again"
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xzf "$tarball" -C "$dir" --strip-components=1 || die "" "cannot unpack $tarball; replace it with the release archive and run again"
  echo "$dir"
}

if ! stamp_ok zxing "$zxing_ver"; then
  echo "windows deps: zxing-cpp $zxing_ver (reader only)"
  d=$(zxing_tree) || exit 1
  b="$src/zxing-build" && rm -rf "$b"
  log="$logs/build-zxing-cpp.log"
  { cmake -S "$d" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_READERS=ON -DBUILD_WRITERS=OFF \
      -DBUILD_EXAMPLES=OFF -DBUILD_BLACKBOX_TESTS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF \
      -DBUILD_DEPENDENCIES=LOCAL -DFETCHCONTENT_FULLY_DISCONNECTED=ON &&
    cmake --build "$b" -j "$(nproc)" && cmake --install "$b"; } >"$log" 2>&1 ||
    die "$log" "building zxing-cpp $zxing_ver with MinGW failed; fix the cause shown above and run again"
  [ -f "$prefix/lib/libZXing.a" ] || die "$log" "zxing-cpp built but $prefix/lib/libZXing.a is missing; remove $prefix/.zxing-$zxing_ver and run again"
  stamp zxing "$zxing_ver"
fi

# zlib and minizip (the zip reader that unpacks a downloaded core): Debian's two source packages,
# the same minizip with Debian's patches as libminizip-dev on Linux. Both are a handful of C files
# built here straight into static libraries, headers as on Linux (<zlib.h>, <minizip/unzip.h>).
cc=x86_64-w64-mingw32-gcc-posix
if ! stamp_ok zlib "${zlib_ver#*:}"; then
  echo "windows deps: zlib $zlib_ver"
  d=$(fetch zlib "$zlib_ver") ||
    die "$logs/fetch-zlib.log" "apt-get source zlib=$zlib_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
  b="$src/zlib-build" && rm -rf "$b" && mkdir -p "$b"
  log="$logs/build-zlib.log"
  { for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
      $cc -O2 -c "$d/$f.c" -o "$b/$f.o" || exit 1
    done &&
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "$b"/*.o &&
    cp "$d/zlib.h" "$d/zconf.h" "$prefix/include/"; } >"$log" 2>&1 ||
    die "$log" "building zlib $zlib_ver with MinGW failed; fix the cause shown above and run again"
  stamp zlib "${zlib_ver#*:}"
fi

if ! stamp_ok minizip "$minizip_ver"; then
  echo "windows deps: minizip $minizip_ver"
  d=$(fetch minizip "$minizip_ver") ||
    die "$logs/fetch-minizip.log" "apt-get source minizip=$minizip_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
  b="$src/minizip-build" && rm -rf "$b" && mkdir -p "$b"
  log="$logs/build-minizip.log"
  { for f in ioapi unzip zip; do
      $cc -O2 -I"$prefix/include" -c "$d/$f.c" -o "$b/$f.o" || exit 1
    done &&
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libminizip.a" "$b"/*.o &&
    mkdir -p "$prefix/include/minizip" &&
    cp "$d/ioapi.h" "$d/unzip.h" "$d/zip.h" "$d/crypt.h" "$prefix/include/minizip/"; } >"$log" 2>&1 ||
    die "$log" "building minizip $minizip_ver with MinGW failed; fix the cause shown above and run again"
  stamp minizip "$minizip_ver"
fi

# Google Benchmark, for the benchmarks only (--bench): Debian's source package with its patches,
# built static with its own CMake, without its tests (they would want GoogleTest).
if [ "$with_bench" = 1 ] && ! stamp_ok benchmark "$benchmark_ver"; then
  echo "windows deps: Google Benchmark $benchmark_ver"
  d=$(fetch benchmark "$benchmark_ver") ||
    die "$logs/fetch-benchmark.log" "apt-get source benchmark=$benchmark_ver failed; check the deb-src entry bootstrap.sh added and the network, then run again"
  b="$src/benchmark-build" && rm -rf "$b"
  log="$logs/build-benchmark.log"
  { cmake -S "$d" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF \
      -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
      -DBENCHMARK_INSTALL_DOCS=OFF -DGIT_VERSION="${benchmark_ver%-*}" &&
    cmake --build "$b" -j "$(nproc)" && cmake --install "$b"; } >"$log" 2>&1 ||
    die "$log" "building Google Benchmark $benchmark_ver with MinGW failed; fix the cause shown above and run again"
  [ -f "$prefix/lib/libbenchmark.a" ] && [ -f "$prefix/lib/libbenchmark_main.a" ] ||
    die "$log" "Google Benchmark built but its libraries are missing in $prefix/lib; remove $prefix/.benchmark-$benchmark_ver and run again"
  stamp benchmark "$benchmark_ver"
fi

echo "windows deps: ready in $prefix"
