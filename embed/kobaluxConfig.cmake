# The installed kobalux: the tool as kobalux::kobalux and kobalux_embed().
include("${CMAKE_CURRENT_LIST_DIR}/kobaluxTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/kobaluxEmbed.cmake")
