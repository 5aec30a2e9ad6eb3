# Packages a user can install, made from the built client.
#   Windows: the portable zip (VelmoraVPN.exe, velmora-cli.exe, assets\, core\ with a note on where
#   xray.exe comes from) and the per-user installer made with Debian's makensis; target
#   velmora_packages, part of every Windows build when makensis is there. The zip is also unpacked
#   into packages/unzipped for the tests.
#   Linux: a .deb made by CPack (velmora and velmora-cli under /usr/lib/velmora with links in
#   /usr/bin, the desktop entry, the hicolor icon, the copyright file; Depends computed from the shared
#   libraries and a Cyrillic font; Recommends the proxy tools and xdg-utils);
#   target velmora_deb, built when VELMORA_PACKAGES is on (preset linux-package).
if(NOT TARGET velmora)
  return()
endif()
option(VELMORA_PACKAGES "Build the installable packages with the client" OFF)
set(VELMORA_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)
file(MAKE_DIRECTORY ${VELMORA_PACKAGE_DIR})

if(WIN32)
  find_program(VELMORA_MAKENSIS makensis)
  if(NOT VELMORA_MAKENSIS)
    message(WARNING "makensis not found (Debian package nsis): the Windows packages are not built; run scripts/bootstrap.sh")
    return()
  endif()
  set(VELMORA_STAGE_DIR ${VELMORA_PACKAGE_DIR}/VelmoraVPN)
  set(VELMORA_ZIP ${VELMORA_PACKAGE_DIR}/VelmoraVPN-${PROJECT_VERSION}-windows-x64.zip)
  set(VELMORA_INSTALLER ${VELMORA_PACKAGE_DIR}/VelmoraVPN-${PROJECT_VERSION}-setup.exe)
  set(VELMORA_ICON ${VELMORA_ASSETS_DIR}/icon.ico)
  configure_file(packaging/windows/installer.nsi.in ${VELMORA_PACKAGE_DIR}/installer.nsi @ONLY)
  set(unzipped ${VELMORA_PACKAGE_DIR}/unzipped)
  add_custom_command(
    OUTPUT ${VELMORA_ZIP} ${VELMORA_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMORA_STAGE_DIR} ${unzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_STAGE_DIR}/core ${unzipped}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmora> $<TARGET_FILE:velmora-cli> ${VELMORA_STAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELMORA_ASSETS_DIR} ${VELMORA_STAGE_DIR}/assets
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/core_README.txt ${VELMORA_STAGE_DIR}/core/README.txt
    COMMAND ${CMAKE_COMMAND} -E rm -f ${VELMORA_ZIP}
    COMMAND ${CMAKE_COMMAND} -E chdir ${VELMORA_PACKAGE_DIR} ${CMAKE_COMMAND} -E tar cf ${VELMORA_ZIP} --format=zip VelmoraVPN
    COMMAND ${CMAKE_COMMAND} -E chdir ${unzipped} ${CMAKE_COMMAND} -E tar xf ${VELMORA_ZIP}
    COMMAND ${VELMORA_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${VELMORA_PACKAGE_DIR}/installer.nsi
    DEPENDS velmora velmora-cli velmora_assets ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi.in
            ${CMAKE_SOURCE_DIR}/packaging/windows/core_README.txt
    COMMENT "Making the portable zip and the installer"
    VERBATIM)
  add_custom_target(velmora_packages ALL DEPENDS ${VELMORA_ZIP} ${VELMORA_INSTALLER})
  return()
endif()

# Linux: the files of the .deb. The client finds its assets beside its real path
# (/usr/lib/velmora), which the links in /usr/bin lead to.
install(TARGETS velmora velmora-cli velmora-child-guard RUNTIME DESTINATION lib/velmora)
install(DIRECTORY ${VELMORA_ASSETS_DIR}/ DESTINATION lib/velmora/assets PATTERN "*.ico" EXCLUDE)
file(MAKE_DIRECTORY ${VELMORA_PACKAGE_DIR}/bin)
foreach(program velmora velmora-cli)
  if(NOT IS_SYMLINK ${VELMORA_PACKAGE_DIR}/bin/${program})
    file(CREATE_LINK ../lib/velmora/${program} ${VELMORA_PACKAGE_DIR}/bin/${program} SYMBOLIC)
  endif()
  install(FILES ${VELMORA_PACKAGE_DIR}/bin/${program} DESTINATION bin)
endforeach()
install(FILES packaging/linux/velmora.desktop DESTINATION share/applications)
install(FILES ${VELMORA_ASSETS_DIR}/icon.png DESTINATION share/icons/hicolor/256x256/apps RENAME velmora.png)
install(FILES packaging/linux/copyright DESTINATION share/doc/velmora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora VPN")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop VPN client: share links and subscriptions to a tunnel through the Xray core")
set(CPACK_PACKAGE_DESCRIPTION "Velmora VPN turns proxy share links (vless, vmess, trojan, ss, hysteria2) and provider
subscriptions into a tunnel through an external Xray core, picks the fastest node, watches the
tunnel and always puts the system proxy back. The Xray core is not part of this package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora VPN maintainers")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Russian interface needs a font with Cyrillic (any of these; without one it draws "????").
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core | fonts-noto-core | fonts-liberation2 | fonts-freefont-ttf")
# The system proxy is set through GNOME's gsettings or KDE's kwriteconfig, and links open with
# xdg-open: without them the tunnel still runs, the proxy is left to the user and links do not open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin | libkf5config-bin, xdg-utils")
# TUN needs the core to carry cap_net_admin, which the client grants through pkexec and setcap.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkexec, libcap2-bin")
set(CPACK_OUTPUT_FILE_PREFIX ${VELMORA_PACKAGE_DIR})
# cpack runs inside the build (target velmora_deb): its install step must not build "all" again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)

if(VELMORA_PACKAGES)
  add_custom_target(velmora_deb ALL
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS velmora velmora-cli velmora_assets
    COMMENT "Making the .deb"
    VERBATIM)
endif()
