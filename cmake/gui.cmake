# The windowed client: the interface (src/ui), the window layer of the system
# (src/platform/<os>/gui) and the executable (velmora on Linux, VelmoraVPN.exe on Windows)
# with its pictures beside it.
if(NOT TARGET velmora::imgui)
  message(STATUS "Dear ImGui not found: the windowed client is not built")
  return()
endif()

file(GLOB VELMORA_GUI_SOURCES CONFIGURE_DEPENDS src/platform/${VELMORA_OS}/gui/*.cpp)
add_library(velmora_platform_gui STATIC ${VELMORA_GUI_SOURCES})
target_link_libraries(velmora_platform_gui PUBLIC velmora_platform velmora::imgui)
if(WIN32)
  target_link_libraries(velmora_platform_gui PUBLIC d3d11 dxgi dwmapi comdlg32 user32 gdi32 imm32 shell32 ole32)
else()
  find_package(OpenGL REQUIRED)
  find_package(X11 REQUIRED)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  # sd-bus for the desktop portal's file chooser comes with the platform layer (cmake/dependencies.cmake).
  target_link_libraries(velmora_platform_gui PUBLIC PkgConfig::GLFW PkgConfig::FONTCONFIG PkgConfig::SYSTEMD OpenGL::GL X11::X11)
endif()
velmora_warnings(velmora_platform_gui)
# The interface reaches the system fonts, error boxes and the window through this layer.
target_link_libraries(velmora_ui PUBLIC velmora_platform_gui)

set(VELMORA_ASSETS_DIR ${CMAKE_BINARY_DIR}/assets)
if(WIN32)
  enable_language(RC)
  set(VELMORA_RC_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  configure_file(src/platform/windows/gui/client.rc.in ${CMAKE_BINARY_DIR}/generated/client.rc @ONLY)
  add_executable(velmora WIN32 src/main_windows.cpp ${CMAKE_BINARY_DIR}/generated/client.rc)
  set_target_properties(velmora PROPERTIES OUTPUT_NAME VelmoraVPN)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/client.rc PROPERTIES
    OBJECT_DEPENDS "${VELMORA_ASSETS_DIR}/icon.ico;${CMAKE_SOURCE_DIR}/src/platform/windows/gui/client.manifest")
  target_link_options(velmora PRIVATE -municode)
else()
  add_executable(velmora src/main_linux.cpp)
endif()
target_link_libraries(velmora PRIVATE velmora_ui velmora_platform_gui)
velmora_warnings(velmora)

# Our pictures (icon, logo, welcome animation, donation QR) and the display font, made at build
# time into the build folder's assets/ beside the executable.
find_package(Python3 COMPONENTS Interpreter)
set(VELMORA_ASSET_FILES ${VELMORA_ASSETS_DIR}/icon.png ${VELMORA_ASSETS_DIR}/icon.ico ${VELMORA_ASSETS_DIR}/logo.png
                        ${VELMORA_ASSETS_DIR}/welcome.gif ${VELMORA_ASSETS_DIR}/donate_qr.png)
foreach(state idle connecting connected lost)
  list(APPEND VELMORA_ASSET_FILES ${VELMORA_ASSETS_DIR}/tray_${state}.ico)
  foreach(size 22 44 64)
    list(APPEND VELMORA_ASSET_FILES ${VELMORA_ASSETS_DIR}/tray_${state}-${size}.png)
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${VELMORA_ASSET_FILES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/assets/make_assets.py ${VELMORA_ASSETS_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/make_assets.py
  COMMENT "Making the client's pictures"
  VERBATIM)
add_custom_target(velmora_assets DEPENDS ${VELMORA_ASSET_FILES})
add_dependencies(velmora velmora_assets)
if(TARGET velmora-child-guard)
  add_dependencies(velmora velmora-child-guard)
endif()
