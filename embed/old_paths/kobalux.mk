# Where release 1.0.0 installed the GNU Make recipe: includes the recipe from
# share/kobalux/, where it is installed now.
include $(dir $(lastword $(MAKEFILE_LIST)))../../kobalux/kobalux.mk
