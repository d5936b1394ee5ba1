# Compresses one file as Debian installs documentation: gzip -9 without the
# name and time of the original, so that the same file gives the same bytes.
# Usage: cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
