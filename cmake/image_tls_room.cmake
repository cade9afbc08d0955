# The program's room for the thread-local start values of an image it maps from memory
# (docs/mapper.md), named and sized here alone: the mapper declares and checks it through the header
# generated below, and the step after the link (cmake/carry_image_tls.py) is handed its name and finds
# its size in the link map.
set(TESSALUNE_IMAGE_TLS_ROOM_SYMBOL tessaluneImageTlsRoom)
# mingw-w64's start marker, _tls_start, which the room follows: the template's first bytes, only ever
# used for its address.
set(TESSALUNE_IMAGE_TLS_MARKER_SIZE 8)
# The marker and the room together: what an image's start values may overlay.
set(TESSALUNE_IMAGE_TLS_ROOM_SIZE 64)
configure_file(${CMAKE_CURRENT_LIST_DIR}/image_tls_room.h.in ${CMAKE_BINARY_DIR}/generated/image_tls_room.h @ONLY)
