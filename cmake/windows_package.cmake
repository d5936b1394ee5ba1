# The Windows programs as a zip for people who run them there
# (`cpack -G ZIP` in the Windows build folder, or `cpack --preset windows`):
# retconvert.exe, retfile.exe and a README for Windows users, in a folder of
# their own.

install(TARGETS retconvert retfile RUNTIME DESTINATION .)
install(FILES doc/README-windows.txt DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME retconvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME retconvert-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
