# Boost from the static libraries tools/boost.sh built, in MARLUX_BOOST_LIBRARIES, and the
# headers installed on the host (Debian's, the version the libraries were built from).
# The targets carry the names find_package gives them; those whose code lies in the
# headers alone link nothing.
if(NOT EXISTS ${MARLUX_BOOST_LIBRARIES}/libboost_log.a)
  message(FATAL_ERROR "MARLUX_BOOST_LIBRARIES must name the folder tools/boost.sh prints")
endif()
set(MARLUX_BOOST_HEADERS /usr/include/boost CACHE PATH "The Boost headers")

# The host's headers alone, not the host's C headers beside them.
set(boost_include ${PROJECT_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${boost_include})
file(CREATE_LINK ${MARLUX_BOOST_HEADERS} ${boost_include}/boost SYMBOLIC)

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_include})

function(marlux_boost_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_library(Boost::${name} STATIC IMPORTED)
  set_target_properties(Boost::${name} PROPERTIES IMPORTED_LOCATION ${MARLUX_BOOST_LIBRARIES}/libboost_${name}.a)
  target_link_libraries(Boost::${name} INTERFACE Boost::headers ${ARG_DEPENDS})
endfunction()
marlux_boost_library(atomic)
marlux_boost_library(chrono)
marlux_boost_library(thread DEPENDS Boost::chrono)
marlux_boost_library(filesystem DEPENDS Boost::atomic)
marlux_boost_library(regex)
if(WIN32)
  set(log_system_libraries ws2_32 mswsock)
else()
  set(log_system_libraries Threads::Threads rt)
endif()
marlux_boost_library(log DEPENDS Boost::thread Boost::filesystem Boost::regex Boost::atomic ${log_system_libraries})
add_library(Boost::log_setup ALIAS Boost::log)
add_library(Boost::date_time ALIAS Boost::headers)
