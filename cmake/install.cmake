# Installs both programs, their man pages, their bash completions, the
# changelog and the copyright (`cmake --install build [--prefix DIR]`), and
# packs the same files as a Debian package (`cpack --preset package` after
# building the package preset, which builds with Debian's hardening flags).

include(GNUInstallDirs)

# The one place that names the maintainer: the Maintainer of the package,
# the signature of its changelog and the contact of its copyright.
set(CONVERT_MAINTAINER "retconvert maintainers <retconvert@example.org>"
    CACHE STRING "The maintainer of the Debian package, as: Name <address>")
if(NOT CONVERT_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "CONVERT_MAINTAINER is '${CONVERT_MAINTAINER}', not 'Name <address>'")
endif()

# Compresses FILE into the build folder at build time, as FILE.gz.
function(gzipped_file file output)
  get_filename_component(name ${file} NAME)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${gz} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    VERBATIM)
  set(${output} ${gz} PARENT_SCOPE)
endfunction()

install(TARGETS retconvert retfile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as Debian strips programs: the compiler's notes go too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program retconvert retfile)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

add_subdirectory(doc)
add_subdirectory(completions)

# The tags that lintian gives wrongly, each with the reason.
install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME retconvert)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME retconvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "carry 1988 tax return files forward into 1989 return files")
set(CPACK_PACKAGE_CONTACT ${CONVERT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CONVERT_MAINTAINER})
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
# dpkg-shlibdeps (package dpkg-dev), with file (package file) to find the
# programs, gives the exact library versions; without them the package
# depends on the C and C++ run-time libraries of any version.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_COMMAND file)
if(DPKG_SHLIBDEPS AND FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
