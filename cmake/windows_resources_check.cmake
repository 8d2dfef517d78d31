# Checks that a Windows executable made by tamsok_windows_identity carries Tamso-K.exe's
# identity: the GUI subsystem, an icon, the manifest's entries and the version resource's
# values. windres reads the executable's resources back as resource script text, objdump its
# header. A CTest test of the windows tree runs it:
#   cmake -DTAMSOK_WINDRES=… -DTAMSOK_OBJDUMP=… -DTAMSOK_EXECUTABLE=… -DTAMSOK_VERSION=…
#         -DTAMSOK_BUNDLE_IDENTIFIER=… -P windows_resources_check.cmake
foreach(setting TAMSOK_WINDRES TAMSOK_OBJDUMP TAMSOK_EXECUTABLE TAMSOK_VERSION TAMSOK_BUNDLE_IDENTIFIER)
  if(NOT ${setting})
    message(FATAL_ERROR "windows_resources_check.cmake: ${setting} is not set")
  endif()
endforeach()

function(read_back out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nfailed (${status}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_back(header "${TAMSOK_OBJDUMP}" -p "${TAMSOK_EXECUTABLE}")
read_back(resources "${TAMSOK_WINDRES}" -i "${TAMSOK_EXECUTABLE}" -O rc)
# The manifest comes back as quoted lines whose own quotes are doubled.
string(REPLACE "\"\"" "\"" resources "${resources}")

string(REPLACE "." ", " version_numbers "${TAMSOK_VERSION}")
string(REPLACE "." "\\." version_pattern "${TAMSOK_VERSION}")
string(REPLACE "." "\\." identifier_pattern "${TAMSOK_BUNDLE_IDENTIFIER}")
# What must be there, a regular expression each, and what it stands for.
set(expected
    "Subsystem[ \t]+0+2[ \t]+\\(Windows GUI\\)|header|the GUI subsystem: no console window opens"
    "/\\* Type: group icon|resources|an icon"
    "requestedExecutionLevel level=\"asInvoker\"|resources|asInvoker"
    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>|resources|the UTF-8 active code page"
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>|resources|per-monitor (v2) DPI awareness"
    "name=\"Microsoft\\.Windows\\.Common-Controls\" version=\"6\\.0\\.0\\.0\"|resources|Common Controls 6"
    "publicKeyToken=\"6595b64144ccf1df\"|resources|Common Controls' publisher"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>|resources|Windows 10 and 11 among the supported systems"
    "FILEVERSION ${version_numbers}, 0\n|resources|FILEVERSION"
    "PRODUCTVERSION ${version_numbers}, 0\n|resources|PRODUCTVERSION"
    "VALUE \"ProductVersion\", \"${version_pattern}\"\n|resources|ProductVersion"
    "VALUE \"FileVersion\", \"${version_pattern}\"\n|resources|FileVersion"
    "VALUE \"BundleIdentifier\", \"${identifier_pattern}\"\n|resources|BundleIdentifier"
    "VALUE \"OriginalFilename\", \"Tamso-K\\.exe\"\n|resources|OriginalFilename"
    "VALUE \"ProductName\", \"Tamso-K\"\n|resources|ProductName"
    "VALUE \"FileDescription\", \"Tamso-K\"\n|resources|FileDescription"
    "VALUE \"CompanyName\", \"[^\"]+\"\n|resources|CompanyName"
    "VALUE \"Translation\", 0x412, 1200\n|resources|the Korean UTF-16 string table's translation")
set(missing "")
foreach(entry IN LISTS expected)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 pattern)
  list(GET parts 1 where)
  list(GET parts 2 what)
  if(NOT "${${where}}" MATCHES "${pattern}")
    string(APPEND missing "\n  ${what}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${TAMSOK_EXECUTABLE} lacks${missing}")
endif()
message(STATUS "${TAMSOK_EXECUTABLE}: GUI subsystem, icon, manifest and version ${TAMSOK_VERSION} "
               "(${TAMSOK_BUNDLE_IDENTIFIER}) are there")
