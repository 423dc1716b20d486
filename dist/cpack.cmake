# The Debian package: cpack -G DEB (or cmake --workflow --preset package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sylke)
set(CPACK_PACKAGE_VERSION ${SYLKE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${SYLKE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check that a backup mirror still matches its source")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A folder on another machine is reached through the OpenSSH client; that machine runs this
# same package and needs only its SSH server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openssh-client)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS openssh-server)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
# The summary above becomes the first line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sylke compares a folder with its backup copy, the mirror: for every
first-level sub-folder of each it totals the size and the number of files
below it, shows both listings side by side, and builds an HTML concordance
report that it writes to a file, mails through its own SMTP client (plain,
STARTTLS or TLS), or both.
.
Started with -auto it runs unattended from the sylke.ini of its current
folder and exits 0 when source and mirror concord, 1 when they differ and
2 on trouble. The package ships systemd templates, sylke@.service and
sylke@.timer, that check the pair described in /etc/sylke/<name>/sylke.ini
every night.
.
A mirror on another machine (ssh://host/path) is walked there by this same
package run through ssh in a walk-only mode (sylke --distant): only the
folders' totals and digests cross the link, not the files.")
# Directories in the package belong to root with the usual modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
