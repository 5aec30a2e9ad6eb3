# Third-party libraries of both targets as imported targets with one name each:
#   velmora::json   nlohmann/json (header only)
#   velmora::os     the OS libraries the platform layer calls
#   velmora::imgui  Dear ImGui with the back ends of the target (used by src/ui and the entry points)
#   velmora::stb    stb_image and stb_image_write (header only; src/ui compiles the implementation once)
#   velmora::zxing  zxing-cpp 1.4.0, the barcode reader (QR import)
#   velmora::gtest  GoogleTest + GoogleMock with main (tests only)
# Linux takes Debian's installed packages; Windows takes the MinGW builds that
# scripts/build_windows_deps.sh made from Debian's source packages.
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
                                             ole32 oleaut32 uuid taskschd)
  add_library(velmora::os ALIAS velmora_os)

  add_library(velmora_imgui STATIC IMPORTED GLOBAL)
  set_target_properties(velmora_imgui PROPERTIES
    IMPORTED_LOCATION ${VELMORA_WIN_DEPS}/lib/libimgui.a
    INTERFACE_INCLUDE_DIRECTORIES "${VELMORA_WIN_DEPS}/include/imgui;${VELMORA_WIN_DEPS}/include/imgui/backends"
    INTERFACE_LINK_LIBRARIES "d3d11;d3dcompiler;dxgi;dwmapi;gdi32;imm32")
  add_library(velmora::imgui ALIAS velmora_imgui)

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

  if(VELMORA_TESTS)
    # Debian's libgtest-dev ships the sources; compile them with MinGW.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(velmora_gtest INTERFACE)
    target_link_libraries(velmora_gtest INTERFACE gmock gtest_main)
    add_library(velmora::gtest ALIAS velmora_gtest)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBCAP REQUIRED IMPORTED_TARGET libcap)

  add_library(velmora_json INTERFACE)
  target_link_libraries(velmora_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(velmora::json ALIAS velmora_json)

  add_library(velmora_os INTERFACE)
  target_link_libraries(velmora_os INTERFACE CURL::libcurl OpenSSL::Crypto PkgConfig::LIBCAP Threads::Threads)
  add_library(velmora::os ALIAS velmora_os)

  pkg_check_modules(IMGUI IMPORTED_TARGET imgui)
  if(IMGUI_FOUND)
    add_library(velmora_imgui INTERFACE)
    target_link_libraries(velmora_imgui INTERFACE PkgConfig::IMGUI)
    target_include_directories(velmora_imgui INTERFACE /usr/include/imgui/backends)
    add_library(velmora::imgui ALIAS velmora_imgui)
  endif()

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

  if(VELMORA_TESTS)
    find_package(GTest REQUIRED)
    add_library(velmora_gtest INTERFACE)
    target_link_libraries(velmora_gtest INTERFACE GTest::gmock GTest::gtest_main)
    add_library(velmora::gtest ALIAS velmora_gtest)
  endif()
endif()
