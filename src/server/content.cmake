# Pure helpers of the content-serving routine: HTTP dates, byte ranges, preconditions, the
# extension table, type detection and multipart framing. Included from this directory's
# CMakeLists.txt.
add_library(tamsok_content STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_date.cpp
  ${CMAKE_CURRENT_LIST_DIR}/byte_ranges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preconditions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp)
target_link_libraries(tamsok_content PUBLIC tamsok_platform)

tamsok_unit_tests(content_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_date_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/byte_ranges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preconditions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sniff_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/multipart_test.cpp
  LIBS tamsok_content)
