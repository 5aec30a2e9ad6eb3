# Third-party libraries of both targets as imported targets with one name each:
#   velmora::json   nlohmann/json (header only)
#   velmora::os     the OS libraries the platform layer calls
#   velmora::imgui  Dear ImGui with the back ends of the target (used by src/ui and the entry points)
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

  if(VELMORA_TESTS)
    find_package(GTest REQUIRED)
    add_library(velmora_gtest INTERFACE)
    target_link_libraries(velmora_gtest INTERFACE GTest::gmock GTest::gtest_main)
    add_library(velmora::gtest ALIAS velmora_gtest)
  endif()
endif()
