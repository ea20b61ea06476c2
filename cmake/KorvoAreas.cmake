# Every source folder is one static library, named after its path
# (framework/audio -> korvo_framework_audio). A folder's library is made from
# the .cpp/.h files it holds, so adding a class needs no edit here.
set(KORVO_AREAS
  platform
  framework/ui framework/audio framework/midi framework/performance framework/song
  framework/remote framework/patches framework/cloud framework/cloud/store
  product/controller product/settings product/synth product/synth/dsp product/patches)

set(KORVO_AUDIO_PATH_AREAS framework/audio product/synth product/synth/dsp)

# An area's sources compile a few at a time as one file, so that Qt's and the
# standard library's headers are parsed once per batch instead of once per
# source. File-local names must therefore differ within an area. The audio
# path keeps one file per source: what the optimiser sees there is chosen.
option(KORVO_UNITY "compile each area's sources in batches" ON)
set(KORVO_UNITY_BATCH 8 CACHE STRING "sources per batch of an area")

add_library(korvo_deps INTERFACE)
foreach(area ${KORVO_AREAS})
  target_include_directories(korvo_deps INTERFACE ${PROJECT_SOURCE_DIR}/${area})
endforeach()
target_include_directories(korvo_deps INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(korvo_deps INTERFACE
  Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::WebSockets Qt5::Qml Qt5::Quick
  Qt5::QuickControls2 Qt5::Svg
  PkgConfig::RTAUDIO PkgConfig::RTMIDI PkgConfig::ALSA PkgConfig::JACK PkgConfig::XCB OpenSSL::Crypto SQLite::SQLite3 ZLIB::ZLIB Ableton::Link
  Threads::Threads ${CMAKE_DL_LIBS})

set(KORVO_LIBS "")
foreach(area ${KORVO_AREAS})
  file(GLOB area_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${area}/*.cpp ${PROJECT_SOURCE_DIR}/${area}/*.h)
  list(FILTER area_sources INCLUDE REGEX "\\.cpp$")
  if(area_sources)
    file(GLOB area_files CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${area}/*.cpp ${PROJECT_SOURCE_DIR}/${area}/*.h)
    string(REPLACE "/" "_" name "korvo_${area}")
    add_library(${name} STATIC ${area_files})
    target_link_libraries(${name} PUBLIC korvo_deps)
    if(NOT area IN_LIST KORVO_AUDIO_PATH_AREAS)
      set_target_properties(${name} PROPERTIES
        UNITY_BUILD ${KORVO_UNITY} UNITY_BUILD_BATCH_SIZE ${KORVO_UNITY_BATCH})
    endif()
    # The audio path is compiled for speed in every optimised build but the
    # sanitizers': instrumented, -O3 took twice -O1's compile time there
    # (about 490 against 250 CPU-seconds), more than the suite's renders
    # win back (about 80).
    if(area IN_LIST KORVO_AUDIO_PATH_AREAS AND NOT KORVO_SANITIZE)
      target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
    endif()
    list(APPEND KORVO_LIBS ${name})
  endif()
endforeach()

# The account service of the build: defaults for the settings of the same
# purpose, and the key that signs the cloud-usage report (the environment's
# KORVO_SIGNING_KEY wins over it). They reach the code through a generated
# header, never through a compiler command line that a failed build prints.
set(KORVO_ACCOUNT_SERVICE_URL "" CACHE STRING "default base URL of the account web service")
set(KORVO_DASHBOARD_URL "" CACHE STRING "default URL of the account dashboard")
set(KORVO_SIGNING_KEY "" CACHE STRING "key of the cloud-usage report signature")
set(KORVO_ANALYTICS_URL "" CACHE STRING "endpoint kept by the analytics object")
set(KORVO_SYNC_HOST "" CACHE STRING "default host of the sync gateway")
mark_as_advanced(KORVO_SIGNING_KEY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZuServiceConfig.h.in
  ${PROJECT_BINARY_DIR}/generated/ZuServiceConfig.h @ONLY)
target_include_directories(korvo_framework_cloud PRIVATE ${PROJECT_BINARY_DIR}/generated)

# The areas call each other both ways (the controller builds the managers, the
# managers reach the controller), so they link as one group.
add_library(korvo_libs INTERFACE)
target_link_libraries(korvo_libs INTERFACE "$<LINK_GROUP:RESCAN,${KORVO_LIBS}>" korvo_deps)
# The shared classes and the platform layers without the product: what a test
# of the framework alone links, so that a build of such tests compiles no
# product code.
set(KORVO_FRAMEWORK_LIBS ${KORVO_LIBS})
list(FILTER KORVO_FRAMEWORK_LIBS EXCLUDE REGEX "^korvo_product")
add_library(korvo_framework_libs INTERFACE)
target_link_libraries(korvo_framework_libs INTERFACE
  "$<LINK_GROUP:RESCAN,${KORVO_FRAMEWORK_LIBS}>" korvo_deps)

# The program's code and resources as one shared library, what the tests
# link: each test program is then its own objects (linked from the archives,
# every test carried a copy of the program, and their links wrote most of a
# build's bytes). The library's calls stay inside it, so a test's copy of an
# inline function, compiled at the test's level, never stands in for the
# library's. A ThreadSanitizer build makes only the concurrency tests, which
# link the framework's archives alone so that it compiles no product code.
if(KORVO_SANITIZE MATCHES "thread")
  set(KORVO_TEST_LIBS korvo_libs korvo_resources)
  set(KORVO_TEST_FRAMEWORK_LIBS korvo_framework_libs korvo_resources)
else()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/korvo_shared.cpp
    CONTENT "// The library is made of the areas' archives.\n")
  add_library(korvo_shared SHARED ${PROJECT_BINARY_DIR}/generated/korvo_shared.cpp)
  target_link_libraries(korvo_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${KORVO_LIBS}>" PUBLIC korvo_deps)
  target_link_options(korvo_shared PRIVATE -Wl,-Bsymbolic-functions -Wl,-z,defs)
  set_target_properties(korvo_shared PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set(KORVO_TEST_LIBS korvo_shared)
  set(KORVO_TEST_FRAMEWORK_LIBS korvo_shared)
endif()

# Built-in resources and compiled QML. An object library, so the initialisers
# are always linked in.
# qmlcachegen rewrites each filtered .qrc on every configure; an unchanged
# one keeps its old file (and time), so that a configure that changed nothing
# does not compile the resources again and relink every program.
set(korvo_qrc_names framework product)
foreach(qrc ${korvo_qrc_names})
  set(filtered ${CMAKE_CURRENT_BINARY_DIR}/${qrc}_qmlcache.qrc)
  if(EXISTS ${filtered})
    file(RENAME ${filtered} ${filtered}.previous)
  endif()
endforeach()
qtquick_compiler_add_resources(KORVO_RESOURCES
  ${PROJECT_SOURCE_DIR}/framework.qrc ${PROJECT_SOURCE_DIR}/product.qrc)
foreach(qrc ${korvo_qrc_names})
  set(filtered ${CMAKE_CURRENT_BINARY_DIR}/${qrc}_qmlcache.qrc)
  if(EXISTS ${filtered}.previous)
    file(SHA256 ${filtered} now)
    file(SHA256 ${filtered}.previous before)
    if(now STREQUAL before)
      file(RENAME ${filtered}.previous ${filtered})
    else()
      file(REMOVE ${filtered}.previous)
    endif()
  endif()
endforeach()
add_library(korvo_resources OBJECT ${KORVO_RESOURCES})
target_link_libraries(korvo_resources PUBLIC Qt5::Core Qt5::Qml)
if(TARGET korvo_shared)
  target_sources(korvo_shared PRIVATE $<TARGET_OBJECTS:korvo_resources>)
endif()

# The voice lanes keep eight doubles in one 64-byte vector. Without AVX-512
# the compiler moves such a value through memory by pieces, by default of
# 16 bytes each and through general registers; these allow whole AVX (and,
# where the lanes use it, AVX-512) registers. Only moves change.
set_source_files_properties(${PROJECT_SOURCE_DIR}/product/synth/KorvoSynthVoiceLanes.cpp
  PROPERTIES COMPILE_OPTIONS "-mmove-max=512;-mstore-max=512")
