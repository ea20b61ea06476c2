# Builds the fake DNS-SD client library as libdns_sd.so.1 in a folder of its
# own and puts that folder first on the test's library path, so that loading
# the library by soname finds the fake. Include from a tst_NAME.cmake.
if(NOT TARGET korvo_fake_dns_sd)
  add_library(korvo_fake_dns_sd SHARED ${PROJECT_SOURCE_DIR}/tests/support/fakednssd/FakeDnsSd.cpp)
  target_include_directories(korvo_fake_dns_sd PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(korvo_fake_dns_sd PROPERTIES
    OUTPUT_NAME dns_sd SOVERSION 1 VERSION 1.0.0
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/fake-dns-sd)
endif()
add_dependencies(${TEST_NAME} korvo_fake_dns_sd)
set_property(TEST ${TEST_NAME} APPEND PROPERTY ENVIRONMENT
  "LD_LIBRARY_PATH=${PROJECT_BINARY_DIR}/tests/fake-dns-sd")
