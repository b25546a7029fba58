# The install into a prefix of one's own (~/.local): the register in lib/quelmora/datos beside
# the program, created only where none exists. Earlier versions kept it in bin/datos; such a
# register is moved over, with its log and index, but only while the new place holds none, so
# neither of two registers is ever overwritten.
install(CODE [[
    set(qm_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(qm_old_dir "${qm_prefix}/bin/datos")
    set(qm_new_dir "${qm_prefix}/lib/quelmora/datos")
    set(qm_old "${qm_old_dir}/pasajero.db")
    set(qm_new "${qm_new_dir}/pasajero.db")
    if(EXISTS "${qm_old}" OR IS_SYMLINK "${qm_old}")
        if(EXISTS "${qm_new}" OR IS_SYMLINK "${qm_new}")
            # Unformatted, so the paths stay whole on their lines.
            message(NOTICE "Two registers: the program uses\n  ${qm_new}\n"
                           "and the older one was left untouched in\n  ${qm_old}\n"
                           "Compare them, and remove the one no longer needed.")
        else()
            file(MAKE_DIRECTORY "${qm_new_dir}")
            # The log and the index go first: should the move stop half way, the next install
            # finds the register still in the old place and brings it to its log.
            set(qm_moved "")
            foreach(suffix -journal -wal -shm "")
                if(EXISTS "${qm_old}${suffix}" OR IS_SYMLINK "${qm_old}${suffix}")
                    file(RENAME "${qm_old}${suffix}" "${qm_new}${suffix}" RESULT qm_result NO_REPLACE)
                    if(NOT qm_result EQUAL 0)
                        foreach(done ${qm_moved})
                            file(RENAME "${qm_new}${done}" "${qm_old}${done}" RESULT qm_ignored NO_REPLACE)
                        endforeach()
                        message(FATAL_ERROR "Could not move the register ${qm_old}${suffix} to "
                                            "${qm_new}${suffix} (${qm_result}); it stays where it was.")
                    endif()
                    # CMake may move with NO_REPLACE by a hard link, leaving the old name.
                    file(REMOVE "${qm_old}${suffix}")
                    list(APPEND qm_moved "${suffix}")
                endif()
            endforeach()
            message(STATUS "Moved the register ${qm_old} to ${qm_new}")
            file(GLOB qm_left LIST_DIRECTORIES true "${qm_old_dir}/*" "${qm_old_dir}/.*")
            if(NOT qm_left)
                file(REMOVE_RECURSE "${qm_old_dir}")
            endif()
        endif()
    endif()

    execute_process(COMMAND "${qm_prefix}/lib/quelmora/quelmora-init" "${qm_new}"
                    RESULT_VARIABLE qm_init_result)
    if(NOT qm_init_result EQUAL 0)
        message(FATAL_ERROR "Could not prepare the register in ${qm_new_dir}")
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
