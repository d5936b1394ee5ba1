# The flags Debian builds its packages with: those of dpkg-buildflags with
# every hardening feature (fortified functions, the strong stack protector,
# read-only relocations bound at start), and position-independent programs.
# Only the package build asks for them (-DCONVERT_DEBIAN_BUILD_FLAGS=ON, as
# the package preset does); they go to every target made after this file.

option(CONVERT_DEBIAN_BUILD_FLAGS
       "Build with the flags of dpkg-buildflags and hardening=+all, as for the Debian package" OFF)
if(NOT CONVERT_DEBIAN_BUILD_FLAGS)
  return()
endif()

if(CONVERT_SANITIZE OR CONVERT_FUZZ)
  # Fortified functions and the sanitizers check the same calls apart.
  message(FATAL_ERROR "The Debian build flags do not go with the sanitizers or the fuzzers")
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "The package build takes its flags from dpkg-buildflags (package dpkg-dev)")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # From the source folder, so that its path becomes . in the debugging
  # information (-ffile-prefix-map).
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
  message(STATUS "dpkg-buildflags ${kind}: ${flags}")
endforeach()
add_compile_options(${debian_CPPFLAGS} ${debian_CXXFLAGS})
add_link_options(${debian_LDFLAGS})

# GCC on Debian makes position-independent programs anyway; asking says so
# whatever the compiler's default.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
