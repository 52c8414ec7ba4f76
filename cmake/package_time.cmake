# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE).
# The .deb gets lintian's overrides, where Debian's packages keep them; the
# source package is decided here, when it is made: in a git checkout it
# leaves out every file git does not track (build folders, editors' and stray
# files), so it holds the tracked files as the working tree has them; in a
# tree without git (an unpacked source package) every folder that holds a
# CMakeCache.txt, which is what a build folder is. Version control and
# editors' swap files are left out either way.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALLED_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/lintian;usr/share/lintian/overrides")
  return()
endif()
if(NOT CPACK_INSTALLED_DIRECTORIES)
  return()  # a package of the installed files, not of the source tree
endif()
list(GET CPACK_INSTALLED_DIRECTORIES 0 source_dir)

# A path as a regular expression that matches it and what lies under it.
function(append_left_out path)
  string(REGEX REPLACE "([.+*?^$()|\\]|\\[|\\])" "\\\\\\1" pattern "${path}")
  list(APPEND CPACK_IGNORE_FILES "^${pattern}(/|$)")
  set(CPACK_IGNORE_FILES "${CPACK_IGNORE_FILES}" PARENT_SCOPE)
endfunction()

append_left_out("${source_dir}/.git")
find_program(git_program git)
set(tracked 1)
if(git_program)
  # The tree is git's when its own top-level CMakeLists.txt is tracked.
  execute_process(COMMAND "${git_program}" ls-files --error-unmatch CMakeLists.txt
    WORKING_DIRECTORY "${source_dir}" RESULT_VARIABLE tracked OUTPUT_QUIET ERROR_QUIET)
endif()
if(tracked EQUAL 0)
  # Untracked folders come as one line each ("build/"), ignored files too.
  execute_process(COMMAND "${git_program}" -c core.quotePath=false ls-files --others --directory
    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE untracked
    COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" untracked "${untracked}")
  string(REPLACE "\n" ";" untracked "${untracked}")
  foreach(path IN LISTS untracked)
    if(path MATCHES "^\"")
      message(FATAL_ERROR "git names ${path} in quotes: a source package can't hold that name")
    endif()
    string(REGEX REPLACE "/$" "" path "${path}")
    append_left_out("${source_dir}/${path}")
  endforeach()
else()
  file(GLOB_RECURSE caches LIST_DIRECTORIES false "${source_dir}/*/CMakeCache.txt")
  foreach(cache IN LISTS caches)
    get_filename_component(build_dir "${cache}" DIRECTORY)
    append_left_out("${build_dir}")
  endforeach()
endif()
