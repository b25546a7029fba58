# The version, read from the file VERSION before project() by the top CMakeLists.txt, for the
# code: the header Version.h, which the targets that link qm_version include.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${PROJECT_BINARY_DIR}/generated/Version.h @ONLY)
add_library(qm_version INTERFACE)
target_include_directories(qm_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
