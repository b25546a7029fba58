# `cmake --install <build> --prefix <folder>` lays Quelmora out as a desk install does, in
# miniature: the program and its tools in <folder>/lib/quelmora, its register beside it in
# <folder>/lib/quelmora/datos, a link <folder>/bin/quelmora, and under <folder>/share the desktop
# entry, icons, AppStream metainfo, manual page and operators' guide. A prefix such as ~/.local
# thus puts "Quelmora" in the desktop's application menu, and no data lands in a bin folder.
#
# With QM_PACKAGE_LAYOUT (scripts/package.sh) the same rules stage the Debian package instead:
# datos is a link to /var/lib/quelmora, where the package's scripts keep the shared register.
include(GNUInstallDirs)
option(QM_PACKAGE_LAYOUT "Stage the Debian package: the register lives in /var/lib/quelmora" OFF)

set(QM_PROGRAM_DIR lib/quelmora) # under the prefix; the program finds datos/ beside itself
set(QM_SHARED_REGISTER_DIR /var/lib/quelmora)

install(TARGETS quelmora quelmora-init quelmora-backup RUNTIME DESTINATION ${QM_PROGRAM_DIR})

# <prefix>/bin/<name> as a relative link to the program, so the tree can be moved as a whole.
function(qm_install_command_link name)
    install(CODE "
        set(qm_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${name}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
        file(REMOVE \"\${qm_link}\")
        file(CREATE_LINK \"../${QM_PROGRAM_DIR}/${name}\" \"\${qm_link}\" SYMBOLIC)
        message(STATUS \"Installing: \${qm_link} -> ../${QM_PROGRAM_DIR}/${name}\")")
endfunction()

# Manual pages and changelogs are installed compressed, as Debian expects them; -n keeps the
# archive free of the time it was made.
function(qm_install_gzipped source destination)
    get_filename_component(name "${source}" NAME)
    install(CODE "
        set(qm_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        file(MAKE_DIRECTORY \"\${qm_dir}\")
        execute_process(COMMAND gzip -9 -n -c \"${source}\" OUTPUT_FILE \"\${qm_dir}/${name}.gz\"
                        RESULT_VARIABLE qm_gzip_result)
        if(NOT qm_gzip_result EQUAL 0)
            message(FATAL_ERROR \"Could not compress ${source}\")
        endif()
        message(STATUS \"Installing: \${qm_dir}/${name}.gz\")")
endfunction()

qm_install_command_link(quelmora)
qm_install_command_link(quelmora-backup)
qm_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/man/quelmora.1 ${CMAKE_INSTALL_MANDIR}/man1)
qm_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/man/quelmora-backup.1 ${CMAKE_INSTALL_MANDIR}/man1)
qm_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/man/quelmora-init.8 ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/quelmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}/quelmora.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.quelmora.Quelmora.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/org.quelmora.Quelmora.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/org.quelmora.Quelmora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The operators' guide, with the screenshots it shows, keeping its relative links.
set(QM_GUIDE ${PROJECT_SOURCE_DIR}/docs/guia-operador.md)
set(QM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quelmora)
if(EXISTS ${QM_GUIDE})
    install(FILES ${QM_GUIDE} DESTINATION ${QM_DOC_DIR})
    file(READ ${QM_GUIDE} qm_guide_text)
    string(REGEX MATCHALL "screenshots/[A-Za-z0-9_.-]+\\.png" qm_guide_images "${qm_guide_text}")
    list(REMOVE_DUPLICATES qm_guide_images)
    foreach(image ${qm_guide_images})
        if(EXISTS ${PROJECT_SOURCE_DIR}/docs/${image})
            install(FILES ${PROJECT_SOURCE_DIR}/docs/${image} DESTINATION ${QM_DOC_DIR}/screenshots)
        endif()
    endforeach()
endif()

if(QM_PACKAGE_LAYOUT)
    # Once every folder has been added, so that the backup tool is seen wherever it is built.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                   CALL include ${PROJECT_SOURCE_DIR}/cmake/PackageLayout.cmake)
else()
    include(${CMAKE_CURRENT_LIST_DIR}/UserLayout.cmake)
endif()
