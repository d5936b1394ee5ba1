# Installs the man pages and the bash completion of retfile
# (`cmake --install build [--prefix DIR]`).

include(GNUInstallDirs)

add_subdirectory(doc)
add_subdirectory(completions)
