# The Windows build, cross compiled by scripts/windows.sh. The program is a GUI program with the
# icon in its resources; quelmora-init and quelmora-backup stay console programs, so the
# installer and the Task Scheduler get their messages and exit codes.
set_target_properties(quelmora PROPERTIES WIN32_EXECUTABLE ON)
target_sources(quelmora PRIVATE ${PROJECT_SOURCE_DIR}/packaging/windows/quelmora.rc)

# The installer and the portable zip are laid out by scripts/windows.sh from the build folder.
