# The installed kobalux: the tool as kobalux::kobalux and kobalux_embed(),
# which runs the writer installed once for every recipe, in share/kobalux/.
include("${CMAKE_CURRENT_LIST_DIR}/kobaluxTargets.cmake")
get_filename_component(KOBALUX_EMBED_WRITER
  "${CMAKE_CURRENT_LIST_DIR}/../../kobalux/kobaluxEmbedHeader.cmake" ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/kobaluxEmbed.cmake")
