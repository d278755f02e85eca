# Installing the console like any Linux desktop program, and the Debian
# package built from the same rules (cpack -G DEB in the build folder).
#
# Layout under the prefix (/usr for the package, /usr/local by default):
#
#   bin/mapvale                 -> ../lib/mapvale/mapvale
#   bin/mapvale-sim
#   lib/mapvale/mapvale
#   lib/mapvale/CONSOLE.HLP     -> ../../share/mapvale/CONSOLE.HLP
#   share/mapvale/CONSOLE.HLP
#   share/applications/mapvale.desktop
#   share/icons/hicolor/scalable/apps/mapvale.svg
#   lib/systemd/system/mapvale-gateway@.service
#   lib/sysusers.d/mapvale.conf
#   share/doc/mapvale/reliability.md
#   share/man/man1/mapvale.1.gz, mapvale-sim.1.gz
#   share/doc/mapvale/copyright, changelog.gz
#
# The console reads its help file from its own program folder (the folder
# of the real executable, which Qt takes from /proc/self/exe with symbolic
# links resolved). A help file may not go into bin/, so the program lives in
# a private folder of its own, lib/mapvale/, as Debian allows for a
# program's private files; bin/ holds a link to it. The help file itself is
# architecture-independent data and stays in share/mapvale/, linked into the
# program folder. mapvale-sim needs no file beside it and sits in bin/.
#
# The alarm sounds are not installed: the console writes its tones itself,
# at start-up, into a temporary folder (rx/ui/QtSound).

include(GNUInstallDirs)

set(MAPVALE_PROGRAM_DIR "lib/mapvale")

install(TARGETS mapvale RUNTIME DESTINATION "${MAPVALE_PROGRAM_DIR}")
install(TARGETS mapvale-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/resources/CONSOLE.HLP"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mapvale")
install(FILES "${PROJECT_SOURCE_DIR}/resources/mapvale.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/resources/mapvale.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The headless gateway as a systemd service on one serial device, run as the
# unprivileged user the sysusers file creates (the package's postinst runs
# systemd-sysusers). Always under lib/: systemd looks in /lib/systemd/system
# and /usr/lib/systemd/system, never under a bin-style libdir.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/mapvale-gateway@.service"
        DESTINATION "lib/systemd/system")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/mapvale.sysusers"
        DESTINATION "lib/sysusers.d" RENAME "mapvale.conf")
install(FILES "${PROJECT_SOURCE_DIR}/docs/reliability.md"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/mapvale")
# Manual pages (made from the programs' --help by scripts/make-man.sh) and
# the changelog, compressed as Debian wants them; the copyright file as it is.
set(MAPVALE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(MAPVALE_COMPRESSED)
foreach(doc mapvale.1 mapvale-sim.1 changelog)
  add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/packaging/${doc}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip "${MAPVALE_PACKAGING_DIR}/${doc}"
            "${PROJECT_BINARY_DIR}/packaging/${doc}.gz"
    DEPENDS "${MAPVALE_PACKAGING_DIR}/${doc}"
    VERBATIM)
  list(APPEND MAPVALE_COMPRESSED "${PROJECT_BINARY_DIR}/packaging/${doc}.gz")
endforeach()
add_custom_target(mapvale_package_docs ALL DEPENDS ${MAPVALE_COMPRESSED})
install(FILES "${PROJECT_BINARY_DIR}/packaging/mapvale.1.gz" "${PROJECT_BINARY_DIR}/packaging/mapvale-sim.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${MAPVALE_PACKAGING_DIR}/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/mapvale")

# Relative links, made in the build folder and installed as links, so that
# they hold under any prefix and inside the package.
set(MAPVALE_LINK_DIR "${PROJECT_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${MAPVALE_LINK_DIR}/bin" "${MAPVALE_LINK_DIR}/program")
file(CREATE_LINK "../${MAPVALE_PROGRAM_DIR}/mapvale" "${MAPVALE_LINK_DIR}/bin/mapvale" SYMBOLIC)
file(CREATE_LINK "../../${CMAKE_INSTALL_DATADIR}/mapvale/CONSOLE.HLP"
     "${MAPVALE_LINK_DIR}/program/CONSOLE.HLP" SYMBOLIC)
install(FILES "${MAPVALE_LINK_DIR}/bin/mapvale" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${MAPVALE_LINK_DIR}/program/CONSOLE.HLP" DESTINATION "${MAPVALE_PROGRAM_DIR}")

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "mapvale")
set(CPACK_PACKAGE_VENDOR "Mapvale developers")
set(CPACK_PACKAGE_CONTACT "Mapvale developers <dev@mapvale.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Mapvale developers <dev@mapvale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "radio dispatch console for vehicle fleets")
set(CPACK_PACKAGE_DESCRIPTION
    "Mapvale watches and commands a fleet of vehicles over a two-way radio data
link: a live status board of every vehicle, alarms for emergencies and GPS
antenna faults, commands and short text messages to one vehicle at a time.
It runs with windows or headless as a JSON-lines gateway, and comes with
mapvale-sim, a simulated fleet for training, demonstrations and load runs.")
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds the libraries the programs link: Qt Core, Gui,
# Widgets, SerialPort and Multimedia among them. What Qt loads at run time
# comes with those same packages on Debian 12: the xcb and offscreen
# platform plugins with libqt6gui6 (qt6-qpa-plugins holds only the VNC
# platform, which the console does not need), the media back ends with
# libqt6multimedia6. A native Wayland session needs the Wayland platform;
# without it Qt runs through XWayland. A central store on PostgreSQL needs
# Qt's QPSQL driver, which only such a console loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/postinst")
include(CPack)
