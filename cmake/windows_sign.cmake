# Signs a Windows executable with osslsigncode (Authenticode, SHA-256), run by the build as
#   cmake -DTAMSOK_SIGN_INPUT=… -DTAMSOK_SIGN_OUTPUT=… -DTAMSOK_OSSLSIGNCODE=…
#         -DTAMSOK_SIGN_PKCS12=… [-DTAMSOK_SIGN_PASSWORD_FROM_ENVIRONMENT=ON]
#         [-DTAMSOK_SIGN_TIMESTAMP_URL=…] -P windows_sign.cmake
# INPUT and OUTPUT may be one file (makensis hands over the uninstaller it has just written):
# the signed copy is made beside it and then takes its place, so a failure leaves no half
# signed file under the output's name.
#
# The password of a real certificate comes from TAMSOK_WINDOWS_SIGNING_PASSWORD in the
# environment of the build, so that it is in no cache, no build file and no log; the test
# certificate the build makes itself has none.
foreach(setting TAMSOK_SIGN_INPUT TAMSOK_SIGN_OUTPUT TAMSOK_OSSLSIGNCODE TAMSOK_SIGN_PKCS12)
  if(NOT ${setting})
    message(FATAL_ERROR "windows_sign.cmake: ${setting} is not set")
  endif()
endforeach()

set(password "")
if(TAMSOK_SIGN_PASSWORD_FROM_ENVIRONMENT)
  if(NOT DEFINED ENV{TAMSOK_WINDOWS_SIGNING_PASSWORD})
    message(FATAL_ERROR "windows_sign.cmake: ${TAMSOK_SIGN_PKCS12} is signed with the password in "
                        "TAMSOK_WINDOWS_SIGNING_PASSWORD, which is not set")
  endif()
  set(password "$ENV{TAMSOK_WINDOWS_SIGNING_PASSWORD}")
endif()

set(timestamp "")
if(TAMSOK_SIGN_TIMESTAMP_URL)
  # A signature timestamped by a timestamp authority stays valid after the certificate expires.
  set(timestamp -ts "${TAMSOK_SIGN_TIMESTAMP_URL}")
endif()

# A password goes to osslsigncode in a file only this user can read, made unreadable to
# others before the password is written to it and removed at once: on its command line it
# would show in every user's process list while the signing runs. The option and its value
# are passed quoted, one argument each: the test certificate's empty password is an argument
# of its own, which an unquoted list would drop.
set(password_option -pass)
set(password_value "")
set(password_file "")
if(NOT password STREQUAL "")
  set(password_file "${TAMSOK_SIGN_OUTPUT}.password")
  file(REMOVE "${password_file}")
  file(TOUCH "${password_file}")
  file(CHMOD "${password_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(APPEND "${password_file}" "${password}")
  set(password_option -readpass)
  set(password_value "${password_file}")
endif()

set(signed "${TAMSOK_SIGN_OUTPUT}.signing")
file(REMOVE "${signed}")
execute_process(
  COMMAND "${TAMSOK_OSSLSIGNCODE}" sign -pkcs12 "${TAMSOK_SIGN_PKCS12}" "${password_option}" "${password_value}"
          -h sha256
          -n "Tamso-K" ${timestamp} -in "${TAMSOK_SIGN_INPUT}" -out "${signed}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(password_file)
  file(REMOVE "${password_file}")
endif()
if(NOT status EQUAL 0)
  file(REMOVE "${signed}")
  message(FATAL_ERROR "windows_sign.cmake: osslsigncode cannot sign ${TAMSOK_SIGN_INPUT} (${status}):\n${out}")
endif()
file(RENAME "${signed}" "${TAMSOK_SIGN_OUTPUT}")
