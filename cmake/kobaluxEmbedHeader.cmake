# Writes the header for an array made by kobalux_embed(). Run with cmake -P at
# build time, right after kobalux, since only then is the input's size known.
# Takes INPUT, HEADER and ARRAY_NAME.
file(SIZE "${INPUT}" size)
file(WRITE "${HEADER}" "\
/* Made by kobalux_embed() from the input's ${size} bytes. Do not edit. */
#ifndef KOBALUX_EMBED_${ARRAY_NAME}_H
#define KOBALUX_EMBED_${ARRAY_NAME}_H

#ifdef __cplusplus
extern \"C\" {
#endif

extern char ${ARRAY_NAME}[${size}];

#ifdef __cplusplus
}
#endif

#endif
")
