# Installs the man pages (`cmake --install build [--prefix DIR]`).

include(GNUInstallDirs)

add_subdirectory(doc)
