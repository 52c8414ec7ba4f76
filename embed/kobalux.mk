# kobalux_embed for GNU Make (3.82 or later). Include this file, then for each asset
#   $(eval $(call kobalux_embed,<array-name>,<input-file>[,CONST][,<header-folder>]))
# At build time kobalux writes $(KOBALUX_EMBED_DIR)/<array-name>.c and its
# header <array-name>.h (in $(KOBALUX_EMBED_DIR)/<header-folder>/ when one is
# given, so that it is included as "<header-folder>/<array-name>.h"), as
# kobalux_embed() does in CMake, by running kobaluxEmbedHeader.cmake beside
# this file with $(KOBALUX_CMAKE). The array's object, compiled as make's
# built-in rule compiles C ($(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c)
# with warnings off (-w), joins KOBALUX_EMBED_OBJECTS and its header
# KOBALUX_EMBED_HEADERS. KOBALUX_EMBED_DIR is .kobalux_embed unless set
# before this file is included: a hidden folder, which the usual globs
# ($(wildcard *.c), $(wildcard */*.c)) don't find.
# The array is made again when the file of the input, of the tool $(KOBALUX)
# or of the writer is another than at the last run, by name, size,
# modification and change time or inode (a stamp file records them, and make
# compares them as it reads the makefile), or the .c or the header is
# missing; each file is replaced only when its text changes, so that an input
# touched but not changed compiles nothing again, and on an up-to-date tree
# make -q exits 0 and make -n lists nothing. The call leaves the makefile's
# default goal as it was. The input's path may hold spaces; KOBALUX_EMBED_DIR,
# the tool's path and the folder of this file may not.
KOBALUX ?= kobalux
KOBALUX_CMAKE ?= cmake
KOBALUX_EMBED_DIR ?= .kobalux_embed
kobalux_embed_script := $(dir $(lastword $(MAKEFILE_LIST)))kobaluxEmbedHeader.cmake
kobalux_space := $(subst ,, )
kobalux_default_goal := $(.DEFAULT_GOAL)
.PHONY: kobalux_stale
kobalux_stale: ;
.DEFAULT_GOAL := $(kobalux_default_goal)

# The tool's file, found as the shell finds it.
kobalux_tool_file = $(shell command -v '$(KOBALUX)')
# A line per file: its name, size, modification and change times and inode,
# with GNU or BSD stat.
kobalux_stat := stat $(if $(shell stat -c %s / 2>/dev/null),-c '%n %s %Y %Z %i',-f '%N %z %m %c %i')

# What an array is made from, as the stamp records it: $(call kobalux_sources,<input-file>)
kobalux_sources = $(kobalux_stat) -- '$(1)' '$(kobalux_tool_file)' '$(kobalux_embed_script)' 2>/dev/null

# The .c and the header are the targets of one rule, made by one run of the
# writer; a pattern rule, whose stem (the dot) is shorter than that of any
# other array's rule, is how make before 4.3 groups targets. The rule has a
# prerequisite (kobalux_stale) only when the stamp differs from what the
# array is made from now or a file is missing, so that the times of the .c
# and the header, which keep theirs when their text stays, matter to nothing
# but what includes or compiles them. The input is an order-only
# prerequisite, so that a rule that makes it runs first.
define kobalux_embed
kobalux_default_goal := $$(.DEFAULT_GOAL)
kobalux_made_$(1) := $(KOBALUX_EMBED_DIR)/$(1).c $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h
kobalux_stale_$(1) := $$(if $$(shell $$(call kobalux_sources,$(2)) | cmp -s - '$(KOBALUX_EMBED_DIR)/$(1).stamp' && echo same),,kobalux_stale)
$(KOBALUX_EMBED_DIR)/$(1)%c $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1)%h: \
    $$(kobalux_stale_$(1)) $$(if $$(filter-out $$(wildcard $$(kobalux_made_$(1))),$$(kobalux_made_$(1))),kobalux_stale) \
    | $(subst %,\%,$(subst $(kobalux_space),\$(kobalux_space),$(2)))
	@mkdir -p "$(KOBALUX_EMBED_DIR)"
	$$(call kobalux_sources,$(2)) >"$(KOBALUX_EMBED_DIR)/$(1).stamp.new"
	"$$(KOBALUX_CMAKE)" "-DKOBALUX=$$(KOBALUX)" "-DINPUT=$(2)" "-DSOURCE=$(KOBALUX_EMBED_DIR)/$(1).c" \
	  "-DHEADER=$(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h" "-DARRAY_NAME=$(1)" "-DCONST=$(3)" \
	  -P "$(kobalux_embed_script)"
	mv "$(KOBALUX_EMBED_DIR)/$(1).stamp.new" "$(KOBALUX_EMBED_DIR)/$(1).stamp"
$(KOBALUX_EMBED_DIR)/$(1).o: $(KOBALUX_EMBED_DIR)/$(1).c
	$$(CC) $$(CFLAGS) $$(CPPFLAGS) $$(TARGET_ARCH) -w -c -o $$@ $$<
KOBALUX_EMBED_OBJECTS += $(KOBALUX_EMBED_DIR)/$(1).o
KOBALUX_EMBED_HEADERS += $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h
.DEFAULT_GOAL := $$(kobalux_default_goal)
endef
