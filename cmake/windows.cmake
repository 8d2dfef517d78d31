# What a Windows build adds: the oldest Windows it is built for, the one Wine server its
# tests share, and the check that each of its executables needs only Windows' own DLLs.

# The program's icon, manifest and version resource (tamsok_windows_identity), and the
# manifest of the test executables that show Windows' dialogs (tamsok_common_controls).
include(cmake/windows_resources.cmake)
include(cmake/windows_manifest.cmake)

# Windows 10: Asio and Windows' headers choose the calls they make by it.
add_compile_definitions(_WIN32_WINNT=0x0A00)

# Every executable target that the build makes (not those left out of it, as GoogleTest's
# folder is), once every folder has declared its own.
function(tamsok_executables out directory)
  set(found "")
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "EXECUTABLE" AND NOT excluded)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    get_property(excluded DIRECTORY "${subdirectory}" PROPERTY EXCLUDE_FROM_ALL)
    if(NOT excluded)
      tamsok_executables(more "${subdirectory}")
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The tests that run under Wine share one Wine server, which CTest starts before the first
# and ends after the last of them (scripts/wine-server).
if(CMAKE_CROSSCOMPILING_EMULATOR AND TAMSOK_WINE_ENVIRONMENT)
  set(TAMSOK_EMULATOR_FIXTURE wine)
endif()

function(tamsok_windows_tests)
  if(NOT TAMSOK_BUILD_TESTS)
    return()
  endif()
  if(TAMSOK_EMULATOR_FIXTURE)
    foreach(action start stop)
      add_test(NAME wine_server_${action}
               COMMAND ${TAMSOK_WINE_ENVIRONMENT} "${PROJECT_SOURCE_DIR}/scripts/wine-server" ${action}
                       "${TAMSOK_WINESERVER}" "${TAMSOK_WINE64}")
    endforeach()
    set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP ${TAMSOK_EMULATOR_FIXTURE} LABELS windows
                                                      TIMEOUT 120)
    set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP ${TAMSOK_EMULATOR_FIXTURE} LABELS windows
                                                     TIMEOUT 60)
  endif()

  # The check itself, against executables linked for the purpose with this tree's toolchain.
  find_program(TAMSOK_BASH bash REQUIRED)
  add_test(NAME windows_imports_script
           COMMAND "${TAMSOK_BASH}" "${PROJECT_SOURCE_DIR}/tests/scripts/check_windows_imports_test.sh"
                   "${PROJECT_SOURCE_DIR}/scripts/check-windows-imports" "${CMAKE_CXX_COMPILER}" "${CMAKE_DLLTOOL}"
                   "${CMAKE_OBJDUMP}")
  set_tests_properties(windows_imports_script PROPERTIES LABELS windows TIMEOUT 120)

  tamsok_executables(executables "${PROJECT_SOURCE_DIR}")
  set(files "")
  foreach(target IN LISTS executables)
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  if(NOT files)
    return()
  endif()
  add_test(NAME windows_imports
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-windows-imports" --objdump "${CMAKE_OBJDUMP}" ${files})
  set_tests_properties(windows_imports PROPERTIES LABELS windows TIMEOUT 60)
endfunction()
# Deferred to the end of the top folder, where testing is enabled and the executables of
# every folder are declared.
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tamsok_windows_tests)
