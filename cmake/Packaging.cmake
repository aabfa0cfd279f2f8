# Installing and the Debian package (scripts/package: `cpack --preset package`).
#
# The usage server goes with its clip to /usr/lib/quotasphere rather than /usr/share: it is a
# program of ours that only the shell runs, not data for others to read, and the launcher finds
# it there relative to the executable (<bin>/../lib/quotasphere/server.py). The clip stays
# beside server.py, where the server looks for it first.

# The liquid clip the server serves; the one place that names it.
set(QS_LIQUID_CLIP ${PROJECT_SOURCE_DIR}/server/liquid-loop.mp4)
# No public home yet: a reserved name (RFC 2606) until the project has one. AppStream needs a
# URL for the screenshot.
set(QS_HOMEPAGE "https://quotasphere.example/")
set(QS_APP_ID ${QS_IDENTIFIER})
set(QS_MAINTAINER "Quotasphere developers <maintainers@quotasphere.example>")

set(QS_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QS_SERVER_DESTINATION lib/quotasphere)
set(QS_DOC_DESTINATION share/doc/quotasphere)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quotasphere RUNTIME DESTINATION bin)
# The window program, loaded by the executable from <bin>/../lib/quotasphere.
install(TARGETS quotasphere_window quotasphere_resident LIBRARY DESTINATION ${QS_SERVER_DESTINATION})

# Every Python file of the server, its package of modules included, and its price table, but not
# its tests, its development virtual environment or byte-code caches.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/ DESTINATION ${QS_SERVER_DESTINATION}
        FILES_MATCHING PATTERN "*.py" PATTERN "prices.json"
        PATTERN "tests" EXCLUDE PATTERN "venv" EXCLUDE PATTERN "__pycache__" EXCLUDE)
install(FILES ${QS_LIQUID_CLIP} DESTINATION ${QS_SERVER_DESTINATION})
# The server reads the facts it shares with the shell and the pages beside server.py.
install(FILES ${QS_CONTRACT_FILE} DESTINATION ${QS_SERVER_DESTINATION})

# Texts that carry the version or the homepage are configured; the man page and the changelog
# are compressed without a timestamp so that a rebuild gives the same bytes.
set(QS_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${QS_PACKAGING_DIR}/${QS_APP_ID}.desktop.in ${QS_PACKAGING_OUT}/${QS_APP_ID}.desktop @ONLY)
configure_file(${QS_PACKAGING_DIR}/${QS_APP_ID}.metainfo.xml.in ${QS_PACKAGING_OUT}/${QS_APP_ID}.metainfo.xml @ONLY)
configure_file(${QS_PACKAGING_DIR}/quotasphere.1.in ${QS_PACKAGING_OUT}/quotasphere.1 @ONLY)
configure_file(${QS_PACKAGING_DIR}/changelog.in ${QS_PACKAGING_OUT}/changelog @ONLY)
foreach(text quotasphere.1 changelog)
  add_custom_command(
    OUTPUT ${QS_PACKAGING_OUT}/${text}.gz
    COMMAND gzip -9 -n -f -k ${text}
    DEPENDS ${QS_PACKAGING_OUT}/${text}
    WORKING_DIRECTORY ${QS_PACKAGING_OUT}
    VERBATIM)
endforeach()
add_custom_target(packaging_texts ALL DEPENDS ${QS_PACKAGING_OUT}/quotasphere.1.gz ${QS_PACKAGING_OUT}/changelog.gz)

# Ready-to-paste modules for Waybar, Polybar and i3blocks, which run `quotasphere status`.
install(DIRECTORY ${QS_PACKAGING_DIR}/status-bars/ DESTINATION share/quotasphere/status-bars)

install(FILES ${QS_PACKAGING_OUT}/${QS_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${QS_PACKAGING_OUT}/${QS_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${QS_PACKAGING_OUT}/quotasphere.1.gz DESTINATION share/man/man1)
install(FILES ${QS_PACKAGING_DIR}/copyright ${QS_PACKAGING_OUT}/changelog.gz DESTINATION ${QS_DOC_DESTINATION})

# The orb at the sizes the bundle has, and as SVG.
set(QS_ICONS ${PROJECT_SOURCE_DIR}/app/shell/icons)
foreach(icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${QS_ICONS}/${file} DESTINATION share/icons/hicolor/${size}/apps RENAME ${QS_APP_ID}.png)
endforeach()
install(FILES ${QS_ICONS}/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${QS_APP_ID}.svg)
# The tray icon's attention variant, while a quota runs low.
install(FILES ${QS_ICONS}/icon-attention.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${QS_APP_ID}-attention.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quotasphere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "usage quota gauges for AI coding assistants")
set(CPACK_PACKAGE_DESCRIPTION
    "Quotasphere shows at a glance how much usage quota Claude, Codex and
Antigravity have left and when each quota resets, as glass orbs filled with
liquid, in a dashboard window and in small always-on-top desktop widgets.
A local usage server, included, reads each assistant's own figures read-only
and streams them to the window on the loopback interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QS_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The server's interpreter, the clip's demuxer and H.264 decoder, the settings tabs' emoji.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, gstreamer1.0-plugins-good, gstreamer1.0-libav, fonts-noto-color-emoji")
# The keychain-backed store needs a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QS_PACKAGING_DIR}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
