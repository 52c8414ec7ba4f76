# kobalux_embed for GNU Make. Include this file, then for each asset
#   $(eval $(call kobalux_embed,<array-name>,<input-file>[,CONST][,<header-folder>]))
# At build time kobalux writes $(KOBALUX_EMBED_DIR)/<array-name>.c and its
# header <array-name>.h (in $(KOBALUX_EMBED_DIR)/<header-folder>/ when one is
# given, so that it is included as "<header-folder>/<array-name>.h"), as
# kobalux_embed() does in CMake, by running kobaluxEmbedHeader.cmake beside
# this file with $(KOBALUX_CMAKE). The array's object, compiled as make's
# built-in rule compiles C ($(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c)
# with warnings off (-w), joins KOBALUX_EMBED_OBJECTS and its header
# KOBALUX_EMBED_HEADERS. The
# files are made again when the input or the tool $(KOBALUX) changes, and
# each is replaced only when its text changes, so that an input touched but
# not changed compiles nothing again. The call leaves the makefile's default
# goal as it was. The input's path may hold spaces; KOBALUX_EMBED_DIR, the
# tool's path and the folder of this file may not.
KOBALUX ?= kobalux
KOBALUX_CMAKE ?= cmake
KOBALUX_EMBED_DIR ?= kobalux_embed
kobalux_embed_script := $(dir $(lastword $(MAKEFILE_LIST)))kobaluxEmbedHeader.cmake
kobalux_space := $(subst ,, )
kobalux_default_goal := $(.DEFAULT_GOAL)
.PHONY: kobalux_missing
kobalux_missing: ;
.DEFAULT_GOAL := $(kobalux_default_goal)

# The tool's file, found as the shell finds it, so that a new one makes the arrays again.
kobalux_tool_file = $(shell command -v '$(KOBALUX)')

# The stamp says when the files were last made; the .c and the header keep
# their times when their text stays, so nothing that uses them is made again.
# A missing .c or header makes the stamp out of date.
define kobalux_embed
kobalux_default_goal := $$(.DEFAULT_GOAL)
$(KOBALUX_EMBED_DIR)/$(1).stamp: $(subst $(kobalux_space),\$(kobalux_space),$(2)) \
    $(kobalux_tool_file) $(kobalux_embed_script) \
    $$(if $$(and $$(wildcard $(KOBALUX_EMBED_DIR)/$(1).c),$$(wildcard $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h)),,kobalux_missing)
	"$$(KOBALUX_CMAKE)" "-DKOBALUX=$$(KOBALUX)" "-DINPUT=$(2)" "-DSOURCE=$(KOBALUX_EMBED_DIR)/$(1).c" \
	  "-DHEADER=$(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h" "-DARRAY_NAME=$(1)" "-DCONST=$(3)" \
	  -P "$(kobalux_embed_script)"
	touch "$$@"
$(KOBALUX_EMBED_DIR)/$(1).c $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h: $(KOBALUX_EMBED_DIR)/$(1).stamp ;
$(KOBALUX_EMBED_DIR)/$(1).o: $(KOBALUX_EMBED_DIR)/$(1).c
	$$(CC) $$(CFLAGS) $$(CPPFLAGS) $$(TARGET_ARCH) -w -c -o $$@ $$<
KOBALUX_EMBED_OBJECTS += $(KOBALUX_EMBED_DIR)/$(1).o
KOBALUX_EMBED_HEADERS += $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h
.DEFAULT_GOAL := $$(kobalux_default_goal)
endef
