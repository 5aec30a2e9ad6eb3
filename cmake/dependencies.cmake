# Third-party libraries of both targets as imported targets with one name each:
#   velmora::json   nlohmann/json (header only)
#   velmora::os     the OS libraries the platform layer calls
#   velmora::imgui  Dear ImGui with the back ends of the target (used by src/ui and the entry points)
#   velmora::stb    stb_image and stb_image_write (header only; src/ui compiles the implementation once)
#   velmora::zxing  zxing-cpp 1.4.0, the barcode reader (QR import)
#   velmora::minizip minizip 1.1 with zlib, the zip reader (a downloaded core's archive; tests write zips)
#   velmora::gtest  GoogleTest + GoogleMock, without main (tests only; tests/support has the main)
# Linux takes Debian's installed packages; Windows takes the MinGW builds that
# scripts/build_windows_deps.sh made from Debian's source packages. Dear ImGui is compiled here,
# for both targets, from the unpacked Debian source that script keeps in the cache.
find_package(Threads REQUIRED)

if(WIN32)
  set(VELMORA_WIN_DEPS "$ENV{HOME}/.cache/velmora/win64" CACHE PATH "MinGW builds of the third-party libraries")
  if(NOT EXISTS ${VELMORA_WIN_DEPS}/include/nlohmann/json.hpp)
    message(FATAL_ERROR "Windows dependencies missing in ${VELMORA_WIN_DEPS}: run scripts/bootstrap.sh")
  endif()

  add_library(velmora_json INTERFACE)
  target_include_directories(velmora_json SYSTEM INTERFACE ${VELMORA_WIN_DEPS}/include)
  add_library(velmora::json ALIAS velmora_json)

  add_library(velmora_os INTERFACE)
  target_link_libraries(velmora_os INTERFACE ws2_32 winhttp wininet iphlpapi bcrypt advapi32 shell32
                                             ole32 oleaut32 uuid taskschd secur32 crypt32)
  add_library(velmora::os ALIAS velmora_os)

  add_library(velmora_stb INTERFACE)
  target_include_directories(velmora_stb SYSTEM INTERFACE ${VELMORA_WIN_DEPS}/include)
  add_library(velmora::stb ALIAS velmora_stb)

  if(NOT EXISTS ${VELMORA_WIN_DEPS}/lib/libZXing.a)
    message(FATAL_ERROR "zxing-cpp missing in ${VELMORA_WIN_DEPS}: run scripts/bootstrap.sh")
  endif()
  add_library(velmora_zxing STATIC IMPORTED GLOBAL)
  set_target_properties(velmora_zxing PROPERTIES
    IMPORTED_LOCATION ${VELMORA_WIN_DEPS}/lib/libZXing.a
    INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_WIN_DEPS}/include
    # Result::text() in UTF-8, the library's own switch to its coming API.
    INTERFACE_COMPILE_DEFINITIONS ZX_USE_UTF8)
  add_library(velmora::zxing ALIAS velmora_zxing)

  if(NOT EXISTS ${VELMORA_WIN_DEPS}/lib/libminizip.a OR NOT EXISTS ${VELMORA_WIN_DEPS}/lib/libz.a)
    message(FATAL_ERROR "minizip or zlib missing in ${VELMORA_WIN_DEPS}: run scripts/bootstrap.sh")
  endif()
  add_library(velmora_minizip INTERFACE)
  target_include_directories(velmora_minizip SYSTEM INTERFACE ${VELMORA_WIN_DEPS}/include)
  target_link_libraries(velmora_minizip INTERFACE ${VELMORA_WIN_DEPS}/lib/libminizip.a ${VELMORA_WIN_DEPS}/lib/libz.a)
  add_library(velmora::minizip ALIAS velmora_minizip)

  if(VELMORA_TESTS)
    # Debian's libgtest-dev ships the sources; compile them with MinGW.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(velmora_gtest INTERFACE)
    target_link_libraries(velmora_gtest INTERFACE gmock gtest)
    add_library(velmora::gtest ALIAS velmora_gtest)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBCAP REQUIRED IMPORTED_TARGET libcap)
  # sd-bus for logind (shutdown and sleep) and the desktop portal: libsystemd0 is on every Debian
  # system already.
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

  add_library(velmora_json INTERFACE)
  target_link_libraries(velmora_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(velmora::json ALIAS velmora_json)

  add_library(velmora_os INTERFACE)
  target_link_libraries(velmora_os INTERFACE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PkgConfig::LIBCAP PkgConfig::SYSTEMD
                                           Threads::Threads)
  add_library(velmora::os ALIAS velmora_os)

  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  find_package(OpenGL REQUIRED)

  # Debian's libstb-dev: the headers only (<stb/stb_image.h>); the implementation is compiled
  # into src/ui, as on Windows.
  if(NOT EXISTS /usr/include/stb/stb_image.h)
    message(FATAL_ERROR "stb_image.h missing: run scripts/bootstrap.sh (libstb-dev)")
  endif()
  add_library(velmora_stb INTERFACE)
  add_library(velmora::stb ALIAS velmora_stb)

  find_package(ZXing 1.4 REQUIRED CONFIG)
  add_library(velmora_zxing INTERFACE)
  target_link_libraries(velmora_zxing INTERFACE ZXing::ZXing)
  target_compile_definitions(velmora_zxing INTERFACE ZX_USE_UTF8)
  add_library(velmora::zxing ALIAS velmora_zxing)

  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  find_package(ZLIB REQUIRED)
  add_library(velmora_minizip INTERFACE)
  target_link_libraries(velmora_minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)
  add_library(velmora::minizip ALIAS velmora_minizip)

  if(VELMORA_TESTS)
    find_package(GTest REQUIRED)
    add_library(velmora_gtest INTERFACE)
    target_link_libraries(velmora_gtest INTERFACE GTest::gmock GTest::gtest)
    add_library(velmora::gtest ALIAS velmora_gtest)
  endif()
endif()

# Dear ImGui 1.86: core, imgui_stdlib and the back ends of the target (GLFW + OpenGL 3 on Linux,
# Win32 + Direct3D 11 on Windows), one configuration on both. IMGUI_ENABLE_TEST_ENGINE compiles
# in the item hooks; src/ui defines them (ui/item_hooks.h), and they cost one flag test per item
# while nothing listens.
if(DEFINED ENV{VELMORA_CACHE})
  set(velmora_cache_default $ENV{VELMORA_CACHE})
else()
  set(velmora_cache_default $ENV{HOME}/.cache/velmora)
endif()
set(VELMORA_IMGUI_DIR "${velmora_cache_default}/src/imgui-1.86+ds-1/tree" CACHE PATH "Unpacked Dear ImGui 1.86 source")
if(NOT EXISTS ${VELMORA_IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "Dear ImGui source missing in ${VELMORA_IMGUI_DIR}: run scripts/bootstrap.sh")
endif()
set(velmora_imgui_sources
  ${VELMORA_IMGUI_DIR}/imgui.cpp ${VELMORA_IMGUI_DIR}/imgui_draw.cpp ${VELMORA_IMGUI_DIR}/imgui_tables.cpp
  ${VELMORA_IMGUI_DIR}/imgui_widgets.cpp ${VELMORA_IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp)
if(WIN32)
  list(APPEND velmora_imgui_sources ${VELMORA_IMGUI_DIR}/backends/imgui_impl_win32.cpp
                                    ${VELMORA_IMGUI_DIR}/backends/imgui_impl_dx11.cpp)
else()
  # The OpenGL 3 back end takes its functions from the system's libGL rather than from the
  # loader 1.86 bundles: that loader fills 54 function names into a table of 53 and writes past it.
  set(velmora_gl3_backend ${CMAKE_BINARY_DIR}/generated/imgui_impl_opengl3_system_gl.cpp)
  file(WRITE ${velmora_gl3_backend}.in
    "// Generated: Dear ImGui's OpenGL 3 back end over the system's GL headers and libGL.\n"
    "#define GL_GLEXT_PROTOTYPES 1\n#include <GL/gl.h>\n#include <GL/glext.h>\n"
    "#define IMGUI_IMPL_OPENGL_LOADER_CUSTOM\n#include \"${VELMORA_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp\"\n")
  configure_file(${velmora_gl3_backend}.in ${velmora_gl3_backend} COPYONLY)
  list(APPEND velmora_imgui_sources ${VELMORA_IMGUI_DIR}/backends/imgui_impl_glfw.cpp ${velmora_gl3_backend})
endif()
# Our hook functions go into the same archive as imgui.o, so the link order of libraries never
# leaves them undefined.
add_library(velmora_item_hooks OBJECT ${CMAKE_SOURCE_DIR}/src/ui/item_hooks.cpp)
target_include_directories(velmora_item_hooks PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_include_directories(velmora_item_hooks SYSTEM PRIVATE ${VELMORA_IMGUI_DIR})
target_compile_definitions(velmora_item_hooks PRIVATE IMGUI_ENABLE_TEST_ENGINE IMGUI_DEFINE_MATH_OPERATORS IMGUI_USE_WCHAR32)
velmora_warnings(velmora_item_hooks)
add_library(velmora_imgui STATIC ${velmora_imgui_sources} $<TARGET_OBJECTS:velmora_item_hooks>)
target_include_directories(velmora_imgui SYSTEM PUBLIC ${VELMORA_IMGUI_DIR} ${VELMORA_IMGUI_DIR}/backends
                                                       ${VELMORA_IMGUI_DIR}/misc/cpp)
# IMGUI_USE_WCHAR32: text fields hold every character of a name (emoji and other characters
# beyond U+FFFF included) instead of turning them into U+FFFD on the first edit.
target_compile_definitions(velmora_imgui PUBLIC IMGUI_ENABLE_TEST_ENGINE IMGUI_DEFINE_MATH_OPERATORS IMGUI_USE_WCHAR32)
target_compile_options(velmora_imgui PRIVATE -w)
if(WIN32)
  target_link_libraries(velmora_imgui PUBLIC d3d11 d3dcompiler dxgi dwmapi gdi32 imm32)
else()
  target_link_libraries(velmora_imgui PUBLIC PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})
endif()
add_library(velmora::imgui ALIAS velmora_imgui)
