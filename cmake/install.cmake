# Installs both programs, their man pages and the bash completion of retfile
# (`cmake --install build [--prefix DIR]`), and packs the same files as a
# Debian package (`cpack -G DEB` in the build folder).

include(GNUInstallDirs)

install(TARGETS retconvert retfile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

add_subdirectory(doc)
add_subdirectory(completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME retconvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "carry 1988 tax return files forward into 1989 return files")
set(CPACK_PACKAGE_CONTACT "retconvert maintainers <retconvert@example.org>"
    CACHE STRING "The Maintainer of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION
    "retconvert reads 1988 personal income-tax return files (.R88) and writes\n"
    "1989 return files (.R89) with last year's data carried across, keeping\n"
    "the DOS command line, exit codes, drive letters and 80x25 text screen of\n"
    "the original utility. retfile shows return files as text, builds them\n"
    "from text, draws their form trees and explains what a conversion carries.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps (package dpkg-dev) gives the exact library versions; without
# it the package depends on the C and C++ run-time libraries of any version.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
