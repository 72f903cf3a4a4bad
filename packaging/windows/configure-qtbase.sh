#!/bin/sh
# How qt6/ was made: Debian 12's qt6-base 6.4.2 source (apt-get source qt6-base), with the patch
# beside this file applied, configured for Windows x86_64 and built with Debian's MinGW-w64.
# Usage: configure-qtbase.sh QTBASE_SOURCE PREFIX DEPS   (DEPS holds sqlite3 built for Windows)
src=$1 prefix=$2 deps=$3 here=$(cd "$(dirname "$0")/.." && pwd)
exec "$src/configure" \
  -release -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
  -qt-host-path /usr -prefix "$prefix" \
  -nomake examples -nomake tests \
  -schannel -no-openssl \
  -sql-sqlite -system-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase -no-sql-oci -no-sql-db2 \
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -no-icu -no-dbus \
  -no-feature-tabletevent -no-feature-direct2d -no-feature-printsupport \
  -- -DCMAKE_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
     -DSQLite3_INCLUDE_DIR="$deps/include" -DSQLite3_LIBRARY="$deps/lib/libsqlite3.a"
# Then: cmake --build . --parallel 2 && cmake --install .
# qtsvg and qtwebsockets (apt-get source qt6-svg qt6-websockets), in a build folder each:
#   PREFIX/bin/qt-configure-module SOURCE -- -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
#   cmake --build . --parallel 2 && cmake --install .
