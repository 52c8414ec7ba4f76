# kobalux_embed for GNU Make (3.82 or later). Include this file, then for each asset
#   $(eval $(call kobalux_embed,<array-name>,<input-file>[,<words>][,<header-folder>]))
# where <words> holds any of CONST (a read-only array), ALIGN=<n> (aligned to
# <n> bytes, a power of two up to 4096) and SECTION=<name> (in that section,
# with GCC or Clang), as kobalux_embed() takes them in CMake.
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
# The array is made again, in the same make, when the input is newer than
# the stamp, as after a rule of the makefile that makes the input wrote it;
# when the file of the input, of the tool $(KOBALUX) or of the writer is
# another than at the last run, by name, size, modification and change time
# or inode, older times included, or the call's words or header folder
# changed (the stamp records them, and make compares them as it reads the
# makefile); or when the .c or the header is missing. A rule that writes the
# input with a time older than the stamp's (cp -p) is seen only by the next
# make. Each file is replaced only when its text changes, so that an input
# touched but not changed compiles nothing again, and on an up-to-date tree
# make -q exits 0 and make -n lists nothing (older makes than 4.3 may print
# an empty line per array there). After a change make -n lists the writer's
# run but not the compiles that may follow it. The call leaves the makefile's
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

# What an array is made from, as the stamp records it: the files, then the
# call's words and header folder. $(call kobalux_sources,<input-file>,<words> <folder>)
kobalux_sources = { $(kobalux_stat) -- '$(1)' '$(kobalux_tool_file)' '$(kobalux_embed_script)'; echo '$(2)'; } 2>/dev/null

# The stamp's rule runs the writer, which makes the .c and the header. Its
# prerequisites are the input, so that an input that a rule of the makefile
# writes, made before it, makes the array again in the same make, and
# kobalux_stale when the stamp differs from what the array is made from now
# (an input replaced by one with an older time, another tool, other words) or
# a file is missing. The .c and the header are the targets of one rule on the
# stamp: its recipe, a + line with nothing to run, makes make read their times
# again after the stamp's recipe, under -n and -q too, so that a .c whose
# text stayed, and so its time, compiles nothing again.
define kobalux_embed
$(if $(filter-out CONST ALIGN=% SECTION=%,$(3)),$(error kobalux_embed($(1),...): unknown word '$(filter-out CONST ALIGN=% SECTION=%,$(3))' in the third argument; only CONST, ALIGN=<n> and SECTION=<name> may be there))
kobalux_default_goal := $$(.DEFAULT_GOAL)
kobalux_made_$(1) := $(KOBALUX_EMBED_DIR)/$(1).c $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h
kobalux_stale_$(1) := $$(if $$(shell $$(call kobalux_sources,$(2),$(3) $(4)) | cmp -s - '$(KOBALUX_EMBED_DIR)/$(1).stamp' && echo same),,kobalux_stale)
$(KOBALUX_EMBED_DIR)/$(1).stamp: $(subst $(kobalux_space),\$(kobalux_space),$(2)) \
    $$(kobalux_stale_$(1)) $$(if $$(filter-out $$(wildcard $$(kobalux_made_$(1))),$$(kobalux_made_$(1))),kobalux_stale)
	@mkdir -p "$(KOBALUX_EMBED_DIR)"
	$$(call kobalux_sources,$(2),$(3) $(4)) >"$(KOBALUX_EMBED_DIR)/$(1).stamp.new"
	"$$(KOBALUX_CMAKE)" "-DKOBALUX=$$(KOBALUX)" "-DINPUT=$(2)" "-DSOURCE=$(KOBALUX_EMBED_DIR)/$(1).c" \
	  "-DHEADER=$(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h" "-DARRAY_NAME=$(1)" \
	  "-DCONST=$(filter CONST,$(3))" "-DALIGN=$(patsubst ALIGN=%,%,$(filter ALIGN=%,$(3)))" \
	  "-DSECTION=$(patsubst SECTION=%,%,$(filter SECTION=%,$(3)))" \
	  "-DBASE_DIR=$$(CURDIR)" -P "$(kobalux_embed_script)"
	mv "$(KOBALUX_EMBED_DIR)/$(1).stamp.new" "$(KOBALUX_EMBED_DIR)/$(1).stamp"
$(KOBALUX_EMBED_DIR)/$(1).c $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h: $(KOBALUX_EMBED_DIR)/$(1).stamp
	@+
$(KOBALUX_EMBED_DIR)/$(1).o: $(KOBALUX_EMBED_DIR)/$(1).c
	$$(CC) $$(CFLAGS) $$(CPPFLAGS) $$(TARGET_ARCH) -w -c -o $$@ $$<
KOBALUX_EMBED_OBJECTS += $(KOBALUX_EMBED_DIR)/$(1).o
KOBALUX_EMBED_HEADERS += $(KOBALUX_EMBED_DIR)/$(if $(4),$(4)/)$(1).h
.DEFAULT_GOAL := $$(kobalux_default_goal)
endef
