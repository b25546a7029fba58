# What the Debian package adds to the common install rules: datos as a link to the shared
# register's folder, a desktop entry that starts the command on the PATH, the backup tool and its
# timer where this tree has them, the package's documentation and the CPack settings.
set(QM_PACKAGE_VERSION "" CACHE STRING "Version of the Debian package (empty: the project's version)")
set(QM_PACKAGE_MAINTAINER "Quelmora developers <quelmora@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(qm_version "${QM_PACKAGE_VERSION}")
if(qm_version STREQUAL "")
    set(qm_version "${PROJECT_VERSION}")
endif()

install(CODE "
    set(qm_datos \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QM_PROGRAM_DIR}/datos\")
    file(REMOVE \"\${qm_datos}\")
    file(CREATE_LINK \"${QM_SHARED_REGISTER_DIR}\" \"\${qm_datos}\" SYMBOLIC)
    message(STATUS \"Installing: \${qm_datos} -> ${QM_SHARED_REGISTER_DIR}\")")

# The administrator makes a register on a server with quelmora-init --server; on the PATH of
# root and of runuser -u postgres.
install(CODE "
    set(qm_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/quelmora-init\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin\")
    file(REMOVE \"\${qm_link}\")
    file(CREATE_LINK \"../${QM_PROGRAM_DIR}/quelmora-init\" \"\${qm_link}\" SYMBOLIC)
    message(STATUS \"Installing: \${qm_link} -> ../${QM_PROGRAM_DIR}/quelmora-init\")")

set(QM_INSTALLED_EXECUTABLE quelmora)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quelmora.desktop.in
               ${PROJECT_BINARY_DIR}/packaging/quelmora.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quelmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The daily copy of the register: the tool is installed with the program; its units, where the
# tree carries them.
set(qm_backup_units "")
if(TARGET quelmora-backup)
    foreach(unit quelmora-backup.service quelmora-backup.timer)
        if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/systemd/${unit})
            # Where Debian 12's debhelper and lintian keep a package's units.
            install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/${unit} DESTINATION /lib/systemd/system)
            list(APPEND qm_backup_units ${unit})
        endif()
    endforeach()
endif()

# Maintainer scripts: the common part, and the backup's steps only when its timer is packaged.
set(QM_BACKUP_POSTINST "")
set(QM_BACKUP_POSTRM "")
set(qm_scripts postinst postrm)
if(TARGET quelmora-backup)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/postinst-backup QM_BACKUP_POSTINST)
endif()
if("quelmora-backup.timer" IN_LIST qm_backup_units)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/postinst-timer qm_timer)
    string(APPEND QM_BACKUP_POSTINST "${qm_timer}")
    file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/postrm-timer QM_BACKUP_POSTRM)
    list(APPEND qm_scripts prerm)
endif()
set(qm_control_extra "")
foreach(script ${qm_scripts})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
                   ${PROJECT_BINARY_DIR}/packaging/debian/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    list(APPEND qm_control_extra ${PROJECT_BINARY_DIR}/packaging/debian/${script})
endforeach()

# The changelog's top entry is the version being made; each release keeps its own entry below.
set(QM_PACKAGE_VERSION_RESOLVED "${qm_version}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/debian/changelog @ONLY)
qm_install_gzipped(${PROJECT_BINARY_DIR}/packaging/debian/changelog ${QM_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${QM_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmora)
set(CPACK_PACKAGE_VERSION "${qm_version}")
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What a desk needs to run the program, and nothing for building it: the libraries
# dpkg-shlibdeps finds, plus what it cannot see. The scripts add a system group (adduser) and
# make the agency's locale, in which dates are shown and typed (locales); the windows need Qt's
# X11 platform plugin, which the Qt libraries only recommend; the windows are laid out for
# Liberation Sans. dpkg-shlibdeps finds libpq5 from the symbols, but the connection also sets
# tcp_user_timeout, which libpq knows from version 12 on (an older one refuses the whole
# connection string).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, locales, qt6-qpa-plugins, libpq5 (>= 12)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${qm_control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
