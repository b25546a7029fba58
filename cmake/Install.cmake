# `cmake --install <build> --prefix <folder>` puts the program in <folder>/bin with its register
# in <folder>/bin/datos, and a desktop entry and icon under <folder>/share, so that a prefix such
# as ~/.local makes it appear in the desktop's application menu.
include(GNUInstallDirs)

install(TARGETS quelmora quelmora-init RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quelmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The register is created only where none exists; an existing pasajero.db is never touched.
# The desktop entry needs the executable's absolute path, known only at install time.
install(CODE [[
    set(qm_bindir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
    execute_process(COMMAND "${qm_bindir}/quelmora-init" "${qm_bindir}/datos/pasajero.db"
                    RESULT_VARIABLE qm_init_result)
    if(NOT qm_init_result EQUAL 0)
        message(FATAL_ERROR "Could not prepare the register in ${qm_bindir}/datos")
    endif()
    # Exec takes a quoted argument, so a prefix with blanks works: inside the quotes " ` $ \
    # take a backslash, the file's string escaping then doubles every backslash, and a
    # literal % is written %%.
    set(qm_exec "${CMAKE_INSTALL_PREFIX}/bin/quelmora")
    string(REPLACE "\\" "\\\\\\\\" qm_exec "${qm_exec}")
    string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" qm_exec "${qm_exec}")
    string(REPLACE "%" "%%" qm_exec "${qm_exec}")
    set(QM_INSTALLED_EXECUTABLE "\"${qm_exec}\"")
]])
install(CODE "set(qm_desktop_template \"${PROJECT_SOURCE_DIR}/packaging/quelmora.desktop.in\")")
install(CODE [[
    configure_file("${qm_desktop_template}"
                   "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/quelmora.desktop" @ONLY)
    message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/quelmora.desktop")
]])
