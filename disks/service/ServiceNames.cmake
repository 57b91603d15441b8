# The names of the disk tools' service side, included by disks/service (the
# units, the broker's files, DiskJobs.h) and by packaging (the man page), so
# that each is written once.

# configure_file, but a name in the template that this list does not define
# stops the configuration: configure_file would make it empty, in a file that
# reaches users.
function(tidewick_configure_named template output)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${template} text)
  string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" names "${text}")
  foreach(name IN LISTS names)
    string(REPLACE "@" "" name "${name}")
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${template}: @${name}@ is not defined in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  configure_file(${template} ${output} @ONLY)
endfunction()

# The program folder below the prefix, where packaging installs the programs,
# and where the units start them from in the package (prefix /usr).
set(TIDEWICK_INSTALL_DIR lib/tidewick)
set(TIDEWICK_PROGRAM_FOLDER /usr/${TIDEWICK_INSTALL_DIR})
set(TIDEWICK_ENGINE_PATH ${TIDEWICK_PROGRAM_FOLDER}/tidewick-disks)
set(TIDEWICK_BROKER_PATH ${TIDEWICK_PROGRAM_FOLDER}/tidewick-broker)

# The broker on the system bus: its name (its interface has the same), its
# object, the methods any user may call, its unit, and the polkit action it
# asks for (its file named by the actions' prefix, as polkit's files are); its
# own errors are the name's. The bus policy, the bus's activation file, the
# broker's unit, the polkit action and DiskJobs.h are all made from these.
set(TIDEWICK_BUS_NAME org.tidewick.Disks1)
set(TIDEWICK_BUS_PATH /org/tidewick/Disks1)
set(TIDEWICK_BUS_METHODS Start Stop StartFor StopFor)
set(TIDEWICK_BROKER_UNIT tidewick-broker.service)
set(TIDEWICK_POLKIT_ACTIONS org.tidewick.disks)
set(TIDEWICK_POLKIT_ACTION ${TIDEWICK_POLKIT_ACTIONS}.run)

# The engine's exit codes that the units, the stand-ins and the runner go by.
set(TIDEWICK_EXIT_PROBLEM_FOUND 1)
set(TIDEWICK_EXIT_STEP_FAILED 2)
set(TIDEWICK_EXIT_NOT_PERMITTED 3)  # nothing was done
set(TIDEWICK_EXIT_STOPPED 4)        # stopped before its end; what was done is kept
set(TIDEWICK_EXIT_USAGE 64)
