# SYLKE_PACKAGE_VERSION: the Debian package's version, its own for every build, so that
# installing a rebuilt package replaces the one installed before.
#   from a git clone:     <project version>+git<commits>.<hash>, e.g. 2.2+git215.c5f6d52a,
#                         with .dirty<UTC time> appended when tracked files have changes;
#   without git history:  the project version, or SYLKE_PACKAGE_VERSION given on the command
#                         line (-DSYLKE_PACKAGE_VERSION=2.2+local3).
# Commit counts grow, and Debian compares them as numbers, so a later commit is a newer package.
if(DEFINED SYLKE_PACKAGE_VERSION AND NOT SYLKE_PACKAGE_VERSION STREQUAL "")
  return()
endif()

set(SYLKE_PACKAGE_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE commits_failed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE hash_failed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status_failed ERROR_QUIET)
  if(commits_failed EQUAL 0 AND hash_failed EQUAL 0 AND commits MATCHES "^[0-9]+$"
     AND hash MATCHES "^[0-9a-f]+$")
    set(SYLKE_PACKAGE_VERSION "${PROJECT_VERSION}+git${commits}.${hash}")
    # Two builds of the same changed tree are two packages too.
    if(status_failed EQUAL 0 AND NOT changes STREQUAL "")
      string(TIMESTAMP built "%Y%m%d%H%M%S" UTC)
      string(APPEND SYLKE_PACKAGE_VERSION ".dirty${built}")
    endif()
  endif()
  # A commit or a checkout configures again, so the version follows it.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_dir AND EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${git_dir}/logs/HEAD)
  endif()
endif()
message(STATUS "Package version: ${SYLKE_PACKAGE_VERSION}")
