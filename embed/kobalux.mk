# kobalux_embed for GNU Make. Include this file, then for each asset
#   $(eval $(call kobalux_embed,<array-name>,<input-file>[,CONST]))
# At build time kobalux writes $(KOBALUX_EMBED_DIR)/<array-name>.c and its
# header <array-name>.h, as kobalux_embed() does in CMake; the shell script
# beside this file writes the header, so the build needs no CMake. The array's
# object, compiled with warnings off, joins KOBALUX_EMBED_OBJECTS and its
# header KOBALUX_EMBED_HEADERS; the header is written only when its text
# changes. The call leaves the makefile's default goal as it was. The input's
# path may hold spaces; KOBALUX_EMBED_DIR and the folder of this file may not.
KOBALUX ?= kobalux
KOBALUX_EMBED_DIR ?= kobalux_embed
kobalux_embed_script := $(dir $(lastword $(MAKEFILE_LIST)))kobaluxEmbedHeader.sh
kobalux_space := $(subst ,, )

define kobalux_embed
kobalux_default_goal := $$(.DEFAULT_GOAL)
$(KOBALUX_EMBED_DIR)/$(1).c: $(subst $(kobalux_space),\$(kobalux_space),$(2)) $(kobalux_embed_script)
	$$(SHELL) "$(kobalux_embed_script)" "$$(KOBALUX)" "$(2)" "$$@" \
	  "$(KOBALUX_EMBED_DIR)/$(1).h" $(1) $(3)
$(KOBALUX_EMBED_DIR)/$(1).h: $(KOBALUX_EMBED_DIR)/$(1).c ;
$(KOBALUX_EMBED_DIR)/$(1).o: $(KOBALUX_EMBED_DIR)/$(1).c
	$$(CC) $$(CPPFLAGS) $$(CFLAGS) -w -c -o $$@ $$<
KOBALUX_EMBED_OBJECTS += $(KOBALUX_EMBED_DIR)/$(1).o
KOBALUX_EMBED_HEADERS += $(KOBALUX_EMBED_DIR)/$(1).h
.DEFAULT_GOAL := $$(kobalux_default_goal)
endef
