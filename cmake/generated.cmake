# Sources generated at configure time into ${CMAKE_BINARY_DIR}/generated.
#
# The HTTPS client trusts only a built-in copy of the Mozilla root list: the
# Debian ca-certificates bundle, compiled into the binary as a byte array.

set(QIV_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of trusted root certificates built into the HTTPS client")

set(QIV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QIV_GENERATED_DIR})

if(NOT EXISTS "${QIV_CA_BUNDLE}")
  message(FATAL_ERROR "qiv: root certificate bundle ${QIV_CA_BUNDLE} not found (install ca-certificates or set QIV_CA_BUNDLE)")
endif()

set(QIV_CA_SOURCE ${QIV_GENERATED_DIR}/ca_bundle_data.cpp)
set(QIV_CA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_ca_bundle.cmake)
add_custom_command(
  OUTPUT ${QIV_CA_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QIV_CA_BUNDLE} -DOUTPUT=${QIV_CA_SOURCE} -P ${QIV_CA_SCRIPT}
  DEPENDS ${QIV_CA_BUNDLE} ${QIV_CA_SCRIPT}
  COMMENT "Embedding the root certificate bundle"
  VERBATIM)

target_sources(qiv_api PRIVATE ${QIV_CA_SOURCE})
