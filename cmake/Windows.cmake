# The Windows build, cross compiled by scripts/windows.sh. The program is a GUI program with the
# icon in its resources; quelmora-init and quelmora-backup stay console programs, so the
# installer and the Task Scheduler get their messages and exit codes.
set_target_properties(quelmora PROPERTIES WIN32_EXECUTABLE ON)

# Each program's resources from packaging/windows/program.rc.in: the version and what the program
# is, which Explorer shows in its properties, and an icon where one is given.
function(qm_windows_resources target description)
    set(QM_RC_NAME ${target})
    set(QM_RC_DESCRIPTION "${description}")
    set(QM_RC_ICON "")
    if(ARGC GREATER 2)
        # Explorer and the Start menu show the first icon of the executable, and Qt's windows
        # platform gives every window IDI_ICON1 when the program sets none of its own.
        set(QM_RC_ICON "IDI_ICON1 ICON \"${ARGV2}\"")
    endif()
    set(rc ${PROJECT_BINARY_DIR}/packaging/windows/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

qm_windows_resources(quelmora "Quelmora" ${PROJECT_SOURCE_DIR}/packaging/windows/quelmora.ico)
qm_windows_resources(quelmora-init "Quelmora: makes an empty register")
qm_windows_resources(quelmora-backup "Quelmora: daily copy of the register, and restoring one")

# The installer and the portable zip are laid out by scripts/windows.sh from the build folder.
