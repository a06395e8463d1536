# The version the programs report, and the three Debian packages CPack makes from the
# install components (scripts/package.sh). Runtime dependencies come from dpkg-shlibdeps
# over the installed programs and libraries; only what is loaded without being linked
# (GStreamer's plugins, GIO's TLS module) is named by hand.
foreach(program harmovia harmovia-server harmovia-relay)
  target_compile_definitions(${program} PRIVATE HV_VERSION="${PROJECT_VERSION}")
endforeach()

set(HV_DESCRIPTION_harmovia
    "music player for the car and the Linux desktop
Harmovia plays music from local folders, web addresses (songs, playlists,
HLS and ICY radio, web folders), SSH servers over SFTP, and the user's own
computer through Harmovia Server. Its screens are large and simple enough
to use while driving.")
set(HV_DESCRIPTION_harmovia-server
    "serves a computer's music to Harmovia on a car or laptop
Harmovia Server reads the music folders of a computer and lets paired
devices play them from anywhere, meeting at a relay. Includes a systemd
user unit.")
set(HV_DESCRIPTION_harmovia-relay
    "relay where Harmovia and Harmovia Server meet
The relay keeps pairings and passes signed messages between the Harmovia
app and Harmovia Server. It runs as a systemd service behind a TLS reverse
proxy, on SQLite or PostgreSQL.")
set(HV_SECTION_harmovia sound)
set(HV_SECTION_harmovia-server sound)
set(HV_SECTION_harmovia-relay net)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL harmovia harmovia-server harmovia-relay)
set(CPACK_PACKAGE_NAME harmovia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Harmovia developers <dev@harmovia.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://harmovia.app/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_HARMOVIA_PACKAGE_NAME harmovia)
set(CPACK_DEBIAN_HARMOVIA-SERVER_PACKAGE_NAME harmovia-server)
set(CPACK_DEBIAN_HARMOVIA-RELAY_PACKAGE_NAME harmovia-relay)
# dpkg-shlibdeps resolves the private libraries in each program's lib/ folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/lib)
set(HV_PLAYER_PLUGINS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-nice")
set(CPACK_DEBIAN_HARMOVIA_PACKAGE_DEPENDS "${HV_PLAYER_PLUGINS}, gstreamer1.0-plugins-bad, glib-networking")
set(CPACK_DEBIAN_HARMOVIA_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gnome-keyring | kwalletmanager | keepassxc")
set(CPACK_DEBIAN_HARMOVIA-SERVER_PACKAGE_DEPENDS "gstreamer1.0-plugins-bad, gstreamer1.0-nice, glib-networking")
set(CPACK_DEBIAN_HARMOVIA-RELAY_PACKAGE_SUGGESTS "nginx | apache2, postgresql")
set(CPACK_DEBIAN_HARMOVIA-RELAY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/relay/postinst ${PROJECT_SOURCE_DIR}/packaging/relay/prerm
    ${PROJECT_SOURCE_DIR}/packaging/relay/postrm
    ${PROJECT_SOURCE_DIR}/packaging/relay/conffiles)

# Each package's changelog and copyright, where Debian looks for them.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${HV_DESCRIPTION_${component}}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${HV_SECTION_${component}})
  set(changelog ${PROJECT_BINARY_DIR}/packaging/${component}/changelog)
  # Written only when it changes, so that a configure step rebuilds nothing.
  file(CONFIGURE OUTPUT ${changelog}
       CONTENT "${component} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n  * First packaged release.\n\n -- ${CPACK_PACKAGE_CONTACT}  Sun, 03 Jan 2027 10:00:00 +0000\n" @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9n -c ${changelog} > ${changelog}.gz
                     DEPENDS ${changelog})
  list(APPEND HV_CHANGELOGS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION share/doc/${component} RENAME changelog.Debian.gz
          COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/${component}
          COMPONENT ${component})
endforeach()
add_custom_target(hv_changelogs ALL DEPENDS ${HV_CHANGELOGS})

include(CPack)
